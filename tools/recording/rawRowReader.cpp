#include "rawRowReader.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fileIo.hpp"
#include "workspace.hpp"

namespace {

// A raw data file is about 40 kB: most are read whole at once. The buffer
// never grows, as a line longer than longestTextLine is not kept.
constexpr size_t initialCapacity = 1 << 16;
static_assert(maxRawRowBytes <= longestTextLine && longestTextLine < initialCapacity);

// Every byte of a line may be read eight at a time (parseRawRowLine): the
// buffer keeps this many zero bytes after the bytes read, and a zero byte
// ends a field.
constexpr size_t wordRoom = 16;

int openFile(RawRowReader& reader, int number)
{
    const std::string name = rawDataFilePath(reader.directory, number);
    reader.failedFile = name;
    // Without blocking: a FIFO at the name would hold the open for ever.
    int fd = -1;
    const int err = openRegularFile(name.c_str(), fd);
    if (err != 0) {
        return err;
    }
    if (reader.lines.fd >= 0) {
        closeFile(reader.lines.fd);
    }
    reader.failedFile.clear();
    startLineReader(reader.lines, fd, reader.lines.buffer, initialCapacity, longestTextLine, wordRoom);
    reader.fileNumber = number;
    reader.fileName = name;
    struct stat next {};
    reader.lastFile =
        number == lastRawDataNumber || statPath(rawDataFilePath(reader.directory, number + 1).c_str(), next) != 0;
    return 0;
}

// The buffer of the reader's lines: a line too long is never held, so it
// never grows. False when it cannot be had.
bool haveBuffer(RawRowReader& reader)
{
    if (reader.lines.buffer == nullptr) {
        reader.lines.buffer = static_cast<char*>(std::malloc(initialCapacity + wordRoom));
    }
    return reader.lines.buffer != nullptr;
}

}  // namespace

int openRawRows(RawRowReader& reader, const std::string& directory)
{
    reader = RawRowReader{};
    reader.directory = directory;
    if (!haveBuffer(reader)) {
        reader.failedFile = rawDataFilePath(directory, 1);
        return ENOMEM;
    }
    return openFile(reader, 1);
}

int openOneRawDataFile(RawRowReader& reader, const std::string& directory, int number)
{
    if (reader.lines.buffer == nullptr) {
        reader = RawRowReader{};
        if (!haveBuffer(reader)) {
            return ENOMEM;
        }
    }
    reader.directory = directory;
    reader.oneFile = true;
    return openFile(reader, number);
}

RowResult readRawRow(RawRowReader& reader, ExportRow& row, int& err)
{
    for (;;) {
        std::string_view line;
        const int got = readBoundedLine(reader.lines, line);
        if (got == 0 && !reader.lines.unterminated) {
            // The newline follows the line, and the buffer's zero bytes it.
            return parseRawRowLine(line.data(), line.data() + line.size(), row) ? RowResult::row : RowResult::malformed;
        }
        if (got == 0) {
            // A last line without its newline.
            return reader.lastFile || reader.oneFile ? RowResult::unterminated : RowResult::malformed;
        }
        if (got == ioLineTooLong) {
            // No row is this long: a bad row, never held whole.
            return RowResult::malformed;
        }
        if (got != ioEndOfFile) {
            err = got;
            reader.failedFile = reader.fileName;
            return RowResult::failed;
        }
        if (reader.lastFile || reader.oneFile) {
            return RowResult::end;
        }
        err = openFile(reader, reader.fileNumber + 1);
        if (err != 0) {
            return RowResult::failed;
        }
    }
}

void closeRawRows(RawRowReader& reader)
{
    if (reader.lines.fd >= 0) {
        closeFile(reader.lines.fd);
        reader.lines.fd = -1;
    }
    std::free(reader.lines.buffer);
    reader.lines.buffer = nullptr;
}
