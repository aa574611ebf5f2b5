#include "historyRead.hpp"

#include <algorithm>
#include <deque>
#include <iterator>
#include <string_view>

#include "eventsFile.hpp"
#include "rawRowReader.hpp"
#include "recordingClock.hpp"
#include "workspace.hpp"

namespace {

// The full stamp of file `number`'s first row, false when it has none
// (empty, missing, unreadable, or a bad first row).
bool firstStamp(RawRowReader& reader, const std::string& dir, int32_t number, int64_t endMs, int64_t& ms)
{
    if (openOneRawDataFile(reader, dir, number) != 0) {
        return false;
    }
    ExportRow row;
    int err = 0;
    if (readRawRow(reader, row, err) != RowResult::row) {
        return false;
    }
    ms = nearestFullTime(row.stamp, endMs);
    return true;
}

// The file to start reading from: the last one whose first row is at or
// before `startMs`, found by halving, else the first file.
int32_t startingFile(RawRowReader& reader, const HistorySource& source, int64_t endMs, int64_t startMs)
{
    int32_t low = 1;  // the answer is at or above it
    int32_t high = source.lastFile;
    while (low < high) {
        const int32_t middle = low + (high - low + 1) / 2;
        int64_t ms = 0;
        if (firstStamp(reader, source.rawDataDir, middle, endMs, ms) && ms <= startMs) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

// Keeps the newest mostHistoryRows rows, and the gaps that end at them.
struct Kept {
    std::deque<HistoryRow> rows;
    std::deque<HistoryGap> gaps;
    bool havePrevious = false;
    int64_t previousMs = 0;
};

void keep(Kept& kept, const HistoryRow& row, int64_t startMs)
{
    const bool inSpan = row.ms > startMs;
    if (inSpan && kept.havePrevious && row.ms - kept.previousMs > gapThresholdMs) {
        kept.gaps.push_back({row.ms, row.ms - kept.previousMs});
    }
    kept.havePrevious = true;
    kept.previousMs = row.ms;
    if (!inSpan) {
        return;
    }
    kept.rows.push_back(row);
    if (kept.rows.size() > mostHistoryRows) {
        kept.rows.pop_front();
        while (!kept.gaps.empty() && kept.gaps.front().ms < kept.rows.front().ms) {
            kept.gaps.pop_front();
        }
    }
}

// Reads the rows of the file open in `reader` into `kept`. 0, with `past`
// set once a row is past endMs, or the error of the file.
int readFileRows(RawRowReader& reader, int64_t endMs, int64_t startMs, Kept& kept, bool& past, std::string& failedFile)
{
    for (;;) {
        ExportRow row;
        int err = 0;
        const RowResult got = readRawRow(reader, row, err);
        if (got == RowResult::end) {
            return 0;
        }
        if (got == RowResult::failed) {
            failedFile = reader.failedFile.empty() ? reader.fileName : reader.failedFile;
            return err;
        }
        if (got != RowResult::row) {
            continue;
        }
        HistoryRow taken{nearestFullTime(row.stamp, endMs), {}};
        if (taken.ms > endMs) {
            past = true;
            return 0;
        }
        std::copy(std::begin(row.samples), std::end(row.samples), taken.samples.begin());
        keep(kept, taken, startMs);
    }
}

// Reads the rows of the files from `first` (at most lastFile) on until one
// is past endMs; a missing file is passed over. 0, or the error of a file
// that could not be read.
int readRows(RawRowReader& reader, const HistorySource& source, int32_t first, int64_t endMs, int64_t startMs,
             Kept& kept, std::string& failedFile)
{
    // Ended before counting past lastFile, which may be INT32_MAX.
    for (int32_t n = first;; ++n) {
        bool past = false;
        if (openOneRawDataFile(reader, source.rawDataDir, n) == 0) {
            if (const int err = readFileRows(reader, endMs, startMs, kept, past, failedFile); err != 0 || past) {
                return err;
            }
        }
        if (n >= source.lastFile) {
            return 0;
        }
    }
}

// Reads the marks of (startMs, endMs] from events.csv a bounded line at a
// time, the latest mostHistoryMarks of them. 0 (also for no file), or the
// error of reading it.
int readMarks(const std::string& path, int64_t endMs, int64_t startMs, std::vector<Event>& marks)
{
    std::deque<Event> kept;
    const int err = readEachEvent(
        path,
        [&kept, endMs, startMs](Event& event, long /*line*/) {
            if (event.ms > startMs && event.ms <= endMs) {
                kept.push_back(std::move(event));
                if (kept.size() > mostHistoryMarks) {
                    kept.pop_front();
                }
            }
        },
        [](long /*line*/) {});
    marks.assign(std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
    std::stable_sort(marks.begin(), marks.end(), [](const Event& a, const Event& b) { return a.ms < b.ms; });
    return err;
}

}  // namespace

int readHistory(const HistorySource& source, int64_t endMs, int64_t spanMs, History& history, std::string& failedFile)
{
    history = History{};
    failedFile.clear();
    const int64_t startMs = endMs - spanMs;
    Kept kept;
    int err = 0;
    if (source.lastFile > 0) {
        RawRowReader reader;
        const int32_t first = startingFile(reader, source, endMs, startMs);
        err = readRows(reader, source, first, endMs, startMs, kept, failedFile);
        closeRawRows(reader);
    }
    if (err == 0) {
        err = readMarks(source.eventsPath, endMs, startMs, history.marks);
        if (err != 0) {
            failedFile = source.eventsPath;
        }
    }
    history.rows.assign(kept.rows.begin(), kept.rows.end());
    history.gaps.assign(kept.gaps.begin(), kept.gaps.end());
    return err;
}

nlohmann::json historyDocument(int64_t endMs, int64_t spanMs, const History& history)
{
    nlohmann::json rows = nlohmann::json::array();
    for (const HistoryRow& r : history.rows) {
        nlohmann::json row = nlohmann::json::array({r.ms});
        std::copy(r.samples.begin(), r.samples.end(), std::back_inserter(row));
        rows.push_back(std::move(row));
    }
    nlohmann::json marks = nlohmann::json::array();
    std::transform(history.marks.begin(), history.marks.end(), std::back_inserter(marks), [](const Event& e) {
        return nlohmann::json{{"ms", e.ms}, {"text", e.text}};
    });
    nlohmann::json gaps = nlohmann::json::array();
    std::transform(history.gaps.begin(), history.gaps.end(), std::back_inserter(gaps), [](const HistoryGap& g) {
        return nlohmann::json{{"ms", g.ms}, {"length_ms", g.lengthMs}};
    });
    return {{"end", endMs},
            {"span", spanMs},
            {"rows", std::move(rows)},
            {"marks", std::move(marks)},
            {"gaps", std::move(gaps)}};
}
