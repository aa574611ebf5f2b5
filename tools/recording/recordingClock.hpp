// The wall clock of a recording, rebuilt from its rows' timestamps. A
// timestamp keeps only the low 32 bits of the clock in milliseconds, so it
// wraps every 2^32 ms (49.7 days); the full time is taken as the one nearest
// to a reference (the modification time of the first raw data file), and
// from there on the clock is followed across wraps.
#pragma once

#include <cstdint>

// The full clock in milliseconds since the epoch whose low 32 bits, read as
// signed, are `stamp`, nearest to `referenceMs`.
int64_t nearestFullTime(int32_t stamp, int64_t referenceMs);

// How far the clock moved from `previous` to `next`, counting a wrap of the
// 32 bits as continuous: a value in [-2^31, 2^31).
int64_t clockStep(int32_t previous, int32_t next);

// A time broken down as EDF records a start: the local date and time (the TZ
// variable applies) and the milliseconds within the second.
struct StartTime {
    int year = 0;
    int month = 0;  // 1 to 12
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// `ms` since the epoch as local time; false when the system cannot say.
bool localStartTime(int64_t ms, StartTime& start);
