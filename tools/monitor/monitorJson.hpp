// The monitor's JSON documents, built with nlohmann-json from what the
// workspace follower holds: the status, the rows after a given one, and the
// events of the page's stream. The texts that reach a document are the
// channels' labels and the unit (from the options or recording.conf, checked
// when read), the events' texts (read by the events' own parser, valid
// UTF-8), the raw data file's name and the result values as the file writes
// them, each taken only when it reads as a number; the JSON escapes them all.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "workspaceFollow.hpp"

// The status: state, recording, unit and scale (null for counts), file, run, rows, rows_per_second,
// last_row_age_ms, stalled_ms, gaps, blocks, unreadable_lines, events (the
// events read), unreadable_events, and the last power and average lines as
// numbers (power, average) and as written (power_text, average_text), null
// for a line that is unreadable; the run's facts: run_started_ms,
// elapsed_ms, bytes_written, disk_free_bytes and seconds_left (see RunFacts),
// null where not known; and marks, whether the page may post marks. Every
// value is as of the follower's last look: this unit formats, and computes
// nothing.
nlohmann::json statusDocument(const WorkspaceState& state);

// The status with what the stream's messages leave out: "labels", the eight
// channels' names, and "last_events", the latest events as {"ms", "text"}.
// The answer of /api/status.
nlohmann::json fullStatusDocument(const WorkspaceState& state);

// {"run": R, "rows": [[sequence, stamp, ch1, ..., ch8], ...]}: the rows of
// the window after row `since`.
nlohmann::json rowsDocument(const WorkspaceState& state, long long since);

// What an event has told so far: the run and its rows, each result file's
// reading and lines, and the events file's reading and events.
struct FeedMark {
    int run = 0;
    long long rows = 0;
    int powerGeneration = 0;
    long long powerLines = 0;
    int averageGeneration = 0;
    long long averageLines = 0;
    int eventsGeneration = 0;
    long long events = 0;
};

// Where the follower stands now, as a mark.
FeedMark markOf(const WorkspaceState& state);

// The event of `tick`: {"tick", "full", "status", "rows_reset", "rows",
// "power": {"reset", "lines"}, "average": {...}, "marks": {"reset",
// "events"}}, each line as {"block", "values"}, each event as {"ms",
// "text"}. With `since` null it carries everything the follower keeps (the
// window, the history, the latest events) and the page's constants ("rate",
// "range" (a sample's lowest and highest counts), "gap_ms" (the step between
// two rows that is a gap), "window_rows", "history_lines", "recent_events",
// "labels"); otherwise
// what came after `since`, with a reset flag where a new run, or a file
// read again from its start, makes the page drop what it holds.
nlohmann::json eventDocument(const WorkspaceState& state, long long tick, const FeedMark* since);

// `document` as one line of JSON text. This function can't fail.
std::string jsonLine(const nlohmann::json& document);
