#include "rawRowReader.hpp"

#include <sys/stat.h>

#include <bit>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "digitWords.hpp"
#include "fileIo.hpp"
#include "rawRow.hpp"
#include "workspace.hpp"

namespace {

// A raw data file is about 40 kB: most are read whole at once. The buffer
// never grows, as a line longer than longestRawLine is not kept.
constexpr size_t initialCapacity = 1 << 16;
static_assert(maxRawRowBytes <= longestRawLine && longestRawLine < initialCapacity);

// Every byte of a line may be read eight at a time: the buffer keeps this
// many zero bytes after the bytes read, and a zero byte ends a field.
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
    startLineReader(reader.lines, fd, reader.lines.buffer, initialCapacity, longestRawLine, wordRoom);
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

uint64_t loadWord(const char* p)
{
    uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The end of a field whose digits end at p: `after` must follow (the end of
// the line when 0), and the value lie within [low, high]. Returns p, or
// null.
[[gnu::always_inline]] inline const char* fieldEnd(const char* p, const char* end, char after, bool negative,
                                                   uint64_t value, int64_t low, int64_t high, int32_t& out)
{
    const bool ended = after == 0 ? p == end : p < end && *p == after;
    const int64_t signedValue = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    if (!ended || signedValue < low || signedValue > high) {
        return nullptr;
    }
    out = static_cast<int32_t>(signedValue);
    return p;
}

// One decimal field at p: an optional minus sign and digits, at most eleven
// characters in all (enough for any 32-bit value), followed by `after` (a
// comma), or by the end of the line when `after` is 0; its value within
// [low, high]. Returns the end of the field, or null when it is anything
// else. No '+' and no blanks: the files never hold them. Reads up to 16
// bytes from p, which the buffer's room after its bytes allows.
[[gnu::always_inline]] inline const char* field(const char* p, const char* end, char after, int64_t low, int64_t high,
                                                int32_t& out)
{
    const bool negative = *p == '-';
    if (negative) {
        ++p;
    }
    const uint64_t word = loadWord(p);
    const int count = leadingDigitCount(word);
    if (count == 0) {
        return nullptr;
    }
    uint64_t value = leadingDigitsValue(word, count);
    p += count;
    if (count == 8) {
        // Up to 11 characters: at most 3 more digits, or 2 after a sign.
        const uint64_t more = loadWord(p);
        const int extra = leadingDigitCount(more);
        if (extra > (negative ? 2 : 3)) {
            return nullptr;
        }
        if (extra > 0) {
            value = value * powersOfTen[extra] + leadingDigitsValue(more, extra);
            p += extra;
        }
    }
    return fieldEnd(p, end, after, negative, value, low, high, out);
}

// The portable reading of the same field, one byte at a time: where words
// are not little-endian, and in the portable build.
[[maybe_unused]] const char* fieldByBytes(const char* p, const char* end, char after, int64_t low, int64_t high,
                                          int32_t& out)
{
    const char* const first = p;
    const bool negative = p < end && *p == '-';
    p += static_cast<int>(negative);
    const char* const digits = p;
    uint64_t value = 0;
    while (p < end && static_cast<unsigned char>(*p - '0') < 10) {
        value = value * 10 + static_cast<unsigned char>(*p - '0');
        ++p;
    }
    if (p == digits || p - first > 11) {
        return nullptr;
    }
    return fieldEnd(p, end, after, negative, value, low, high, out);
}

// Parses one line [begin, end), its newline at `end`: a timestamp within
// 32 bits and eight channels within 24 bits, in decimal with an optional
// minus sign, separated by single commas. False when it is anything else.
bool parseExportRow(const char* begin, const char* end, ExportRow& row)
{
    // One pass over the bytes: each field is read up to the comma after it.
    // The portable build (PIPELINE_SIMD off) reads bytes too, so that both
    // readings are tested.
#ifdef PIPELINE_ROWS_BY_BYTES
    constexpr bool byBytes = true;
#else
    constexpr bool byBytes = std::endian::native != std::endian::little;
#endif
    if constexpr (byBytes) {
        const char* p = fieldByBytes(begin, end, ',', INT32_MIN, INT32_MAX, row.stamp);
        for (int c = 0; c < 8; ++c) {
            if (p == nullptr) {
                return false;
            }
            p = fieldByBytes(p + 1, end, c < 7 ? ',' : 0, -(1 << 23), (1 << 23) - 1, row.samples[c]);
        }
        return p != nullptr;
    }
    const char* p = field(begin, end, ',', INT32_MIN, INT32_MAX, row.stamp);
    for (int c = 0; c < 8; ++c) {
        if (p == nullptr) {
            return false;
        }
        p = field(p + 1, end, c < 7 ? ',' : 0, -(1 << 23), (1 << 23) - 1, row.samples[c]);
    }
    return p != nullptr;
}

}  // namespace

bool parseRawRowLine(const char* begin, const char* end, ExportRow& row)
{
    return parseExportRow(begin, end, row);
}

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
            return parseExportRow(line.data(), line.data() + line.size(), row) ? RowResult::row : RowResult::malformed;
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
