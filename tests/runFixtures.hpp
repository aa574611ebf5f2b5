// Puts the pipeline's shared state back to its start-up values, so that each
// unit test starts as a fresh run would.
#pragma once

#include <pthread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>

#include "freshRun.hpp"
#include "processingWorkers.hpp"
#include "settings.hpp"
#include "simulateFlux.hpp"
#include "testSupport.hpp"

namespace testing_support {

// A fixture in a workspace that puts the channel selection back as it was
// after each test, whatever the test changed and however it ended.
class RestoresSettings : public InWorkspace {
protected:
    void SetUp() override
    {
        InWorkspace::SetUp();
        std::copy(std::begin(selectionCaptors), std::end(selectionCaptors), std::begin(savedSelection));
        savedSize = sizeSelectionArray;
        resetSharedState();
    }
    void TearDown() override
    {
        std::copy(std::begin(savedSelection), std::end(savedSelection), std::begin(selectionCaptors));
        sizeSelectionArray = savedSize;
        deriveChannelSelection();
        InWorkspace::TearDown();
    }

private:
    int32_t savedSelection[8] = {};
    int32_t savedSize = 0;
};

// When the processing worker starts: before acquisition, right after it (as
// main starts them), or once acquisition has ended.
enum class WorkerStart { processingFirst, acquisitionFirst, processingAfterEnd };

// A fresh run of both workers in this process on `frames` frames of
// testStream, with no result files beforehand; returns when both are done.
inline void runBothWorkers(const Workspace& ws, int frames, WorkerStart start)
{
    resetSharedState();
    std::filesystem::remove("powerData.csv");
    std::filesystem::remove("averageData.csv");
    feedStdin(ws, testStream(frames));
    pthread_t acquisition{};
    pthread_t processing{};
    if (start == WorkerStart::processingFirst) {
        ASSERT_EQ(pthread_create(&processing, nullptr, threadCalculBoth, nullptr), 0);
        ASSERT_EQ(pthread_create(&acquisition, nullptr, threadSimulateFlux, nullptr), 0);
    } else {
        ASSERT_EQ(pthread_create(&acquisition, nullptr, threadSimulateFlux, nullptr), 0);
        if (start == WorkerStart::processingAfterEnd) {
            pthread_join(acquisition, nullptr);
        }
        ASSERT_EQ(pthread_create(&processing, nullptr, threadCalculBoth, nullptr), 0);
    }
    if (start != WorkerStart::processingAfterEnd) {
        pthread_join(acquisition, nullptr);
    }
    pthread_join(processing, nullptr);
}

}  // namespace testing_support
