// The pipeline's settings, the values derived from them, the state the two
// workers share, and the one shape of failure report.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "main.hpp"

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

static_assert(std::atomic<bool>::is_always_lock_free,
              "the workers share the flag without a lock; an atomic built on a lock would hide one");

void reportFailureReason(const char* action, const char* what, const char* reason)
{
    std::fprintf(stderr, "sensor-pipeline: cannot %s %s: %s\n", action, what, reason);
    pipelineFailed.store(true, std::memory_order_relaxed);
}

void reportFailure(const char* action, const char* what, int err)
{
    char reason[256];
    // The GNU strerror_r returns its text, which may not be in `reason`.
    reportFailureReason(action, what, strerror_r(err, reason, sizeof reason));
}

void initSharedState()
{
    rawDataWriteFlag.store(true, std::memory_order_release);
    period = 1.0 / freqEch;
    invTimeBandWidth = 1.0 / (static_cast<double>(nRow) * period);
    firstRawDataQueue = queueCreateEmpty();
}
