// Many runs of both workers in one process, with the processing worker
// started before acquisition, together with it, or after it ended: every
// finished file must be processed exactly once and in order, the unfinished
// one never. Meant to run under ThreadSanitizer too.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "failure.hpp"
#include "runFixtures.hpp"
#include "testSupport.hpp"

namespace {

using namespace testing_support;

class Stress : public InWorkspace {};

TEST_F(Stress, EveryFinishedFileProcessedOnceInOrder)
{
    std::mt19937 random(2026);
    for (int run = 0; run < 36; ++run) {
        const int frames = run < 3 ? run * 1500 : static_cast<int>(random() % 3001);
        SCOPED_TRACE("run " + std::to_string(run) + ": " + std::to_string(frames) + " frames, start " +
                     std::to_string(run % 3));
        runBothWorkers(ws, frames, static_cast<WorkerStart>(run % 3));

        const auto all = testFrames(frames);
        EXPECT_EQ(readFile("powerData.csv"), expectedResultLines(all, true));
        EXPECT_EQ(readFile("averageData.csv"), expectedResultLines(all, false));
        EXPECT_FALSE(pipelineFailed.load());
    }
}

}  // namespace
