/*
 * Turns the follower's state into JSON documents and then into text. The helpers each format one
 * part, and the document functions combine them: statusDocument is the base that
 * fullStatusDocument and eventDocument extend. What a reader has already had is told by a row
 * number, a line number or an event count, paired for the result and events files with a
 * generation that voids it when it changes. The functions change nothing and take no lock; the
 * server's status and rows answers hold the feed's lock while they build a document.
 */
#include "monitorJson.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "fileFormats.hpp"
#include "workspace.hpp"

namespace {

// Stopped leaves the switch and shares the final return, so a value outside the enum also reads as
// "stopped" and the result is never null.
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
    // The line's one flag decides for all its values, so an unreadable line keeps its array length
    // and only its entries become null.
    std::transform(line.values.begin(), line.values.end(), std::back_inserter(values),
                   [&line](double v) { return line.readable ? nlohmann::json(v) : nlohmann::json(); });
    return values;
}

// The eight values of a line as the file writes them, null each when it is
// unreadable (its text then never reaches a document).
nlohmann::json textsOf(const ResultLine& line)
{
    nlohmann::json texts = nlohmann::json::array();
    std::transform(line.texts.begin(), line.texts.end(), std::back_inserter(texts), [&line](const std::string& text) {
        return line.readable ? nlohmann::json(text) : nlohmann::json();
    });
    return texts;
}

nlohmann::json lastValues(const FollowedText<ResultLine>& f, bool asText)
{
    // Before any line is kept the answer is an empty array, which differs from the array of nulls
    // an unreadable last line gives.
    if (f.kept.empty()) {
        return nlohmann::json::array();
    }
    return asText ? textsOf(f.kept.back()) : valuesOf(f.kept.back());
}

nlohmann::json rowsAfter(const WorkspaceState& state, long long since)
{
    nlohmann::json rows = nlohmann::json::array();
    for (const MonitorRow& r : state.raw.window) {
        // Row `since` itself is left out: with 7, the first row sent can be 8.
        if (r.sequence <= since) {
            continue;
        }
        nlohmann::json row = nlohmann::json::array({r.sequence, r.stamp});
        std::copy(r.samples.begin(), r.samples.end(), std::back_inserter(row));
        rows.push_back(std::move(row));
    }
    return rows;
}

nlohmann::json linesAfter(const FollowedText<ResultLine>& f, int generation, long long since)
{
    // Line numbers from another generation can't be compared with these, so a mismatch ignores
    // `since` and sends every kept line.
    const bool reset = generation != f.generation;
    nlohmann::json lines = nlohmann::json::array();
    for (const ResultLine& line : f.kept) {
        if (reset || line.number > since) {
            lines.push_back({{"block", line.number}, {"values", valuesOf(line)}});
        }
    }
    return {{"reset", reset}, {"lines", std::move(lines)}};
}

nlohmann::json eventOf(const Event& event)
{
    return {{"ms", event.ms}, {"text", event.text}};
}

// Events are found by position, not by a number of their own: `taken` counts those read, and the
// newest of them are at the end of `kept`.
nlohmann::json eventsAfter(const FollowedText<Event>& f, int generation, long long since)
{
    const bool reset = generation != f.generation;
    const long long fresh = reset ? f.taken : f.taken - since;
    // With 120 taken, 50 kept and `since` 117, fresh is 3 and 47 are skipped. With `since` 0,
    // fresh is 120, clamped to 50, so none is skipped. A `since` above `taken` makes fresh
    // negative, clamped to 0, and nothing is sent; without the clamp the unsigned subtraction
    // would go wrong.
    const size_t skipped =
        f.kept.size() - static_cast<size_t>(std::clamp<long long>(fresh, 0, static_cast<long long>(f.kept.size())));
    nlohmann::json events = nlohmann::json::array();
    std::transform(f.kept.begin() + static_cast<std::ptrdiff_t>(skipped), f.kept.end(), std::back_inserter(events),
                   eventOf);
    return {{"reset", reset}, {"events", std::move(events)}};
}

// The channels' names: the description's labels, else ch1 to ch8.
nlohmann::json labelsOf(const WorkspaceState& state)
{
    nlohmann::json labels = nlohmann::json::array();
    for (size_t c = 0; c < 8; ++c) {
        // With two labels given, index 2 falls back to "ch3"; labels past the eighth are ignored.
        labels.push_back(c < state.labels.size() ? state.labels[c] : "ch" + std::to_string(c + 1));
    }
    return labels;
}

// `value`, or null for -1.
nlohmann::json orNull(long long value)
{
    return value == -1 ? nlohmann::json() : nlohmann::json(value);
}

}  // namespace

