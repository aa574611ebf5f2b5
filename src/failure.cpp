#include "failure.hpp"

#include <cstdio>
#include <cstring>

std::atomic<bool> pipelineFailed{false};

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
