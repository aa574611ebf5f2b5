/*
 * Runs the power, average and combined workers over raw data files and compares their result files
 * with values computed from the test frames. Names reach a worker through firstRawDataQueue,
 * filled either by the acquisition from a stream on standard input or by the test itself. While
 * rawDataWriteFlag is set more files may come and a worker keeps making passes, so a test that
 * calls one directly has to see that the flag gets cleared. Queue, flags and hooks are shared by
 * the whole process: the fixture resets the state before each test, and a test that replaces a
 * hook puts it back.
 */
#include <pthread.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "failure.hpp"
#include "processingWorkers.hpp"
#include "runFixtures.hpp"
#include "sharedState.hpp"
#include "simulateFlux.hpp"
#include "testSupport.hpp"
#include "wallClock.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

class Workers : public InWorkspace {
protected:
    void SetUp() override
    {
        InWorkspace::SetUp();
        // The test with the late file relies on the flag being set after this, since it only ever
        // clears it.
        resetSharedState();
    }

    // The expected result files for the first `files` blocks of testStream.
    static std::pair<std::string, std::string> expectedResults(int files)
    {
        std::string powerLines;
        std::string averageLines;
        for (int f = 0; f < files; ++f) {
            std::vector<Samples> block;
            for (int r = 0; r < 500; ++r) {
                // Row r of block f is frame f * 500 + r of the stream, so row 2 of the second
                // block is frame 502.
                block.push_back(testSamples(f * 500 + r));
            }
            powerLines += resultLine(expectedPower(block));
            averageLines += resultLine(expectedAverage(block));
        }
        return {powerLines, averageLines};
    }

    // A raw data file of `rows` rows with non-zero timestamps, and its name
    // appended to the queue.
    void queueFile(const std::string& name, int rows)
    {
        std::string content;
        for (int r = 0; r < rows; ++r) {
            // Each row has a timestamp and eight channels, and the timestamps count from 1. Fewer
            // than 500 rows make a file that the workers reject.
            content += std::to_string(r + 1) + ",1,2,3,4,5,6,7,8\n";
        }
        writeFile(name, content);
        queueAddLastQ(firstRawDataQueue, name.c_str(), static_cast<int32_t>(name.size()));
    }
};

TEST_F(Workers, BothWorkersConcurrentlyProcessEveryFinishedFileInOrder)
{
    // 1500 frames give three full files, 1200 give two and an unfinished one of 200 rows, and 0
    // give none. The runs share a workspace, so results of the run before must not survive.
    for (const int frames : {1500, 1200, 0}) {
        SCOPED_TRACE(frames);
        runBothWorkers(ws, frames, WorkerStart::acquisitionFirst);

        const auto [powerLines, averageLines] = expectedResults(frames / 500);
        EXPECT_EQ(readFile("powerData.csv"), powerLines);
        EXPECT_EQ(readFile("averageData.csv"), averageLines);
        // Checked apart from the contents, because an empty string does not tell a missing result
        // file from an empty one.
        EXPECT_EQ(fs::exists("powerData.csv"), frames >= 500);
        // One more than the full files: the next file is opened as soon as one is full, so 1500
        // frames leave four.
        for (int f = 1; f <= frames / 500 + 1; ++f) {
            EXPECT_TRUE(fs::exists(ws.rawFile(f))) << f;  // every raw data file stays
        }
        EXPECT_FALSE(pipelineFailed.load());
    }
}

TEST_F(Workers, AcquisitionEndingBeforeTheFirstPassLosesNothing)
{
    feedStdin(ws, testStream(1500));
    threadSimulateFlux(nullptr);  // the flag is clear before the worker starts
    // Stops the test here, because with the flag still set the worker called below would wait for
    // more files.
    ASSERT_FALSE(rawDataWriteFlag.load());
    threadCalculBoth(nullptr);
    const auto [powerLines, averageLines] = expectedResults(3);
    EXPECT_EQ(readFile("powerData.csv"), powerLines);
    EXPECT_EQ(readFile("averageData.csv"), averageLines);
}

