/*
 * Runs an action between two clearings of the shared flag, reading it before the second.
 */
#include "failureFlag.hpp"

#include "failure.hpp"

namespace testing_support {

bool setsFailureFlag(const std::function<void()>& action)
{
    pipelineFailed = false;
    action();
    const bool failed = pipelineFailed.load();
    pipelineFailed = false;
    return failed;
}

}  // namespace testing_support
