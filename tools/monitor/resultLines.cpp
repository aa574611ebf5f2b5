#include "resultLines.hpp"

#include <charconv>

namespace {

// A result value as the pipeline writes it: an optional minus, digits, and
// optionally a point followed by digits.
bool plainNumber(std::string_view text, double& value)
{
    size_t i = text.starts_with('-') ? 1 : 0;
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
    }
    if (i == digits) {
        return false;
    }
    if (i < text.size() && text[i] == '.') {
        const size_t fraction = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        if (i == fraction) {
            return false;
        }
    }
    if (i != text.size()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

// Splits `line` into its eight values, each checked by plainNumber. False
// for anything but eight of them.
bool splitResultLine(std::string_view line, std::array<double, 8>& values, std::array<std::string_view, 8>& texts)
{
    std::string_view rest(line);
    for (size_t c = 0; c < values.size(); ++c) {
        const size_t sep = rest.find(" , ");
        const bool lastValue = c + 1 == values.size();
        if (lastValue != (sep == std::string_view::npos)) {
            return false;
        }
        texts[c] = rest.substr(0, sep);
        if (!plainNumber(texts[c], values[c])) {
            return false;
        }
        rest = lastValue ? std::string_view() : rest.substr(sep + 3);
    }
    return true;
}

}  // namespace

bool parseResultLine(std::string_view line, std::array<double, 8>& values)
{
    std::array<std::string_view, 8> texts;
    return splitResultLine(line, values, texts);
}

bool readResultLine(std::string_view text, bool overlong, long long number, ResultLine& line)
{
    line = ResultLine{};
    line.number = number;
    std::array<std::string_view, 8> texts;
    line.readable = !overlong && splitResultLine(text, line.values, texts);
    if (line.readable) {
        for (size_t c = 0; c < texts.size(); ++c) {
            line.texts[c] = texts[c];
        }
    } else {
        line.values = {};
    }
    return line.readable;
}
