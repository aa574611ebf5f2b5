// The result files' lines as the monitor keeps them: eight values as the
// pipeline writes them, or an unreadable line whose text is dropped.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "fileFormats.hpp"

// One line of a result file.
struct ResultLine {
    long long number = 0;  // from 1 in its file: the block it belongs to
    bool readable = false;
    std::array<double, resultLineValues> values{};
    std::array<std::string, resultLineValues> texts;  // each value as written, when readable
};

// Reads line `number` of a result file into `line` (a TextReading's reader),
// with the result line's own reader: its values and their texts when
// readable. False when it is not, or when it was overlong.
bool readResultLine(std::string_view text, bool overlong, long long number, ResultLine& line);
