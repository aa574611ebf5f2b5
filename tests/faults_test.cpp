// Fault tests of the sensor-pipeline program: cut and garbage streams, closed
// standard streams, and file-system failures. Every case checks the exit
// status, what standard error says, and that every file written is whole.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "testSupport.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Runs the pipeline on `bytes` and checks that it ends normally, says only
// where it realigned and what a marker cut short must say, and writes
// exactly the frames the bytes carry.
void expectReadAsDecoded(const std::string& bytes)
{
    bool markerCut = false;
    std::vector<size_t> realignedAt;
    const auto frames = decodeStream(bytes, &markerCut, &realignedAt);
    Workspace ws;
    const RunResult run = runPipeline(ws, bytes);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, realignmentMessages(realignedAt) + (markerCut ? markerCutMessage : ""));
    expectRunOutput(ws, frames);
}

TEST(Faults, StreamCutAtEveryLengthAroundAMarker)
{
    const std::string full = testStream(1) + syncMarker + testStream(2, 1);  // 96 bytes
    for (size_t length = 0; length <= full.size(); ++length) {
        SCOPED_TRACE(length);
        expectReadAsDecoded(full.substr(0, length));
    }
}

TEST(Faults, GarbageStreams)
{
    for (const unsigned seed : {1U, 2U, 3U, 4U, 5U}) {
        std::mt19937 random(seed);
        for (const size_t length : {size_t{7}, size_t{4000}, size_t{13013}, size_t{26000 + seed * 1111}}) {
            SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(length) + " bytes");
            std::string bytes;
            while (bytes.size() < length) {
                // Markers now and then, at unit starts or anywhere.
                if (random() % 40 == 0) {
                    bytes += syncMarker;
                } else {
                    bytes += static_cast<char>(random() % 256);
                }
            }
            bytes.resize(length);
            expectReadAsDecoded(bytes);
        }
    }
}

// A board's stream: a sync marker before every 250th frame, from frame 0.
std::string markedStream(int count)
{
    std::string bytes;
    for (int i = 0; i < count; ++i) {
        if (i % 250 == 0) {
            bytes += syncMarker;
        }
        bytes += encodeFrame(testSamples(i));
    }
    return bytes;
}

