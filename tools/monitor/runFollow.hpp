// Following the raw data files of the runs of a workspace, one run after
// the other. A run is what one pipeline process writes while it holds the
// workspace: it is told from the next by the mark it leaves (runMarkName),
// never by the times of the files, so that a pause, a stall or a rotation
// never starts a new run, and a file touched, copied or replaced while no
// run holds the workspace starts none. While the run holds the workspace,
// no file past the one it says it writes is read; once it let go, its files
// are followed by number as long as each holds its nRow rows. A stopped
// workspace costs a probe and a read of the mark a look, however many files
// it holds.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "fileFormats.hpp"
#include "runPace.hpp"
#include "textFollow.hpp"
#include "workspace.hpp"

// One row as the page shows it.
struct MonitorRow {
    long long sequence = 0;  // from 1, over the whole run
    int32_t stamp = 0;
    std::array<int32_t, 8> samples{};
};

// Rows on the page: the 20 s of the longest time base.
inline constexpr size_t windowRows = size_t{20} * framesPerSecond;

struct RunFollow {
    std::string rawDataDir;
    int run = 0;          // counts the runs followed: each starts the rows again
    bool marked = false;  // a run's mark was read
    RunMark mark;         // of the run followed
    bool held = false;    // a run holds the workspace
    int64_t heldSinceMs = 0;
    int32_t told = 0;               // while held: the raw data file the run says it writes, 0 before any
    bool ended = false;             // the run let go and its last file was read to its end
    int32_t file = 0;               // the raw data file read, 0 before the run's first
    std::string path;               // of `file`
    TextCursor cursor;              // in `file`
    long long fileLines = 0;        // whole lines of `file` read
    long long bytesBefore = 0;      // of the run's files before `file`
    int32_t rowFile = 0;            // the raw data file of the last row
    std::string shownFile;          // the name of that file, else of `file` before a row; empty before a run
    long long rows = 0;             // rows of this run, over every file
    std::deque<MonitorRow> window;  // the last windowRows rows
    int64_t lastRowMs = 0;          // the monotonic time the last row was seen
    RowPace pace;                   // the rows' clock: gaps, times and rate
    long long diskFreeBytes = -1;   // free on the raw data directory's file system, -1 when unknown
    int failure = 0;                // the error of the last read of a raw data file, 0 when it read
    std::string failedPath;         // the file of `failure`
};

// Empties `follow` and points it at the raw data directory `rawDataDir`.
// This function can't fail.
void startRunFollow(RunFollow& follow, const std::string& rawDataDir);

// Looks once: whether a run holds the workspace and which run it is, then
// the new rows of the run followed. `nowMs` is the monotonic clock, `wallMs`
// the wall clock. A file that cannot be read is told once on standard error
// (a failure, not "nothing new"), kept in `failure`, and read again at the
// next look.
void followRun(RunFollow& follow, int64_t nowMs, int64_t wallMs);
