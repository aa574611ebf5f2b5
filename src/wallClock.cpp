/*
 * Converts clock and file timespecs to milliseconds through one helper.
 */
#include "wallClock.hpp"

#include <ctime>

namespace {

int64_t wholeMs(const timespec& t)
{
    // Widening first keeps a 32-bit time_t from overflowing.
    return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

}  // namespace

int64_t millis()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return wholeMs(now);
}

int64_t modificationMs(const struct stat& st)
{
    return wholeMs(st.st_mtim);
}
