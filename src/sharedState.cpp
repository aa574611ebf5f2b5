#include "sharedState.hpp"

#include "settings.hpp"

int32_t cptFile = 1;
int32_t cptData = 0;
std::atomic<bool> rawDataWriteFlag{false};
QueueElement* firstRawDataQueue = nullptr;

static_assert(std::atomic<bool>::is_always_lock_free,
              "the workers share the flag without a lock; an atomic built on a lock would hide one");

void initSharedState()
{
    rawDataWriteFlag.store(true, std::memory_order_release);
    deriveChannelSelection();
    firstRawDataQueue = queueCreateEmpty();
}
