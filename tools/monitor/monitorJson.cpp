#include "monitorJson.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "settings.hpp"
#include "workspace.hpp"

namespace {

const char* stateName(RunState state)
{
    switch (state) {
        case RunState::waiting:
            return "waiting";
        case RunState::recording:
            return "recording";
        case RunState::stalled:
            return "stalled";
        case RunState::stopped:
            break;
    }
    return "stopped";
}

// The eight values of a line as numbers, null each when it is unreadable.
nlohmann::json valuesOf(const ResultLine& line)
{
    nlohmann::json values = nlohmann::json::array();
    std::transform(line.values.begin(), line.values.end(), std::back_inserter(values),
                   [&line](double v) { return line.readable ? nlohmann::json(v) : nlohmann::json(); });
    return values;
}

// The eight values of a line as the file writes them, null each when it is
// unreadable (its text then never reaches a document).
nlohmann::json textsOf(const ResultLine& line)
{
    nlohmann::json texts = nlohmann::json::array();
    std::string_view rest(line.text);
    for (size_t c = 0; c < line.values.size(); ++c) {
        if (!line.readable) {
            texts.push_back(nullptr);
            continue;
        }
        const size_t sep = rest.find(" , ");
        texts.push_back(std::string(rest.substr(0, sep)));
        rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 3);
    }
    return texts;
}

nlohmann::json lastValues(const FollowedLines& f, bool asText)
{
    if (f.history.empty()) {
        return nlohmann::json::array();
    }
    return asText ? textsOf(f.history.back()) : valuesOf(f.history.back());
}

nlohmann::json rowsAfter(const WorkspaceState& state, long long since)
{
    nlohmann::json rows = nlohmann::json::array();
    for (const MonitorRow& r : state.window) {
        if (r.sequence <= since) {
            continue;
        }
        nlohmann::json row = nlohmann::json::array({r.sequence, r.stamp});
        std::copy(r.samples.begin(), r.samples.end(), std::back_inserter(row));
        rows.push_back(std::move(row));
    }
    return rows;
}

nlohmann::json linesAfter(const FollowedLines& f, int generation, long long since)
{
    const bool reset = generation != f.generation;
    nlohmann::json lines = nlohmann::json::array();
    for (const ResultLine& line : f.history) {
        if (reset || line.number > since) {
            lines.push_back({{"block", line.number}, {"values", valuesOf(line)}});
        }
    }
    return {{"reset", reset}, {"lines", std::move(lines)}};
}

}  // namespace

nlohmann::json statusDocument(const WorkspaceState& state, int64_t nowMs)
{
    const int32_t shown = state.rowFile != 0 ? state.rowFile : state.file.number;
    const int64_t stalled = stalledForMs(state, nowMs);
    nlohmann::json status = {
        {"state", stateName(runState(state, nowMs))},
        {"recording", state.held},
        {"unit", state.unit},
        {"scale", state.scale > 0 ? nlohmann::json(state.scale) : nlohmann::json()},
        {"file", shown == 0 ? nlohmann::json() : nlohmann::json(rawDataFileName(shown))},
        {"run", state.run},
        {"rows", state.rows},
        {"rows_per_second", rowsPerSecond(state, nowMs)},
        {"last_row_age_ms", state.rows == 0 ? nlohmann::json() : nlohmann::json(nowMs - state.lastRowMs)},
        {"stalled_ms", stalled == 0 ? nlohmann::json() : nlohmann::json(stalled)},
        {"gaps", state.gaps},
        {"blocks", state.power.lines},
        {"unreadable_lines", state.power.unreadable + state.average.unreadable},
        {"power", lastValues(state.power, false)},
        {"average", lastValues(state.average, false)},
        {"power_text", lastValues(state.power, true)},
        {"average_text", lastValues(state.average, true)},
    };
    return status;
}

nlohmann::json rowsDocument(const WorkspaceState& state, long long since)
{
    return {{"run", state.run}, {"rows", rowsAfter(state, since)}};
}

FeedMark markOf(const WorkspaceState& state)
{
    return FeedMark{state.run,          state.rows, state.power.generation, state.power.lines, state.average.generation,
                    state.average.lines};
}

nlohmann::json eventDocument(const WorkspaceState& state, int64_t nowMs, long long tick, const FeedMark* since)
{
    const FeedMark all{state.run, 0, state.power.generation - 1, 0, state.average.generation - 1, 0};
    const FeedMark& from = since != nullptr ? *since : all;
    const bool newRun = since == nullptr || from.run != state.run;
    nlohmann::json event = {
        {"tick", tick},
        {"full", since == nullptr},
        {"status", statusDocument(state, nowMs)},
        {"rows_reset", newRun},
        {"rows", rowsAfter(state, newRun ? 0 : from.rows)},
        {"power", linesAfter(state.power, from.powerGeneration, from.powerLines)},
        {"average", linesAfter(state.average, from.averageGeneration, from.averageLines)},
    };
    if (since == nullptr) {
        event["rate"] = freqEch;
        event["window_rows"] = windowRows;
        event["history_lines"] = historyLines;
    }
    return event;
}

std::string jsonLine(const nlohmann::json& document)
{
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
