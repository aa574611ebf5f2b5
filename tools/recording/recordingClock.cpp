#include "recordingClock.hpp"

#include <ctime>

int64_t clockStep(int32_t previous, int32_t next)
{
    const uint32_t step = static_cast<uint32_t>(next) - static_cast<uint32_t>(previous);
    return static_cast<int32_t>(step);
}

int64_t nearestFullTime(int32_t stamp, int64_t referenceMs)
{
    // The reference's own low 32 bits, read as signed, and the step from
    // them to the stamp's: the nearest time lies that step away.
    const auto referenceStamp = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(referenceMs)));
    return referenceMs + clockStep(referenceStamp, stamp);
}

bool localStartTime(int64_t ms, StartTime& start)
{
    // Whole seconds towards minus infinity, so that the milliseconds of a
    // time before the epoch are still 0 to 999.
    int64_t seconds = ms / 1000;
    int64_t rest = ms % 1000;
    if (rest < 0) {
        rest += 1000;
        --seconds;
    }
    const auto t = static_cast<time_t>(seconds);
    tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return false;
    }
    start.year = local.tm_year + 1900;
    start.month = local.tm_mon + 1;
    start.day = local.tm_mday;
    start.hour = local.tm_hour;
    start.minute = local.tm_min;
    // A leap second reads as the one before it: EDF has no second 60.
    start.second = local.tm_sec > 59 ? 59 : local.tm_sec;
    start.millisecond = static_cast<int>(rest);
    return true;
}
