#include "sharedState.hpp"

#include "settings.hpp"

// cptData changes on every frame, and the processing worker reads the flag
// on every pass of its loop: on one cache line, each store of the counter
// would take the line from the reader's core and stall on getting it back,
// which slowed a replay by half in some runs. Each starts a line of its own,
// as does what the processing worker reads beside the flag
// (queueWalkedHook).
int32_t cptFile = 1;
alignas(64) int32_t cptData = 0;
alignas(64) std::atomic<bool> rawDataWriteFlag{false};
QueueElement* firstRawDataQueue = nullptr;

static_assert(std::atomic<bool>::is_always_lock_free,
              "the workers share the flag without a lock; an atomic built on a lock would hide one");

void initSharedState()
{
    rawDataWriteFlag.store(true, std::memory_order_release);
    deriveChannelSelection();
    firstRawDataQueue = queueCreateEmpty();
}
