#include "processingWorkers.hpp"

#include <cstdio>

#include "average.hpp"
#include "fileIo.hpp"
#include "power.hpp"
#include "settings.hpp"
#include "sharedState.hpp"

// On a cache line of its own: it is read on every pass of the loop, and
// must not share a line with what acquisition writes on every frame.
alignas(64) void (*queueWalkedHook)() = nullptr;

namespace {

// Tells the processor that this thread is spinning, which frees resources for
// a sibling hardware thread; it is not a wait.
inline void spinHint()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

void powerAndAverage(const char* name)
{
    power(name, nRow, nCol, period, invTimeBandWidth);
    average(name, nRow, nCol);
}

void powerThenRemove(const char* name)
{
    power(name, nRow, nCol, period, invTimeBandWidth);
    removeFile(name);
}

void averageThenRemove(const char* name)
{
    average(name, nRow, nCol);
    removeFile(name);
}

// The loop shared by the processing workers. The flag is read before the
// queue is looked at, so a pass that starts with the flag clear sees every
// name acquisition appended, and the worker returns only after that pass.
void followQueue(void (*stepsForOneFile)(const char*))
{
    QueueElement* cursor = firstRawDataQueue;
    bool acquiring = true;
    while (acquiring) {
        acquiring = rawDataWriteFlag.load(std::memory_order_acquire);
        bool found = false;
        for (QueueElement* next = queueGetNextE(cursor); next != nullptr; next = queueGetNextE(cursor)) {
            cursor = next;
            stepsForOneFile(queueGetTabChar(cursor));
            found = true;
        }
        if (queueWalkedHook != nullptr) {
            queueWalkedHook();
        }
        if (!found) {
            spinHint();
        }
    }
}

}  // namespace

void* threadCalculBoth(void* /*unused*/)
{
    followQueue(powerAndAverage);
    return nullptr;
}

void* threadCalculPower(void* /*unused*/)
{
    followQueue(powerThenRemove);
    return nullptr;
}

void* threadCalculAverage(void* /*unused*/)
{
    followQueue(averageThenRemove);
    return nullptr;
}
