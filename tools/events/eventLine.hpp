// One event of events.csv: its text rules, and the line that holds it,
// "<ms since the epoch>,<text in double quotes, quotes doubled>\n".
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "failure.hpp"
#include "fileFormats.hpp"

struct Event {
    int64_t ms = 0;  // the wall clock in milliseconds since the epoch
    std::string text;
};

// The latest time an event may have: the last millisecond of the year 9999.
// The rows' clock counts from the epoch, and no clock of a recording reads a
// later date; a bound also keeps every sum of times far from overflowing.
inline constexpr int64_t lastEventMs = 253402300799999;

// The rule of an event's time, as messages give it.
inline constexpr char eventTimeRule[] = "a time from 1970 to the year 9999, in milliseconds since the epoch";

// Whether `ms` is a time of the rows' clock: from 0 to lastEventMs.
bool eventTimeInRange(int64_t ms);

// Why `text` is not a mark's text ("it is empty", "it is not UTF-8 at byte
// 3", ...); none when it is 1 to maxEventCharacters printable UTF-8
// characters.
// Control characters (C0, DEL, C1) and the line and paragraph separators
// are not printable.
Refusal eventTextRefusal(std::string_view text);

// The line of `event`, its newline included; the text is always quoted. The
// text must have passed eventTextRefusal.
std::string eventLine(const Event& event);

// Reads one line of events.csv, without its newline: a time of 1 to 19
// digits that eventTimeInRange takes, a comma, and a text, quoted (quotes doubled) or bare (without
// quotes), that eventTextRefusal accepts. False when it is anything else.
bool parseEventLine(std::string_view line, Event& event);
