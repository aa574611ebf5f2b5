// events.csv in a working directory: opened for appending, one whole event
// line appended at a time, and read back whole. Lines go in with one
// write(2) on an O_APPEND descriptor, so that marks of several processes,
// and a run beside them, never interleave within a line.
#pragma once

#include <string>
#include <vector>

#include "eventLine.hpp"

// The path of events.csv in `workDir`.
std::string eventsPath(const std::string& workDir);

// Opens (creating it when missing, mode 0666 less the umask) the events file
// at `path` for appending, without blocking on a FIFO. Returns 0 with the
// descriptor in `fd`, else the error: ioNotRegularFile (fileIo.hpp) for
// anything but a regular file.
int openEventsForAppend(const std::string& path, int& fd);

// Appends `line`, one whole line, with a single write. 0, or the error;
// a write that stops short (a full disk) is ENOSPC.
int appendEventLine(int fd, const std::string& line);

// What events.csv holds: its events in file order and the numbers of the
// lines that are no event (counted from 1).
struct EventsRead {
    std::vector<Event> events;
    std::vector<long> unreadableLines;
};

// Reads the events file at `path`. A missing file holds no events. Returns
// 0, or the error of opening or reading it (ioNotRegularFile for anything but
// a regular file). A last line without its newline is unreadable.
int readEvents(const std::string& path, EventsRead& read);