nlohmann::json statusDocument(const WorkspaceState& state)
{
    const RunFollow& raw = state.raw;
    const RunStatus& run = state.status;
    // "Not known" is marked differently by field: -1 for those passed through orNull, zero or less
    // for the scale, an empty name for the file, 0 for the stall and anything negative for the
    // seconds left.
    nlohmann::json status = {
        {"state", stateName(run.state)},
        {"recording", run.recording},
        {"unit", state.unit},
        {"scale", state.scale > 0 ? nlohmann::json(state.scale) : nlohmann::json()},
        {"file", raw.shownFile.empty() ? nlohmann::json() : nlohmann::json(raw.shownFile)},
        {"run", raw.run},
        {"rows", raw.rows},
        {"rows_per_second", run.rowsPerSecond},
        {"last_row_age_ms", orNull(run.lastRowAgeMs)},
        {"stalled_ms", run.stalledMs == 0 ? nlohmann::json() : nlohmann::json(run.stalledMs)},
        {"gaps", raw.pace.gaps},
        {"blocks", state.power.lines},
        {"unreadable_lines", state.power.unreadable + state.average.unreadable},
        {"events", state.events.taken},
        {"unreadable_events", state.events.unreadable},
        {"power", lastValues(state.power, false)},
        {"average", lastValues(state.average, false)},
        {"power_text", lastValues(state.power, true)},
        {"average_text", lastValues(state.average, true)},
        {"run_started_ms", orNull(run.startedMs)},
        {"elapsed_ms", orNull(run.elapsedMs)},
        {"bytes_written", run.bytesWritten},
        {"disk_free_bytes", orNull(run.diskFreeBytes)},
        {"seconds_left", run.secondsLeft < 0 ? nlohmann::json() : nlohmann::json(run.secondsLeft)},
        {"marks", state.marksTaken},
    };
    return status;
}

nlohmann::json fullStatusDocument(const WorkspaceState& state)
{
    nlohmann::json status = statusDocument(state);
    status["labels"] = labelsOf(state);
    // A generation one off the current one can't match, so eventsAfter takes its reset path and
    // returns all it keeps; only the array is used, not the flag.
    status["last_events"] = eventsAfter(state.events, state.events.generation - 1, 0)["events"];
    return status;
}

nlohmann::json rowsDocument(const WorkspaceState& state, long long since)
{
    return {{"run", state.raw.run}, {"rows", rowsAfter(state, since)}};
}

FeedMark markOf(const WorkspaceState& state)
{
    // The values are placed by position, so their order must follow FeedMark's fields. Take the
    // mark from the same state as the document sent, or whatever arrived between the two is
    // skipped next time.
    return FeedMark{state.raw.run,           state.raw.rows,           state.power.generation,
                    state.power.taken,       state.average.generation, state.average.taken,
                    state.events.generation, state.events.taken};
}

nlohmann::json eventDocument(const WorkspaceState& state, long long tick, const FeedMark* since)
{
    // Stands in for a missing mark: each generation is one off, so both result files and the
    // events come back whole with their reset flag set.
    const FeedMark all{state.raw.run,
                       0,
                       state.power.generation - 1,
                       0,
                       state.average.generation - 1,
                       0,
                       state.events.generation - 1,
                       0};
    const FeedMark& from = since != nullptr ? *since : all;
    // A row count from another run says nothing about this one: with 500 rows told and a new run
    // at row 40, comparing against 500 would send none, so the comparison starts from 0.
    const bool newRun = since == nullptr || from.run != state.raw.run;
    nlohmann::json event = {
        {"tick", tick},
        {"full", since == nullptr},
        {"status", statusDocument(state)},
        {"rows_reset", newRun},
        {"rows", rowsAfter(state, newRun ? 0 : from.rows)},
        {"power", linesAfter(state.power, from.powerGeneration, from.powerLines)},
        {"average", linesAfter(state.average, from.averageGeneration, from.averageLines)},
        {"marks", eventsAfter(state.events, from.eventsGeneration, from.events)},
    };
    if (since == nullptr) {
        event["rate"] = framesPerSecond;
        event["range"] = {sampleMin, sampleMax};
        event["gap_ms"] = gapThresholdMs;
        event["window_rows"] = windowRows;
        event["history_lines"] = historyLines;
        event["recent_events"] = recentEvents;
        event["labels"] = labelsOf(state);
    }
    return event;
}

std::string jsonLine(const nlohmann::json& document)
{
    // An indent of -1 puts no line breaks in the output, and those inside strings are escaped. The
    // replace handler substitutes invalid UTF-8, where the default one would throw.
    return document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
