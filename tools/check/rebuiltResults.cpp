#include "rebuiltResults.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "fileIo.hpp"
#include "temporaryFile.hpp"

namespace {

// Lines are written in pieces of about this many bytes.
constexpr size_t pieceBytes = 1 << 16;

void writePending(RebuiltFile& file)
{
    if (file.err == 0) {
        file.err = writeAll(file.fd, file.pending.data(), file.pending.size());
    }
    file.pending.clear();
}

}  // namespace

int beginRebuiltFile(RebuiltFile& file, const std::string& output)
{
    file = RebuiltFile{};
    file.output = output;
    file.err = createTemporaryBeside(output, file.temporary);
    if (file.err == 0) {
        file.fd = open(file.temporary.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (file.fd < 0) {
            file.err = errno;
            unlink(file.temporary.c_str());
            forgetTemporary(file.temporary);
            file.temporary.clear();
        }
    }
    return file.err;
}

void appendRebuiltLine(RebuiltFile& file, const std::string& line)
{
    file.pending += line;
    file.pending += '\n';
    if (file.pending.size() >= pieceBytes) {
        writePending(file);
    }
}

int commitRebuiltFile(RebuiltFile& file)
{
    writePending(file);
    if (file.fd >= 0 && close(file.fd) != 0 && file.err == 0) {
        file.err = errno;
    }
    file.fd = -1;
    if (file.err == 0 && std::rename(file.temporary.c_str(), file.output.c_str()) != 0) {
        file.err = errno;
    }
    if (file.err == 0) {
        forgetTemporary(file.temporary);
    }
    if (file.err != 0) {
        abandonRebuiltFile(file);
    }
    file.temporary.clear();
    return file.err;
}

void abandonRebuiltFile(RebuiltFile& file)
{
    if (file.fd >= 0) {
        close(file.fd);
        file.fd = -1;
    }
    if (!file.temporary.empty()) {
        unlink(file.temporary.c_str());
        forgetTemporary(file.temporary);
        file.temporary.clear();
    }
}
