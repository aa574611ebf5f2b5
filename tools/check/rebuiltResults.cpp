/*
 * Writes a result file through a temporary one that replaces the output only when complete. A file
 * is begun, given its lines, then committed or abandoned. The first error stays in err, so later
 * appends write nothing and the commit reports it.
 */
#include "rebuiltResults.hpp"

#include "fileIo.hpp"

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
    file.err = createTemporaryBeside(output, file.temporary, &file.fd);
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
    if (file.fd >= 0) {
        // A failed close counts as a failed write, but does not hide an earlier error.
        if (const int closed = closeFile(file.fd); closed != 0 && file.err == 0) {
            file.err = closed;
        }
    }
    file.fd = -1;
    if (file.err == 0) {
        file.err = renameTemporary(file.temporary, file.output);
    }
    if (file.err != 0) {
        abandonRebuiltFile(file);
    }
    // After the rename the name is no longer ours, so clearing it makes a later abandon do
    // nothing.
    file.temporary.clear();
    return file.err;
}

void abandonRebuiltFile(RebuiltFile& file)
{
    if (file.fd >= 0) {
        closeFile(file.fd);
        file.fd = -1;
    }
    if (!file.temporary.empty()) {
        removeTemporary(file.temporary);
        file.temporary.clear();
    }
}
