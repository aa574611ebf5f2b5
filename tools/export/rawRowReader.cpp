/*
 * Reads the numbered raw data files of a directory as one run of rows, beginning with file 1. A
 * single buffer holds the bytes read ahead: rows are cut from it at each newline, it is refilled
 * when no whole line is left, and the next file is opened when the current one is used up. The
 * reader carries the descriptor, the buffer and the position from call to call, so openRawRows
 * comes first and closeRawRows last.
 */
#include "rawRowReader.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

// A raw data file is about 40 kB; a longer line makes the buffer grow.
constexpr size_t initialCapacity = 1 << 16;

int openFile(RawRowReader& reader, int number)
{
    const std::string name = rawDataPath(reader.directory, number);
    // Opened before the old descriptor is closed, so a failure leaves the reader as it was, still
    // naming the earlier file.
    const int fd = open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    if (reader.fd >= 0) {
        close(reader.fd);
    }
    reader.fd = fd;
    reader.fileNumber = number;
    reader.fileName = name;
    reader.lineNumber = 0;
    reader.start = 0;
    reader.filled = 0;
    reader.atEnd = false;
    // Settled once, at opening: a next file that appears later is not followed.
    reader.lastFile = access(rawDataPath(reader.directory, number + 1).c_str(), F_OK) != 0;
    return 0;
}

// Reads more of the current file after the bytes not yet read; 0, or the
// error of the read.
int fill(RawRowReader& reader)
{
    const size_t left = reader.filled - reader.start;
    std::memmove(reader.buffer, reader.buffer + reader.start, left);
    reader.start = 0;
    reader.filled = left;
    // The unread bytes hold no newline, so a buffer still full after the move is one unfinished
    // line; doubling makes room for its rest.
    if (reader.filled == reader.capacity) {
        auto* larger = static_cast<char*>(std::realloc(reader.buffer, reader.capacity * 2));
        if (larger == nullptr) {
            return ENOMEM;
        }
        reader.buffer = larger;
        reader.capacity *= 2;
    }
    ssize_t got = 0;
    do {
        got = read(reader.fd, reader.buffer + reader.filled, reader.capacity - reader.filled);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        return errno;
    }
    reader.filled += static_cast<size_t>(got);
    // The buffer has free space by now, so a read of 0 bytes can only mean the end of the file.
    reader.atEnd = got == 0;
    return 0;
}

// One decimal field [p, end) within [low, high]; false otherwise.
bool field(const char* p, const char* end, int64_t low, int64_t high, int32_t& out)
{
    // from_chars takes no '+' and no blanks, as the files never hold them;
    // eleven characters are enough for any 32-bit value.
    if (p == end || end - p > 11) {
        return false;
    }
    int64_t value = 0;
    const auto [stop, ec] = std::from_chars(p, end, value);
    if (ec != std::errc{} || stop != end || value < low || value > high) {
        return false;
    }
    out = static_cast<int32_t>(value);
    return true;
}

}  // namespace

std::string rawDataPath(const std::string& directory, int number)
{
    return directory + "/RawData" + std::to_string(number) + ".csv";
}

// The fields are stored as they are read, so a refused line may leave `row` partly overwritten.
bool parseExportRow(const char* begin, const char* end, ExportRow& row)
{
    const char* p = begin;
    for (int k = 0; k < 9; ++k) {
        const auto* comma = static_cast<const char*>(std::memchr(p, ',', static_cast<size_t>(end - p)));
        // The first eight fields must end at a comma and the ninth at the line's end, so eight or
        // ten fields are refused.
        const char* stop = k < 8 ? comma : end;
        if (stop == nullptr || (k == 8 && comma != nullptr)) {
            return false;
        }
        const bool ok = k == 0 ? field(p, stop, INT32_MIN, INT32_MAX, row.stamp)
                               : field(p, stop, -(1 << 23), (1 << 23) - 1, row.samples[k - 1]);
        if (!ok) {
            return false;
        }
        p = stop + 1;
    }
    return true;
}

int openRawRows(RawRowReader& reader, const std::string& directory)
{
    reader = RawRowReader{};
    reader.directory = directory;
    reader.buffer = static_cast<char*>(std::malloc(initialCapacity));
    if (reader.buffer == nullptr) {
        return ENOMEM;
    }
    reader.capacity = initialCapacity;
    // If this fails the buffer stays allocated until closeRawRows.
    return openFile(reader, 1);
}

RowResult readRawRow(RawRowReader& reader, ExportRow& row, int& err)
{
    // Each pass returns a row, reads more bytes or moves to the next file; an empty file is thus
    // passed over without a result.
    for (;;) {
        char* line = reader.buffer + reader.start;
        const size_t left = reader.filled - reader.start;
        const auto* newline = static_cast<char*>(std::memchr(line, '\n', left));
        if (newline != nullptr) {
            reader.start += static_cast<size_t>(newline - line) + 1;
            ++reader.lineNumber;
            return parseExportRow(line, newline, row) ? RowResult::row : RowResult::malformed;
        }
        if (!reader.atEnd) {
            err = fill(reader);
            if (err != 0) {
                return RowResult::failed;
            }
            continue;
        }
        if (left > 0) {
            // A last line without its newline.
            ++reader.lineNumber;
            reader.start = reader.filled;
            // Only the last file may end in an unfinished line; with a later file present, the
            // same ending is malformed. The bytes are consumed either way, so the next call goes
            // on to the next file or the end.
            return reader.lastFile ? RowResult::unterminated : RowResult::malformed;
        }
        if (reader.lastFile) {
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
    // Resetting the descriptor and the pointer makes a second call harmless.
    if (reader.fd >= 0) {
        close(reader.fd);
        reader.fd = -1;
    }
    std::free(reader.buffer);
    reader.buffer = nullptr;
}
