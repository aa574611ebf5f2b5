/*
 * Checks an event's time and text, turns an event into one quoted CSV line, and reads such a line
 * back. The parser applies both checks itself, while the writer makes none and relies on its
 * caller. Since the text check refuses line breaks, an accepted event stays on one line.
 */
#include "eventLine.hpp"

#include <charconv>
#include <cstdio>
#include <utility>

#include "printableText.hpp"

namespace {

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
    // Counts code points, not bytes: a two-byte character moves `at` by 2 but this by 1.
    size_t characters = 0;
    for (size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const size_t length = utf8SequenceAt(text, at, code);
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
    // Tested after the loop, so a bad byte or character is told before an excessive length.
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
    // The leading digit is required because from_chars takes a minus sign, and "-0" would pass as
    // time 0. Nineteen digits can still overflow, which `ec` then tells.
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
                // The field "a""b" with its outer quotes yields a"b; a single quote before the end
                // of the field refuses the line.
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
    // Set only after every check, so a refused line leaves the caller's event as it was.
    event.ms = ms;
    event.text = std::move(text);
    return true;
}
