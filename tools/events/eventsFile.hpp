// events.csv in a working directory: where it is, the one way a mark is
// appended to it, and its events read back. Every tool that marks
// (sensor-mark, the monitor's page) appends through appendMark, so that the
// same rules hold whoever marks.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "eventLine.hpp"

// The path of events.csv in `workDir`.
std::string eventsPath(const std::string& workDir);

// Whether `workDir` is the working directory of a workspace: a directory
// rawDataDirectory (../RawDataFiles) stands beside it. A mark anywhere else
// would never reach a recording.
bool isWorkspace(const std::string& workDir);

// What became of a mark given to appendMark.
enum class MarkResult {
    written,      // its line is the last of events.csv
    badTime,      // its time is not one eventTimeInRange takes; nothing written
    badText,      // its text is refused: `reason` says why; nothing written
    noWorkspace,  // the working directory is not a workspace; nothing written
    failed,       // opening, reading or writing events.csv failed: `err` says why
};

struct MarkOutcome {
    MarkResult result = MarkResult::written;
    std::string reason;  // for badText, what eventTextRefusal said
    int err = 0;         // for failed, an errno value or a code of fileIo
};

// Appends `event` as one line to events.csv in `workDir`, creating it when
// missing: the whole act of marking. Its time and its text are checked
// first, then the workspace, and nothing is written when any is refused.
// After a last line without its newline (a file edited by hand) the line
// starts with a newline, so that the earlier line stays the event it is.
// The line is written whole, in as many writes as it takes, or not at all
// (a write that fails or stops short is cut back: writeWholeLines), on an
// O_APPEND descriptor and under an exclusive lock of events.csv that every mark
// takes (where the file system has locks), so that marks of several
// processes neither interleave within a line nor both end an unterminated
// one.
MarkOutcome appendMark(const std::string& workDir, const Event& event);

// Reads the events file at `path` a bounded line at a time: each event goes
// to `take` with its line number, and the number of each line that is no
// event to `passOver` (lines counted from 1). A missing file holds no
// events. Returns 0, or the error of opening or reading it
// (ioNotRegularFile for anything but a regular file). A line too long for
// any event, and a last line without its newline, are no event.
int readEachEvent(const std::string& path, const std::function<void(Event&, long)>& take,
                  const std::function<void(long)>& passOver);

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
