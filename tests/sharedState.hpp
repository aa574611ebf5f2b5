// Puts the pipeline's shared state back to its start-up values, so that each
// unit test starts as a fresh run would.
#pragma once

#include "main.hpp"

namespace testing_support {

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
