#include "workspaceFollow.hpp"

#include <filesystem>
#include <system_error>

#include "eventsFile.hpp"
#include "failure.hpp"
#include "recordingDescription.hpp"
#include "toolArguments.hpp"
#include "wallClock.hpp"
#include "workspace.hpp"

namespace {

bool readEvent(std::string_view line, bool overlong, long long /*number*/, Event& event)
{
    return !overlong && parseEventLine(line, event);
}

constexpr TextReading<ResultLine> resultReading{longestTextLine, historyLines, true, readResultLine};
constexpr TextReading<Event> eventReading{maxEventLineBytes, recentEvents, false, readEvent};

// Looks at one text file, telling a failure once, until it reads again.
template <typename Item>
void followTold(FollowedText<Item>& f, const TextReading<Item>& how)
{
    const int before = f.failure;
    followText(f, how);
    if (f.failure != 0 && f.failure != before) {
        reportNote("read", f.path.c_str(), f.failure);
    }
}

// The session that `current` names now, as a path; empty when there is none.
std::string currentSession(const std::string& sessionsDir)
{
    const std::filesystem::path link = std::filesystem::path(sessionsDir) / "current";
    std::error_code failed;
    const std::filesystem::path target = std::filesystem::read_symlink(link, failed);
    if (failed || target.empty()) {
        return {};
    }
    return (target.is_absolute() ? target : std::filesystem::path(sessionsDir) / target).lexically_normal().string();
}

// Follows `session` from now on: its work/ and RawDataFiles/, and the labels,
// scale and unit of its description. The counts of runs and readings go on,
// so that the page drops what it holds of the session before.
void followSession(WorkspaceState& state, const std::string& session)
{
    WorkspaceState next;
    startFollowing(next, session + "/work", session + "/RawDataFiles");
    next.sessionsDir = state.sessionsDir;
    next.session = session;
    next.unitGiven = state.unitGiven;
    if (state.unitGiven) {
        next.unit = state.unit;
        next.scale = state.scale;
    }
    next.raw.run = state.raw.run + 1;
    next.power.generation = state.power.generation + 1;
    next.average.generation = state.average.generation + 1;
    next.events.generation = state.events.generation + 1;
    // A description that cannot be read is told, and the session shown in
    // counts with ch1 to ch8.
    RecordingDescription description;
    if (readRecordingDescription(recordingDescriptionPath(session + "/work"), description) == Step::done) {
        next.labels = description.labels;
        if (description.scaled && !state.unitGiven) {
            next.unit = description.unit;
            next.scale = description.scale;
        }
    }
    state = std::move(next);
}

}  // namespace

void startFollowing(WorkspaceState& state, const std::string& workDir, const std::string& rawDataDir)
{
    state = WorkspaceState{};
    startRunFollow(state.raw, rawDataDir);
    state.power.path = workDir + "/" + powerFileName;
    state.average.path = workDir + "/" + averageFileName;
    state.events.path = eventsPath(workDir);
}

void startFollowingSessions(WorkspaceState& state, const std::string& sessionsDir)
{
    state = WorkspaceState{};
    state.sessionsDir = sessionsDir;
}

void followOnce(WorkspaceState& state, int64_t nowMs)
{
    if (!state.sessionsDir.empty()) {
        // Between sessions the last one stays, stopped.
        const std::string session = currentSession(state.sessionsDir);
        if (!session.empty() && session != state.session) {
            followSession(state, session);
        }
        if (state.session.empty()) {
            return;
        }
    }
    followRun(state.raw, nowMs, millis());
    followTold(state.power, resultReading);
    followTold(state.average, resultReading);
    followTold(state.events, eventReading);
    state.status = runStatus(state.raw, nowMs);
}