TEST_F(Workers, RemovingWorkersDeleteEveryProcessedFileRejectedOnesToo)
{
    struct Case {
        const char* what;
        void* (*worker)(void*);
        const char* resultFile;
        const char* otherFile;
    };
    const Case cases[] = {
        {"power", threadCalculPower, "powerData.csv", "averageData.csv"},
        {"average", threadCalculAverage, "averageData.csv", "powerData.csv"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The first worker leaves its queue and flag behind, so the second case needs a fresh
        // state to process its own three files.
        resetSharedState();
        fs::remove("powerData.csv");
        fs::remove("averageData.csv");
        queueFile("a.csv", 500);
        queueFile("rejected.csv", 499);
        queueFile("b.csv", 500);
        // This name is never appended to the queue, so no worker may touch the file.
        writeFile("unfinished.csv", "1,2\n");
        rawDataWriteFlag = false;
        c.worker(nullptr);
        EXPECT_FALSE(fs::exists("a.csv"));
        EXPECT_FALSE(fs::exists("rejected.csv"));
        EXPECT_FALSE(fs::exists("b.csv"));
        EXPECT_TRUE(fs::exists("unfinished.csv"));
        // Two lines for three queued files: the one with 499 rows is deleted but adds no result.
        EXPECT_EQ(splitLines(readFile(c.resultFile)).size(), 2U);
        EXPECT_FALSE(fs::exists(c.otherFile));
    }
}

TEST_F(Workers, FinishedFileThatCannotBeLoadedIsReportedOnce)
{
    // Removed before its turn, cut short, cut inside its last row, a
    // directory: each is named once, for its two loads, and the run fails.
    queueFile("a.csv", 500);
    queueFile("removed.csv", 500);
    fs::remove("removed.csv");
    queueFile("short.csv", 300);
    queueFile("cut.csv", 500);
    // The last three bytes are ",8" and the newline, so row 500 is left with eight fields instead
    // of nine.
    fs::resize_file("cut.csv", fs::file_size("cut.csv") - 3);
    fs::create_directory("directory.csv");
    // Appended by hand, as queueFile would write a regular file. 13 is the length of the name.
    queueAddLastQ(firstRawDataQueue, "directory.csv", 13);
    queueFile("b.csv", 500);
    rawDataWriteFlag = false;
    testing::internal::CaptureStderr();
    threadCalculBoth(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sensor-pipeline: cannot load removed.csv: No such file or directory\n"
              "sensor-pipeline: cannot load short.csv: incomplete\n"
              "sensor-pipeline: cannot load cut.csv: incomplete\n"
              "sensor-pipeline: cannot load directory.csv: not a regular file\n");
    EXPECT_TRUE(pipelineFailed.load());
    // The files before and after the bad ones still give their lines, so a failed load does not
    // end the worker.
    EXPECT_EQ(splitLines(readFile("powerData.csv")).size(), 2U);
    EXPECT_EQ(splitLines(readFile("averageData.csv")).size(), 2U);
}

// The last append and the clearing of the flag, placed by the seam right
// after a walk of the queue found nothing: the next pass must still see the
// file, because it reads the flag before it walks.
void appendLastAndClear()
{
    // Appends only while the queue is empty, so a walk that did find the name does not add it a
    // second time.
    if (queueGetNextE(firstRawDataQueue) == nullptr) {
        const std::string name = "last.csv";
        queueAddLastQ(firstRawDataQueue, name.c_str(), static_cast<int32_t>(name.size()));
        // Cleared only after the append: a worker that sees the flag clear may take its next walk
        // as the last, and the name has to be there by then.
        rawDataWriteFlag.store(false, std::memory_order_release);
    }
}

TEST_F(Workers, FileQueuedJustBeforeTheFlagClearsIsProcessed)
{
    std::string content;
    for (int r = 0; r < 500; ++r) {
        content += std::to_string(r + 1) + ",1,2,3,4,5,6,7,8\n";
    }
    writeFile("last.csv", content);
    queueWalkedHook = appendLastAndClear;
    threadCalculBoth(nullptr);
    queueWalkedHook = nullptr;
    // Exactly one line, so the file is neither lost nor processed twice.
    EXPECT_EQ(splitLines(readFile("powerData.csv")).size(), 1U);
    EXPECT_EQ(splitLines(readFile("averageData.csv")).size(), 1U);
}

int64_t wrappedClock()
{
    // 1,000 wraps of the 32-bit count: every timestamp reads 0.
    return int64_t{1000} << 32;
}

TEST_F(Workers, BlocksStampedZeroGetTheirLines)
{
    acquisitionClock = wrappedClock;
    runBothWorkers(ws, 1500, WorkerStart::acquisitionFirst);
    // Put back before the checks, so that later tests get the real clock whatever the outcome
    // here.
    acquisitionClock = millis;
    EXPECT_FALSE(pipelineFailed.load());
    // Shows that the replaced clock was really used. The results must still equal those of a
    // normal run, so a timestamp of 0 cannot be taken as the mark of an empty row.
    EXPECT_EQ(splitFields(splitLines(readFile(ws.rawFile(1)))[0])[0], "0");
    const auto [powerLines, averageLines] = expectedResults(3);
    EXPECT_EQ(readFile("powerData.csv"), powerLines);
    EXPECT_EQ(readFile("averageData.csv"), averageLines);
}

}  // namespace
