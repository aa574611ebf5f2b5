// The result files' lines as the monitor reads them: eight values as the
// pipeline writes them, or an unreadable line whose text is dropped.
#pragma once

#include <array>
#include <string>
#include <string_view>

// One line of a result file.
struct ResultLine {
    long long number = 0;  // from 1 in its file: the block it belongs to
    bool readable = false;
    std::array<double, 8> values{};
    std::array<std::string, 8> texts;  // each value as written, when readable
};

// The longest result line taken; a longer one is unreadable.
inline constexpr size_t resultLineRoom = 4096;

// Reads a result line: eight values separated by " , ", each an optional
// minus, digits, and optionally a point and digits. False for anything else
// (nan, inf, a torn value, other text).
bool parseResultLine(std::string_view line, std::array<double, 8>& values);

// Reads line `number` of a result file into `line` (TextReading's reader):
// its values and their texts when readable. False when it is not, or when it
// was overlong.
bool readResultLine(std::string_view text, bool overlong, long long number, ResultLine& line);
