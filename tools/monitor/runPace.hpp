// The clock of a run's rows: the gaps in their stamps, the wall clock of the
// first and the last, and the pace, each distinct stamp of the last 10 s
// with the first row stamped so, whatever the rate, so that the rate is
// measured over 10 s of time and not over a number of rows.
#pragma once

#include <cstdint>
#include <deque>

// The time the rate is measured over.
inline constexpr int64_t rateSpanMs = 10000;

struct PaceStamp {
    int64_t ms = 0;               // on the run's clock, followed across the stamps' wraps
    long long firstSequence = 0;  // the first row stamped so
};

struct RowPace {
    bool started = false;  // a row was counted
    int32_t lastStamp = 0;
    int64_t clockMs = 0;          // the last stamp on the run's clock
    long long gaps = 0;           // clock steps of more than gapThresholdMs
    int64_t firstRowWallMs = -1;  // the wall clock of the first row, -1 before
    int64_t lastRowWallMs = -1;   // the same of the last row
    // The stamps of the last rateSpanMs, oldest first, and the one before
    // them; at most one a millisecond.
    std::deque<PaceStamp> stamps;
};

// Counts row `sequence` stamped `stamp` in, its full time taken nearest to
// `wallMs` for the first row and followed from there. A clock set back
// forgets the rows before it for the rate: they are of another time. This
// function can't fail.
void paceRow(RowPace& pace, int32_t stamp, long long sequence, int64_t wallMs);

// Rows a second over the rateSpanMs up to now, `rows` having arrived so far
// and the last of them `silenceMs` ago (the silence counts as time without
// rows), so that a silent board reads 0 within rateSpanMs. Over the time
// since the first row counted while that is shorter.
double rowsPerSecond(const RowPace& pace, long long rows, int64_t silenceMs);
