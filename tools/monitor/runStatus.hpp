// The run's state as the page shows it, computed from what the follower
// read: recording, stalled or stopped, the rate, and the session's facts.
#pragma once

#include <cstdint>

#include "runFollow.hpp"

// A run that holds the workspace and gave no row for this long is stalled.
inline constexpr int64_t stallMs = 1000;

enum class RunState {
    waiting,    // no run seen
    recording,  // a run holds the workspace and rows arrive
    stalled,    // a run holds the workspace and no row came for stallMs
    stopped,    // no run holds the workspace, after one
};

struct RunStatus {
    RunState state = RunState::waiting;
    bool recording = false;        // a run holds the workspace: recording or stalled
    int64_t stalledMs = 0;         // how long, when stalled; 0 otherwise
    double rowsPerSecond = 0;      // over the last rateSpanMs
    int64_t lastRowAgeMs = -1;     // -1 before a row
    long long startedMs = -1;      // the wall clock of the run's first row
    long long elapsedMs = -1;      // from the first row to now while recording, else to the last row
    long long bytesWritten = 0;    // of the run's raw data files, as read so far
    long long diskFreeBytes = -1;  // free on the raw data directory's file system
    double secondsLeft = -1;       // until that is full at the current bytes a second; -1 while nothing is written
};

// The status of the run that `follow` follows at `nowMs` (the monotonic
// clock): -1 for each fact not known. This function can't fail.
RunStatus runStatus(const RunFollow& follow, int64_t nowMs);