// The rows of the raw data files 1 to `files`, in order.
std::vector<std::string> rowsOfFiles(const Workspace& ws, int files)
{
    std::vector<std::string> rows;
    for (int f = 1; f <= files; ++f) {
        for (std::string& row : splitLines(readFile(ws.rawFile(f)))) {
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// Checks that rows[at ...] carry testSamples(first ...), `count` of them.
void expectSamplesFrom(const std::vector<std::string>& rows, size_t at, int first, int count)
{
    ASSERT_GE(rows.size(), at + static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        auto fields = splitFields(rows[at + static_cast<size_t>(i)]);
        fields.erase(fields.begin());
        std::vector<std::string> expected;
        for (int32_t v : testSamples(first + i)) {
            expected.push_back(std::to_string(v));
        }
        ASSERT_EQ(fields, expected) << "row " << at + static_cast<size_t>(i) << ", frame " << first + i;
    }
}

TEST(Faults, StreamJoinedMidFrameRealignsAtTheNextMarker)
{
    // The first `cut` bytes missed: the rows before the marker of frame 250
    // are garbage, and every row from it on is exact. Cutting the whole
    // first marker (18 bytes) leaves an aligned stream.
    const std::string full = markedStream(1000);
    for (size_t cut = 1; cut <= 25; ++cut) {
        SCOPED_TRACE(cut);
        Workspace ws;
        const RunResult run = runPipeline(ws, full.substr(cut));
        EXPECT_EQ(run.status, 0);
        const size_t garbage = cut < 18 ? 250 : cut == 18 ? 0 : 249;
        const auto rows = rowsOfFiles(ws, 2);
        ASSERT_EQ(rows.size(), garbage + (cut == 18 ? 1000 : 750));
        expectSamplesFrom(rows, garbage, cut == 18 ? 0 : 250, cut == 18 ? 1000 : 750);
        EXPECT_EQ(run.errors, cut == 18 ? ""
                                        : "sensor-pipeline: realigned on a sync marker at row " +
                                              std::to_string(garbage + 1) + " of ../RawDataFiles/RawData1.csv\n");
        EXPECT_EQ(lineCount(ws.work / "powerData.csv"), rows.size() / 500);
    }
}

TEST(Faults, BytesLostTwiceInMidStream)
{
    // 5 bytes lost in frame 100 and 3 in frame 800: realigned at the
    // markers of frames 250 and 1000, one line for each file.
    std::string bytes = markedStream(1500);
    const auto offsetOf = [](int frame) { return static_cast<size_t>(frame) * 26 + (frame / 250 + 1) * 18; };
    bytes.erase(offsetOf(800) + 4, 3);
    bytes.erase(offsetOf(100) + 4, 5);
    Workspace ws;
    const RunResult run = runPipeline(ws, bytes);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors,
              "sensor-pipeline: realigned on a sync marker at row 250 of ../RawDataFiles/RawData1.csv\n"
              "sensor-pipeline: realigned on a sync marker at row 499 of ../RawDataFiles/RawData2.csv\n");
    const auto rows = rowsOfFiles(ws, 3);
    ASSERT_EQ(rows.size(), 1498U);
    expectSamplesFrom(rows, 0, 0, 100);
    expectSamplesFrom(rows, 249, 250, 550);
    expectSamplesFrom(rows, 998, 1000, 500);
}

TEST(Faults, FifoAtAFinishedFileIsRefusedWithoutBlocking)
{
    Workspace ws;
    ASSERT_EQ(mkfifo(ws.rawFile(2).c_str(), 0644), 0);
    const RunResult run = runPipeline(ws, testStream(1500));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "sensor-pipeline: cannot load ../RawDataFiles/RawData2.csv: not a regular file\n");
    const auto frames = testFrames(1500);
    std::vector<Samples> processed(frames.begin(), frames.begin() + 500);
    processed.insert(processed.end(), frames.begin() + 1000, frames.end());
    EXPECT_EQ(readFile(ws.work / "powerData.csv"), expectedResultLines(processed, true));
    EXPECT_EQ(readFile(ws.work / "averageData.csv"), expectedResultLines(processed, false));
}

TEST(Faults, FileSizeLimitLeavesWholeRowsAndIsReported)
{
    // 20 KiB a file: the first raw data file is cut back to whole rows.
    Workspace ws;
    const fs::path input = ws.root / "stream.bin";
    writeFile(input, testStream(1500));
    const RunResult run = runIn(ws, "/usr/bin/prlimit --fsize=20480 " SENSOR_PIPELINE_BIN, "<'" + input.string() + "'");
    ASSERT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "sensor-pipeline: cannot write ../RawDataFiles/RawData1.csv: File too large\n");
    const size_t kept = lineCount(ws.rawFile(1));
    EXPECT_GT(kept, 0U);
    EXPECT_LT(kept, 500U);
    expectRawFile(ws, 1, testFrames(1500), 0, kept);
    EXPECT_FALSE(fs::exists(ws.rawFile(2)));
    EXPECT_FALSE(fs::exists(ws.work / "powerData.csv"));
}

