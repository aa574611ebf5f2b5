// The formats of the files a run writes and the tools read, in one home for
// the pipeline and every tool: the sensor's rate and the range of its
// samples, the raw data row, the result line (its writer and its reader side
// by side), the gap between two rows that counts as a gap, and the bounds
// on the lines of each file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// The sensor's rate: frames, and so raw data rows, per second.
inline constexpr int framesPerSecond = 250;

// The rows of a finished raw data file, the block of one result line.
inline constexpr int32_t rowsPerRawDataFile = 500;

// The range of a sample in counts: 24-bit two's complement.
inline constexpr int32_t sampleMin = -8388608;
inline constexpr int32_t sampleMax = 8388607;

// Two rows whose timestamps differ by more than this many milliseconds
// have a gap between them.
inline constexpr int64_t gapThresholdMs = 1000;

// The longest raw data row: a timestamp of 11 characters, eight samples of
// 8 and their separators, with room to spare.
inline constexpr size_t maxRawRowBytes = 96;

// The longest line of a raw data file, a result file or recording.conf that
// is read: a longer one is none of theirs, and is passed over without being
// held, so that memory stays the same whatever a file holds.
inline constexpr size_t longestTextLine = 4096;

// The most characters (code points) an event's text may hold.
inline constexpr size_t maxEventCharacters = 200;

// The longest line of events.csv: a time of 19 digits, a comma, and a
// quoted text of characters of four bytes at most (a doubled quote takes two).
inline constexpr size_t maxEventLineBytes = 19 + 1 + 2 + 4 * maxEventCharacters;

// One raw data row as the tools read it.
struct ExportRow {
    int32_t stamp = 0;   // the timestamp field: the clock's low 32 bits
    int32_t samples[8];  // channels 1 to 8
};

// Parses one whole line of a raw data file, [begin, end) with its newline at
// `end` and 16 readable bytes after it: a timestamp within 32 bits and eight
// channels within [sampleMin, sampleMax], in decimal with an optional minus
// sign and at most eleven characters each, separated by single commas.
// False when it is anything else.
bool parseRawRowLine(const char* begin, const char* end, ExportRow& row);

// The values of a result line.
inline constexpr size_t resultLineValues = 8;

// What separates two values of a result line.
inline constexpr std::string_view resultSeparator = " , ";

// Room for one value of a result line and what follows it: "%f" of the
// largest double has 309 digits before the point.
inline constexpr size_t resultValueRoom = 330;

// Writes the result line of `count` values at `line`, which has room for
// count * resultValueRoom bytes: each value as "%f" writes it, " , " between
// them, "\n" after the last. Returns its length; 0 for a count of 0 or less.
size_t formatResultLine(char* line, const double* values, int32_t count);

// A result line read back: each value's text as the file holds it, and its
// value.
struct ResultLineFields {
    std::array<std::string_view, resultLineValues> texts;
    std::array<double, resultLineValues> values{};
};

// Reads a result line without its newline: resultLineValues values
// separated by " , ", each an optional minus, digits, and optionally a point
// and digits. The texts point into `line`. False for anything else (nan,
// inf, a torn value, other text).
bool parseResultLine(std::string_view line, ResultLineFields& fields);
