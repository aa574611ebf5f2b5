#include "runPace.hpp"

#include <cstddef>

#include "recordingClock.hpp"

void paceRow(RowPace& pace, int32_t stamp, long long sequence)
{
    if (!pace.stamps.empty()) {
        const int64_t step = clockStep(pace.stamps.back().stamp, stamp);
        if (step == 0) {
            return;
        }
        if (step < 0) {
            pace.stamps.clear();
        }
    }
    pace.stamps.push_back({stamp, sequence});
    // The oldest is kept while the next one is still within the span: it
    // tells that rows came before the span.
    while (pace.stamps.size() > 1 && clockStep(pace.stamps[1].stamp, stamp) >= rateSpanMs) {
        pace.stamps.pop_front();
    }
}

double rowsPerSecond(const RowPace& pace, long long rows, int64_t silenceMs)
{
    const int64_t span = rateSpanMs - silenceMs;
    if (pace.stamps.empty() || span <= 0) {
        return 0;
    }
    const int32_t last = pace.stamps.back().stamp;
    for (size_t i = 0; i < pace.stamps.size(); ++i) {
        const int64_t before = clockStep(pace.stamps[i].stamp, last);
        if (before < span) {
            const long long within = rows - pace.stamps[i].firstSequence + 1;
            if (i > 0) {
                return static_cast<double>(within) * 1000.0 / static_cast<double>(rateSpanMs);
            }
            // Every row counted is within the span: the rate since the first.
            const int64_t oldest = before + silenceMs;
            return oldest > 0 ? static_cast<double>(within - 1) * 1000.0 / static_cast<double>(oldest) : 0;
        }
    }
    return 0;
}
