// Following a workspace while a run writes it, and reading nothing else: the
// raw data file being written (the highest RawDataN.csv, whose rows appear
// as they arrive) and the two result files as they grow. Each file is read
// from where the last look stopped, whole lines only.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

// One row as the page shows it.
struct MonitorRow {
    long long sequence = 0;  // from 1, over the whole run
    int32_t stamp = 0;
    std::array<int32_t, 8> samples{};
};

// A result file followed line by line.
struct FollowedLines {
    std::string path;
    long long offset = 0;  // read up to here
    std::string partial;   // a line whose newline has not come yet
    std::string last;      // the last whole line, without its newline
    long long lines = 0;
    std::deque<std::array<double, 8>> history;  // the values of the latest lines
};

struct WorkspaceState {
    std::string rawDataDir;
    bool recording = false;  // a run holds the workspace's lock
    int file = 0;            // the number of the raw data file followed, 0 before any
    long long fileOffset = 0;
    std::string partialRow;
    long long rows = 0;             // rows seen, over every file followed
    std::deque<MonitorRow> window;  // the last windowRows rows
    int64_t lastRowMs = 0;          // the monotonic time the last row was seen
    bool haveStamp = false;
    int32_t lastStamp = 0;
    long long gaps = 0;  // clock steps of more than 1 s
    FollowedLines power;
    FollowedLines average;
};

// Rows on the page: 20 s at 250 rows a second, the longest time base.
inline constexpr size_t windowRows = 5000;

// Result lines kept for the chart of power per block.
inline constexpr size_t historyLines = 600;

void startFollowing(WorkspaceState& state, const std::string& workDir, const std::string& rawDataDir);

// Looks at the workspace once: the lock, a newer raw data file, new rows and
// new result lines. `nowMs` is the monotonic clock.
void followOnce(WorkspaceState& state, int64_t nowMs);

// Whether a run holds the workspace of `rawDataDir`, asked without taking
// any lock (probeWorkspace); a workspace that cannot tell counts as free.
bool runIsRecording(const std::string& rawDataDir);

// Rows a second over the last 10 s of the rows' own clock.
double rowsPerSecond(const WorkspaceState& state);

// The eight values of a result line, as its text writes them.
std::vector<std::string> lineValues(const std::string& line);
