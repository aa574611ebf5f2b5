// One event of events.csv: its text rules, and the line that holds it,
// "<ms since the epoch>,<text in double quotes, quotes doubled>\n".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct Event {
    int64_t ms = 0;  // the wall clock in milliseconds since the epoch
    std::string text;
};

// The most characters (code points) a mark's text may hold.
inline constexpr size_t maxEventCharacters = 200;

// Empty when `text` is 1 to maxEventCharacters printable UTF-8 characters;
// otherwise why it is not ("it is empty", "it is not UTF-8 at byte 3", ...).
// Control characters (C0, DEL, C1) and the line and paragraph separators
// are not printable.
std::string eventTextRefusal(std::string_view text);

// The line of `event`, its newline included; the text is always quoted. The
// text must have passed eventTextRefusal.
std::string eventLine(const Event& event);

// Reads one line of events.csv, without its newline: a time of 1 to 19
// digits, a comma, and a text, quoted (quotes doubled) or bare (without
// quotes), that eventTextRefusal accepts. False when it is anything else.
bool parseEventLine(std::string_view line, Event& event);
