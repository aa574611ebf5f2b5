#include "runPace.hpp"

#include <cstddef>

#include "fileFormats.hpp"
#include "recordingClock.hpp"

void paceRow(RowPace& pace, int32_t stamp, long long sequence, int64_t wallMs)
{
    const int64_t step = pace.started ? clockStep(pace.lastStamp, stamp) : 0;
    if (step > gapThresholdMs) {
        ++pace.gaps;
    }
    pace.lastRowWallMs = nearestFullTime(stamp, pace.started ? pace.lastRowWallMs : wallMs);
    if (!pace.started) {
        pace.firstRowWallMs = pace.lastRowWallMs;
    }
    pace.started = true;
    pace.lastStamp = stamp;
    pace.clockMs += step;
    if (step < 0) {
        pace.stamps.clear();
    } else if (!pace.stamps.empty() && step == 0) {
        return;
    }
    pace.stamps.push_back({pace.clockMs, sequence});
    // The oldest is kept while the next one is still within the span: it
    // tells that rows came before the span.
    while (pace.stamps.size() > 1 && pace.clockMs - pace.stamps[1].ms >= rateSpanMs) {
        pace.stamps.pop_front();
    }
}

double rowsPerSecond(const RowPace& pace, long long rows, int64_t silenceMs)
{
    const int64_t span = rateSpanMs - silenceMs;
    if (pace.stamps.empty() || span <= 0) {
        return 0;
    }
    for (size_t i = 0; i < pace.stamps.size(); ++i) {
        const int64_t before = pace.clockMs - pace.stamps[i].ms;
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
