// The monitor's JSON documents, built with nlohmann-json from what the
// workspace follower holds: the status, the rows after a given one, and the
// events of the page's stream. No text of a file reaches a document unless
// it was read as a number.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "workspaceFollow.hpp"

// The status: state, recording, unit and scale (null for counts), file, run, rows, rows_per_second,
// last_row_age_ms, stalled_ms, gaps, blocks, unreadable_lines, and the last
// power and average lines as numbers (power, average) and as written
// (power_text, average_text), null for a line that is unreadable.
nlohmann::json statusDocument(const WorkspaceState& state, int64_t nowMs);

// {"run": R, "rows": [[sequence, stamp, ch1, ..., ch8], ...]}: the rows of
// the window after row `since`.
nlohmann::json rowsDocument(const WorkspaceState& state, long long since);

// What an event has told so far: the run and its rows, and each result
// file's reading and lines.
struct FeedMark {
    int run = 0;
    long long rows = 0;
    int powerGeneration = 0;
    long long powerLines = 0;
    int averageGeneration = 0;
    long long averageLines = 0;
};

// Where the follower stands now, as a mark.
FeedMark markOf(const WorkspaceState& state);

// The event of `tick`: {"tick", "full", "status", "rows_reset", "rows",
// "power": {"reset", "lines"}, "average": {...}}, each line as {"block",
// "values"}. With `since` null it carries everything the follower keeps
// (the window and the history) and the page's constants ("rate",
// "window_rows", "history_lines"); otherwise what came after `since`, with a
// reset flag where a new run or a result file read again from its start
// makes the page drop what it holds.
nlohmann::json eventDocument(const WorkspaceState& state, int64_t nowMs, long long tick, const FeedMark* since);

// `document` as one line of JSON text. This function can't fail.
std::string jsonLine(const nlohmann::json& document);
