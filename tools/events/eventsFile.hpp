// events.csv in a working directory: where it is, and its events read
// back. Marks append to it through the I/O layer (fileIo), one whole line
// with one write on an O_APPEND descriptor, so that marks of several
// processes, and a run beside them, never interleave within a line.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "eventLine.hpp"

// The longest line of events.csv: a time of 19 digits, a comma, and a
// quoted text of characters of four bytes at most (a doubled quote takes two).
inline constexpr size_t maxEventLineBytes = 19 + 1 + 2 + 4 * maxEventCharacters;

// The path of events.csv in `workDir`.
std::string eventsPath(const std::string& workDir);

// What events.csv holds: its events in file order, the line of each, and
// the numbers of the lines that are no event (lines counted from 1).
struct EventsRead {
    std::vector<Event> events;
    std::vector<long> eventLines;
    std::vector<long> unreadableLines;
};

// Reads the events file at `path`, a bounded line at a time, into `read`,
// which holds every event and the number of every unreadable line. A
// missing file holds no events. Returns 0, or the error of opening or
// reading it (ioNotRegularFile for anything but a regular file). A line too
// long for any event, and a last line without its newline, are unreadable.
int readEvents(const std::string& path, EventsRead& read);
