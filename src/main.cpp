#include "main.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "average.hpp"
#include "power.hpp"
#include "simulateFlux.hpp"

double freqEch = 250.0;
int32_t nRow = 500;
int32_t nCol = 9;
int32_t selectionCaptors[8] = {1, 2, 3, 4, 5, 6, 7, 8};
int32_t sizeSelectionArray = 8;

double period = 0.0;
double invTimeBandWidth = 0.0;

int32_t cptFile = 1;
int32_t cptData = 0;
std::atomic<bool> rawDataWriteFlag{false};
QueueElement* firstRawDataQueue = nullptr;

std::atomic<bool> pipelineFailed{false};

static_assert(sizeof(rawDataWriteFlag) == 1, "the flag is one byte");

void reportFailure(const char* action, const char* what, int err)
{
    char reason[256];
    // The GNU strerror_r returns its text, which may not be in `reason`.
    const char* text = strerror_r(err, reason, sizeof reason);
    std::fprintf(stderr, "sensor-pipeline: cannot %s %s: %s\n", action, what, text);
    pipelineFailed.store(true, std::memory_order_relaxed);
}

void initSharedState()
{
    rawDataWriteFlag.store(true, std::memory_order_release);
    period = 1.0 / freqEch;
    invTimeBandWidth = 1.0 / (static_cast<double>(nRow) * period);
    firstRawDataQueue = queueCreateEmpty();
}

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
    std::remove(name);
}

void averageThenRemove(const char* name)
{
    average(name, nRow, nCol);
    std::remove(name);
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

#ifndef SENSOR_PIPELINE_NO_ENTRY
namespace {

// A standard stream started closed gets /dev/null. Otherwise the first raw
// data file opened would take its descriptor, and messages meant for
// standard error would land among the rows, or the rows would be read back
// as sensor frames.
void openClosedStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = open("/dev/null", O_RDWR);
            if (opened != fd && opened >= 0) {
                close(opened);
            }
        }
    }
}

}  // namespace

// Arguments are accepted and ignored: the settings are compiled in.
int main(int /*argc*/, char** /*argv*/)
{
    openClosedStandardStreams();
    initSharedState();
    pthread_t acquisition{};
    int err = pthread_create(&acquisition, nullptr, threadSimulateFlux, nullptr);
    if (err != 0) {
        reportFailure("start", "the acquisition worker", err);
        return 1;
    }
    pthread_t processing{};
    err = pthread_create(&processing, nullptr, threadCalculBoth, nullptr);
    if (err != 0) {
        // Nothing is lost: this thread follows the queue itself.
        threadCalculBoth(nullptr);
    }
    pthread_join(acquisition, nullptr);
    if (err == 0) {
        pthread_join(processing, nullptr);
    }
    return pipelineFailed.load() ? 1 : 0;
}
#endif
