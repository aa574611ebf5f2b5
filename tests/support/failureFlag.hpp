// The shared failure flag, as the tests of the pipeline's units see it:
// cleared before and after every use, in one place.
#pragma once

#include <functional>

namespace testing_support {

// Runs `action` with the failure flag clear and returns whether the action
// set it. The flag is clear again afterwards, so that no test leaves it set
// for the next.
bool setsFailureFlag(const std::function<void()>& action);

}  // namespace testing_support
