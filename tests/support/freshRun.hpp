// The shared state as a fresh process has it, for a run of the pipeline's
// workers inside a test, a fuzz target or a benchmark. Inline, as it uses
// the pipeline's own state, which the support library does not link.
#pragma once

#include "failure.hpp"
#include "queue.hpp"
#include "sharedState.hpp"

namespace testing_support {

// Releases the queue of an earlier run and sets the shared state as
// start-up does.
inline void resetSharedState()
{
    while (firstRawDataQueue != nullptr) {
        firstRawDataQueue = queueNextDelFrst(firstRawDataQueue);
    }
    cptFile = 1;
    cptData = 0;
    pipelineFailed = false;
    initSharedState();
}

}  // namespace testing_support
