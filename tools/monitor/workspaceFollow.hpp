// Following a workspace while runs write it, and reading nothing else: the
// raw data files of its runs (runFollow), the two result files and the
// events file as they grow (textFollow), and the run's status computed from
// them at each look (runStatus). With a sessions directory, the workspace
// followed is the session that SESSIONS_DIR/current names, and the next one
// once the link names another.
#pragma once

#include <string>
#include <vector>

#include "eventLine.hpp"
#include "resultLines.hpp"
#include "runFollow.hpp"
#include "runStatus.hpp"
#include "textFollow.hpp"

// Result lines kept for the chart of power per block.
inline constexpr size_t historyLines = 600;

// Events kept for the page: the latest ones.
inline constexpr size_t recentEvents = 50;

struct WorkspaceState {
    std::string sessionsDir;          // where sessions are made; empty when one workspace is followed
    std::string session;              // the session followed, as `current` names it; empty before any
    std::string unit = "counts";      // the unit the values are shown in (--unit)
    double scale = 0;                 // one count in `unit` (--scale); 0 for counts
    bool unitGiven = false;           // by the options: a session's description does not change it
    std::vector<std::string> labels;  // the channels' names (recording.conf), empty for ch1 to ch8
    bool marksTaken = false;          // the monitor takes marks from its page (--marks)
    RunFollow raw;
    FollowedText<ResultLine> power;
    FollowedText<ResultLine> average;
    FollowedText<Event> events;
    RunStatus status;  // as of the last look
};

// Empties `state` and points it at the workspace `workDir` with its raw data
// in `rawDataDir`. This function can't fail.
void startFollowing(WorkspaceState& state, const std::string& workDir, const std::string& rawDataDir);

// Empties `state` and points it at the sessions of `sessionsDir`: each look
// follows the session that `sessionsDir`/current names, its work/ and its
// RawDataFiles/. This function can't fail.
void startFollowingSessions(WorkspaceState& state, const std::string& sessionsDir);

// Looks at the workspace once, at `nowMs` of the monotonic clock: the
// session, the run, its new rows, new result lines, new events, and the
// status. A file that cannot be read is told on standard error once, and
// read again at the next look.
void followOnce(WorkspaceState& state, int64_t nowMs);