TEST(Faults, RawDataFilesFollowTheUmask)
{
    Workspace ws;
    const mode_t saved = umask(022);
    const RunResult run = runPipeline(ws, testStream(10));
    umask(saved);
    EXPECT_EQ(run.status, 0);
    struct stat st {};
    ASSERT_EQ(stat(ws.rawFile(1).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644U);
}

TEST(Faults, ClosedStandardInputIsAnEmptyStream)
{
    Workspace ws;
    const RunResult run = runIn(ws, SENSOR_PIPELINE_BIN, "<&-");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    expectRunOutput(ws, {});
}

TEST(Faults, ClosedStandardErrorNeverWritesIntoDataFiles)
{
    // The failure reports come while raw data files are open.
    Workspace ws;
    fs::create_directory(ws.work / "averageData.csv");
    const fs::path input = ws.root / "stream.bin";
    writeFile(input, testStream(2200));
    const RunResult run = runIn(ws, SENSOR_PIPELINE_BIN, "<'" + input.string() + "' 2>&-");
    EXPECT_EQ(run.status, 1);
    const auto frames = testFrames(2200);
    for (int f = 1; f <= 5; ++f) {
        expectRawFile(ws, f, frames, static_cast<size_t>(f - 1) * 500, f <= 4 ? 500 : 200);
    }
    EXPECT_EQ(readFile(ws.work / "powerData.csv"), expectedResultLines(frames, true));
}

TEST(Faults, ClosedStandardErrorAndACutMarker)
{
    // The message for the cut marker goes nowhere, and nothing else moves.
    Workspace ws;
    const fs::path input = ws.root / "stream.bin";
    writeFile(input, testStream(3) + syncMarker + std::string(5, '\x01'));
    const RunResult run = runIn(ws, SENSOR_PIPELINE_BIN, "<'" + input.string() + "' 2>&-");
    EXPECT_EQ(run.status, 0);
    expectRunOutput(ws, testFrames(3));
    EXPECT_TRUE(fs::is_empty(ws.work));
    // RawData1.csv and the run's mark.
    EXPECT_EQ(std::distance(fs::directory_iterator(ws.raw), fs::directory_iterator{}), 2);
}

TEST(Faults, RawDataFilesIsAFile)
{
    Workspace ws;
    fs::remove(ws.raw);
    writeFile(ws.raw, "not a directory\n");
    const RunResult run = runPipeline(ws, testStream(700));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "sensor-pipeline: cannot create ../RawDataFiles/RawData1.csv: Not a directory\n");
    EXPECT_EQ(readFile(ws.raw), "not a directory\n");
    EXPECT_FALSE(fs::exists(ws.work / "powerData.csv"));
}

// Makes a directory unwritable for the length of a test: made immutable when
// the tests run as root, whom permissions do not stop, else mode 0555.
class Unwritable {
public:
    explicit Unwritable(fs::path dir) : dir_(std::move(dir))
    {
        if (geteuid() == 0) {
            made_ = std::system(("chattr +i '" + dir_.string() + "' 2>/dev/null").c_str()) == 0;
        } else {
            made_ = chmod(dir_.c_str(), 0555) == 0;
        }
        // What creating a file there now fails with.
        FILE* probe = std::fopen((dir_ / "probe").c_str(), "w");
        if (probe != nullptr) {
            std::fclose(probe);
            fs::remove(dir_ / "probe");
            made_ = false;
        } else {
            reason_ = std::strerror(errno);
        }
    }
    ~Unwritable()
    {
        if (geteuid() == 0) {
            std::system(("chattr -i '" + dir_.string() + "' 2>/dev/null").c_str());
        } else {
            chmod(dir_.c_str(), 0755);
        }
    }
    Unwritable(const Unwritable&) = delete;
    Unwritable& operator=(const Unwritable&) = delete;

    bool made() const { return made_; }
    const std::string& reason() const { return reason_; }

private:
    fs::path dir_;
    bool made_ = false;
    std::string reason_;
};

TEST(Faults, UnwritableRawDataFiles)
{
    Workspace ws;
    const Unwritable readOnly(ws.raw);
    if (!readOnly.made()) {
        GTEST_SKIP() << "this file system cannot make a directory unwritable";
    }
    const RunResult run = runPipeline(ws, testStream(700));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "sensor-pipeline: cannot create ../RawDataFiles/RawData1.csv: " + readOnly.reason() + "\n");
    EXPECT_TRUE(fs::is_empty(ws.raw));
    EXPECT_FALSE(fs::exists(ws.work / "powerData.csv"));
}

TEST(Faults, UnwritableWorkingDirectory)
{
    Workspace ws;
    const Unwritable readOnly(ws.work);
    if (!readOnly.made()) {
        GTEST_SKIP() << "this file system cannot make a directory unwritable";
    }
    const RunResult run = runPipeline(ws, testStream(1000));
    EXPECT_EQ(run.status, 1);
    std::string expected;
    for (const char* raw : {"../RawDataFiles/RawData1.csv", "../RawDataFiles/RawData2.csv"}) {
        expected += "sensor-pipeline: cannot append to powerData.csv the line of " + std::string(raw) + ": " +
                    readOnly.reason() + "\n";
        expected += "sensor-pipeline: cannot append to averageData.csv the line of " + std::string(raw) + ": " +
                    readOnly.reason() + "\n";
    }
    EXPECT_EQ(run.errors, expected);
    const auto frames = testFrames(1000);
    expectRawFile(ws, 1, frames, 0, 500);
    expectRawFile(ws, 2, frames, 500, 500);
}

}  // namespace
