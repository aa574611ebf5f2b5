// Looking back through the whole run: the rows, gaps and marks of a span of
// wall-clock time, read on request from the run's raw data files and from
// events.csv, in memory bounded whatever the files hold.
#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "eventLine.hpp"

// The longest span asked at once: the page's longest time base.
inline constexpr int64_t longestHistorySpanMs = 20000;

// The most rows of an answer (20 s at 250 rows a second): a faster run
// gets the newest ones of its span.
inline constexpr size_t mostHistoryRows = 5000;

// The most marks of an answer: the latest of the span.
inline constexpr size_t mostHistoryMarks = 1000;

struct HistoryRow {
    int64_t ms = 0;  // the full wall-clock stamp
    std::array<int32_t, 8> samples{};
};

// A step between two rows longer than gapThresholdMs.
struct HistoryGap {
    int64_t ms = 0;  // the stamp of the first row after the gap
    int64_t lengthMs = 0;
};

struct History {
    std::vector<HistoryRow> rows;  // oldest first
    std::vector<HistoryGap> gaps;  // oldest first, each ending at one of `rows`
    std::vector<Event> marks;      // by time
};

// Where to look: the run's raw data files, RawData1.csv to
// RawData<lastFile>.csv of `rawDataDir` (none when lastFile is 0), and its
// events file.
struct HistorySource {
    std::string rawDataDir;
    int32_t lastFile = 0;
    std::string eventsPath;
};

// Reads the rows stamped in (endMs - spanMs, endMs], the gaps that end at
// them and the marks of that time into `history`. The files are found by
// their first row's stamp, taken, as every stamp, as the full time nearest
// to endMs; reading stops at the first row after endMs. Bad rows, bad event
// lines and missing files are passed over. Returns 0, or the error of a
// file that could not be read (its name in `failedFile`).
int readHistory(const HistorySource& source, int64_t endMs, int64_t spanMs, History& history, std::string& failedFile);

// {"end", "span", "rows": [[ms, c1, ..., c8], ...], "marks": [{"ms", "text"}],
// "gaps": [{"ms", "length_ms"}]}: the answer of /api/history.
nlohmann::json historyDocument(int64_t endMs, int64_t spanMs, const History& history);
