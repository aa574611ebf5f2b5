// Many runs of both workers in one process, with the processing worker
// started before acquisition, together with it, or after it ended: every
// finished file must be processed exactly once and in order, the unfinished
// one never. Meant to run under ThreadSanitizer too.
#include <pthread.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "main.hpp"
#include "sharedState.hpp"
#include "simulateFlux.hpp"
#include "testSupport.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

class Stress : public InWorkspace {};

TEST_F(Stress, EveryFinishedFileProcessedOnceInOrder)
{
    enum class Start { processingFirst, acquisitionFirst, processingAfterEnd };
    std::mt19937 random(2026);
    for (int run = 0; run < 36; ++run) {
        const int frames = run < 3 ? run * 1500 : static_cast<int>(random() % 3001);
        const auto start = static_cast<Start>(run % 3);
        SCOPED_TRACE("run " + std::to_string(run) + ": " + std::to_string(frames) + " frames, start " +
                     std::to_string(run % 3));
        resetSharedState();
        fs::remove("powerData.csv");
        fs::remove("averageData.csv");
        feedStdin(ws, testStream(frames));

        pthread_t acquisition{};
        pthread_t processing{};
        if (start == Start::processingFirst) {
            ASSERT_EQ(pthread_create(&processing, nullptr, threadCalculBoth, nullptr), 0);
            ASSERT_EQ(pthread_create(&acquisition, nullptr, threadSimulateFlux, nullptr), 0);
        } else {
            ASSERT_EQ(pthread_create(&acquisition, nullptr, threadSimulateFlux, nullptr), 0);
            if (start == Start::processingAfterEnd) {
                pthread_join(acquisition, nullptr);
            }
            ASSERT_EQ(pthread_create(&processing, nullptr, threadCalculBoth, nullptr), 0);
        }
        if (start != Start::processingAfterEnd) {
            pthread_join(acquisition, nullptr);
        }
        pthread_join(processing, nullptr);

        const auto all = testFrames(frames);
        EXPECT_EQ(readFile("powerData.csv"), expectedResultLines(all, true));
        EXPECT_EQ(readFile("averageData.csv"), expectedResultLines(all, false));
        EXPECT_FALSE(pipelineFailed.load());
    }
}

}  // namespace
