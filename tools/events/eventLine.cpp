#include "eventLine.hpp"

#include <charconv>
#include <cstdio>
#include <utility>

namespace {

bool continuation(unsigned char byte, unsigned char low = 0x80, unsigned char high = 0xBF)
{
    return byte >= low && byte <= high;
}

// The length of the UTF-8 sequence at text[at] and its code point in
// `code`, or 0 when the bytes there are no well-formed sequence (overlong,
// a surrogate, beyond U+10FFFF, cut short).
size_t decodeAt(std::string_view text, size_t at, char32_t& code)
{
    const auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0; };
    const unsigned char b0 = byte(0);
    if (b0 < 0x80) {
        code = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF && continuation(byte(1))) {
        code = static_cast<char32_t>(((b0 & 0x1FU) << 6) | (byte(1) & 0x3FU));
        return 2;
    }
    // The second byte's range rules out overlong forms and surrogates.
    const unsigned char low2 = b0 == 0xE0 ? 0xA0 : b0 == 0xF0 ? 0x90 : 0x80;
    const unsigned char high2 = b0 == 0xED ? 0x9F : b0 == 0xF4 ? 0x8F : 0xBF;
    if (b0 >= 0xE0 && b0 <= 0xEF && continuation(byte(1), low2, high2) && continuation(byte(2))) {
        code = static_cast<char32_t>(((b0 & 0x0FU) << 12) | ((byte(1) & 0x3FU) << 6) | (byte(2) & 0x3FU));
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && continuation(byte(1), low2, high2) && continuation(byte(2)) &&
        continuation(byte(3))) {
        code = static_cast<char32_t>(((b0 & 0x07U) << 18) | ((byte(1) & 0x3FU) << 12) | ((byte(2) & 0x3FU) << 6) |
                                     (byte(3) & 0x3FU));
        return 4;
    }
    return 0;
}

bool printable(char32_t code)
{
    return code >= 0x20 && code != 0x7F && !(code >= 0x80 && code <= 0x9F) && code != 0x2028 && code != 0x2029;
}

}  // namespace

bool eventTimeInRange(int64_t ms)
{
    return ms >= 0 && ms <= lastEventMs;
}

Refusal eventTextRefusal(std::string_view text)
{
    if (text.empty()) {
        return "it is empty";
    }
    size_t characters = 0;
    for (size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const size_t length = decodeAt(text, at, code);
        if (length == 0) {
            return "it is not UTF-8 at byte " + std::to_string(at + 1);
        }
        ++characters;
        if (!printable(code)) {
            char name[16];
            std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(code));
            return std::string(code == '\n' || code == 0x2028 || code == 0x2029 ? "it holds a line break "
                                                                                : "it holds the control character ") +
                   name + " at character " + std::to_string(characters);
        }
        at += length;
    }
    if (characters > maxEventCharacters) {
        return "it holds " + std::to_string(characters) + " characters";
    }
    return {};
}

std::string eventLine(const Event& event)
{
    std::string line = std::to_string(event.ms) + ",\"";
    for (const char c : event.text) {
        line += c;
        if (c == '"') {
            line += '"';
        }
    }
    return line + "\"\n";
}

bool parseEventLine(std::string_view line, Event& event)
{
    const size_t comma = line.find(',');
    if (comma == std::string_view::npos || comma == 0 || comma > 19 || line[0] < '0' || line[0] > '9') {
        return false;
    }
    int64_t ms = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + comma, ms);
    if (ec != std::errc{} || end != line.data() + comma || !eventTimeInRange(ms)) {
        return false;
    }
    std::string_view field = line.substr(comma + 1);
    std::string text;
    if (!field.empty() && field.front() == '"') {
        // Inside the quotes a quote is doubled; the closing one ends the line.
        for (size_t at = 1;; ++at) {
            if (at >= field.size()) {
                return false;
            }
            if (field[at] == '"') {
                if (at + 1 == field.size()) {
                    break;
                }
                if (field[at + 1] != '"') {
                    return false;
                }
                ++at;
            }
            text += field[at];
        }
    } else if (field.find('"') == std::string_view::npos) {
        text = field;
    } else {
        return false;
    }
    if (eventTextRefusal(text)) {
        return false;
    }
    event.ms = ms;
    event.text = std::move(text);
    return true;
}
