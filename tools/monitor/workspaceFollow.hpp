// Following a workspace while a run writes it, and reading nothing else: the
// raw data file that the run writes (the newest by modification time, then
// each next one as the run rotates to it), the two result files and the
// events file as they grow. Each file is read from where the last look stopped, whole lines only,
// each line bounded, so that memory stays constant whatever the files hold.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "eventLine.hpp"

// One row as the page shows it.
struct MonitorRow {
    long long sequence = 0;  // from 1, over the whole run
    int32_t stamp = 0;
    std::array<int32_t, 8> samples{};
};

// One line of a result file: its eight values when it is eight numbers as
// the pipeline writes them, else unreadable (its text is then dropped).
struct ResultLine {
    long long number = 0;  // from 1 in its file: the block it belongs to
    bool readable = false;
    std::array<double, 8> values{};
    std::string text;  // the line as written, when readable
};

// A result file followed line by line.
struct FollowedLines {
    std::string path;
    long long offset = 0;  // read up to here
    unsigned long long device = 0;
    unsigned long long inode = 0;  // of the file read so far, 0 before any
    std::string partial;           // a line whose newline has not come yet
    bool overlong = false;         // the partial line passed resultLineRoom
    long long lines = 0;
    long long unreadable = 0;
    int generation = 0;              // counts the times the file was read again from its start
    std::deque<ResultLine> history;  // the latest lines, the last one last
};

// events.csv followed line by line, each line read with the events' own
// parser: an unreadable one is counted, never kept.
struct FollowedEvents {
    std::string path;
    long long offset = 0;  // read up to here
    unsigned long long device = 0;
    unsigned long long inode = 0;  // of the file read so far, 0 before any
    std::string partial;           // a line whose newline has not come yet
    bool overlong = false;         // the partial line passed maxEventLineBytes
    long long events = 0;          // events read
    long long unreadable = 0;      // lines that are no event
    int generation = 0;            // counts the times the file was read again from its start
    std::deque<Event> recent;      // the latest events, in file order
};

// A raw data file followed row by row.
struct FollowedFile {
    int32_t number = 0;  // 0 before any
    long long offset = 0;
    long long size = 0;  // at the last look
    int64_t modifiedMs = -1;
    unsigned long long device = 0;
    unsigned long long inode = 0;
    std::string partial;
    bool overlong = false;
};

struct WorkspaceState {
    std::string rawDataDir;
    std::string unit = "counts";      // the unit the values are shown in (--unit)
    double scale = 0;                 // one count in `unit` (--scale); 0 for counts
    std::vector<std::string> labels;  // the channels' names (recording.conf), empty for ch1 to ch8
    bool marksTaken = false;          // the monitor takes marks from its page (--marks)
    bool held = false;                // a run holds the workspace
    bool everHeld = false;            // a run was seen holding it
    int64_t heldSinceMs = 0;
    int run = 0;  // counts the runs followed: each starts the rows again
    FollowedFile file;
    FollowedFile previousFile;      // the one followed before `file`
    int32_t rowFile = 0;            // the raw data file of the last row
    long long rows = 0;             // rows of this run seen, over every file followed
    std::deque<MonitorRow> window;  // the last windowRows rows
    int64_t lastRowMs = 0;          // the monotonic time the last row was seen
    int64_t lastBytesMs = 0;        // the monotonic time raw data last grew
    int64_t lastScanMs = -1;        // the last listing of the raw data directory
    int64_t lastScanWallMs = -1;    // the same on the wall clock
    int64_t lastLookWallMs = -1;    // the wall clock of the last look, -1 before any
    int64_t runSinceWallMs = -1;    // a run started after this wall clock time, whose first file is awaited
    bool haveStamp = false;
    int32_t lastStamp = 0;
    long long gaps = 0;  // clock steps of more than gapThresholdMs
    int64_t firstRowWallMs = -1;    // the wall clock of the run's first row, -1 before
    int64_t lastRowWallMs = -1;     // the same of its last row
    long long bytesBefore = 0;      // bytes of the run's raw data files before `file`
    long long diskFreeBytes = -1;   // free on the raw data directory's file system, -1 when unknown
    FollowedLines power;
    FollowedLines average;
    FollowedEvents events;
};

// Rows on the page: 20 s at 250 rows a second, the longest time base.
inline constexpr size_t windowRows = 5000;

// Result lines kept for the chart of power per block.
inline constexpr size_t historyLines = 600;

// Events kept for the page: the latest ones.
inline constexpr size_t recentEvents = 50;

// The longest result line taken; a longer one is unreadable.
inline constexpr size_t resultLineRoom = 4096;

// A run that holds the workspace and gave no row for this long is stalled.
inline constexpr int64_t stallMs = 1000;

enum class RunState {
    waiting,    // no run seen, no raw data file
    recording,  // a run holds the workspace and rows arrive
    stalled,    // a run holds the workspace and no row came for stallMs
    stopped,    // no run holds the workspace, after one
};

// Empties `state` and points it at the workspace `workDir` with its raw data
// in `rawDataDir`. This function can't fail.
void startFollowing(WorkspaceState& state, const std::string& workDir, const std::string& rawDataDir);

// Looks at the workspace once: whether a run holds it, the raw data file it
// writes, new rows, new result lines, new events. `nowMs` is the monotonic clock. Files
// that cannot be read are looked at again next time.
void followOnce(WorkspaceState& state, int64_t nowMs);

// The state of the run at `nowMs`.
RunState runState(const WorkspaceState& state, int64_t nowMs);

// How long the run has been stalled at `nowMs`: 0 unless runState says so.
int64_t stalledForMs(const WorkspaceState& state, int64_t nowMs);

// Rows a second over the 10 s of the rows' own clock up to `nowMs` (the
// time since the last row counts as silence), so a silent board reads 0
// within 10 s.
double rowsPerSecond(const WorkspaceState& state, int64_t nowMs);

// The run's facts for the page at `nowMs`, each -1 where it is not known.
struct RunFacts {
    long long startedMs = -1;      // the wall clock of the run's first row
    long long elapsedMs = -1;      // from the first row to now while a run holds the workspace, else to the last row
    long long bytesWritten = 0;    // of the run's raw data files, as read so far
    long long diskFreeBytes = -1;  // free for the run on the raw data directory's file system
    double secondsLeft = -1;       // until that is full at the current bytes a second; -1 while nothing is written
};

RunFacts runFacts(const WorkspaceState& state, int64_t nowMs);

// Reads a result line: eight values separated by " , ", each an optional
// minus, digits, and optionally a point and digits. False for anything else
// (nan, inf, a torn value, other text).
bool parseResultLine(const std::string& line, std::array<double, 8>& values);
