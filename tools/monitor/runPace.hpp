// The pace of a run's rows by their own clock: each distinct stamp of the
// last 10 s with the first row stamped so, whatever the rate, so that the
// rate is measured over 10 s of time and not over a number of rows.
#pragma once

#include <cstdint>
#include <deque>

// The time the rate is measured over.
inline constexpr int64_t rateSpanMs = 10000;

struct PaceStamp {
    int32_t stamp = 0;
    long long firstSequence = 0;  // the first row stamped so
};

struct RowPace {
    // The stamps of the last rateSpanMs of the rows' clock, oldest first,
    // and the one before them; at most one a millisecond.
    std::deque<PaceStamp> stamps;
};

// Counts row `sequence` stamped `stamp` in. A clock set back forgets the
// rows before it: they are of another time. This function can't fail.
void paceRow(RowPace& pace, int32_t stamp, long long sequence);

// Rows a second over the rateSpanMs up to now, `rows` having arrived so far
// and the last of them `silenceMs` ago (the silence counts as time without
// rows), so that a silent board reads 0 within rateSpanMs. Over the time
// since the first row counted while that is shorter.
double rowsPerSecond(const RowPace& pace, long long rows, int64_t silenceMs);
