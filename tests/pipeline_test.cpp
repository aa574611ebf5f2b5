// End-to-end tests of the sensor-pipeline program: real byte streams in, the
// files it leaves checked byte for byte against values computed here.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "testSupport.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

int64_t nowMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string rowSamples(const Samples& s)
{
    std::string text;
    for (int32_t v : s) {
        text += "," + std::to_string(v);
    }
    return text + "\n";
}

constexpr int64_t anyTime = -1;

// Checks that raw data file `number` holds exactly the rows of frames
// first .. first + count - 1, stamped between `from` and `to` (milliseconds
// since the epoch) unless `from` is anyTime.
void expectRawFile(const Workspace& ws, int number, int first, int count, int64_t from = anyTime, int64_t to = 0)
{
    SCOPED_TRACE("RawData" + std::to_string(number) + ".csv");
    const std::string content = readFile(ws.rawFile(number));
    size_t pos = 0;
    for (int i = first; i < first + count; ++i) {
        const size_t comma = content.find(',', pos);
        ASSERT_NE(comma, std::string::npos) << "row " << i - first;
        const int64_t stamp = std::stoll(content.substr(pos, comma - pos));
        if (from != anyTime) {
            EXPECT_GE(stamp, static_cast<int32_t>(static_cast<uint32_t>(from)));
            EXPECT_LE(stamp, static_cast<int32_t>(static_cast<uint32_t>(to)));
        }
        const std::string expected = rowSamples(testSamples(i));
        ASSERT_EQ(content.compare(comma, expected.size(), expected), 0) << "row " << i - first;
        pos = comma + expected.size();
    }
    EXPECT_EQ(pos, content.size()) << "bytes after the last row";
}

std::string expectedLines(int files, bool powerLines)
{
    std::string text;
    for (int f = 0; f < files; ++f) {
        std::vector<Samples> block;
        for (int r = 0; r < 500; ++r) {
            block.push_back(testSamples(f * 500 + r));
        }
        text += resultLine(powerLines ? expectedPower(block) : expectedAverage(block));
    }
    return text;
}

TEST(Pipeline, RotatesEveryFiveHundredRowsAndProcessesFinishedFiles)
{
    struct Case {
        int frames;
        std::string extra;
    };
    const Case cases[] = {{0, ""}, {1, ""}, {499, std::string(10, '\x7F')}, {500, ""}, {1000, ""},
                          {1200, ""}, {1500, ""}, {1501, std::string(25, '\0')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames + " + std::to_string(c.extra.size()) + " bytes");
        Workspace ws;
        const int64_t from = nowMillis();
        const RunResult run = runPipeline(ws, testStream(c.frames) + c.extra);
        const int64_t to = nowMillis();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.errors, "");
        const int finished = c.frames / 500;
        for (int f = 1; f <= finished + 1; ++f) {
            const int rows = f <= finished ? 500 : c.frames % 500;
            expectRawFile(ws, f, (f - 1) * 500, rows, from, to);
        }
        EXPECT_FALSE(fs::exists(ws.rawFile(finished + 2)));
        EXPECT_EQ(fs::exists(ws.work / "powerData.csv"), finished > 0);
        EXPECT_EQ(fs::exists(ws.work / "averageData.csv"), finished > 0);
        EXPECT_EQ(readFile(ws.work / "powerData.csv"), expectedLines(finished, true));
        EXPECT_EQ(readFile(ws.work / "averageData.csv"), expectedLines(finished, false));
    }
}

TEST(Pipeline, MarkersAndArgumentsChangeNoValue)
{
    Workspace ws;
    std::string stream;
    for (int i = 0; i < 1000; ++i) {
        if (i % 7 == 3) {
            stream += syncMarker;
        }
        stream += encodeFrame(testSamples(i), '#');
    }
    const fs::path input = ws.root / "marked.bin";
    writeFile(input, stream);
    const RunResult run = runIn(ws, std::string(SENSOR_PIPELINE_BIN) + " --help -x 3", "<'" + input.string() + "'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    expectRawFile(ws, 1, 0, 500);
    expectRawFile(ws, 2, 500, 500);
    EXPECT_EQ(readFile(ws.work / "powerData.csv"), expectedLines(2, true));
    EXPECT_EQ(readFile(ws.work / "averageData.csv"), expectedLines(2, false));
}

TEST(Pipeline, ResultFilesAreAppendedAcrossRuns)
{
    Workspace ws;
    ASSERT_EQ(runPipeline(ws, testStream(500)).status, 0);
    ASSERT_EQ(runPipeline(ws, testStream(500)).status, 0);
    EXPECT_EQ(readFile(ws.work / "powerData.csv"), expectedLines(1, true) + expectedLines(1, true));
    expectRawFile(ws, 1, 0, 500);  // emptied and written again
}

TEST(Pipeline, MarkerCutShortLeavesOnlyWholeRows)
{
    for (const size_t tail : {0, 1, 17}) {
        SCOPED_TRACE(tail);
        Workspace ws;
        const RunResult run = runPipeline(ws, testStream(3) + syncMarker + std::string(8 + tail, '\x42'));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.errors, "Erreur lecture apr\xc3\xa8s ###...#");
        expectRawFile(ws, 1, 0, 3);
    }
}

TEST(Pipeline, RawDataFileThatCannotBeCreatedEndsAcquisition)
{
    {
        SCOPED_TRACE("no RawDataFiles directory");
        Workspace ws;
        fs::remove(ws.raw);
        const RunResult run = runPipeline(ws, testStream(600));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors,
                  "sensor-pipeline: cannot create ../RawDataFiles/RawData1.csv: No such file or directory\n");
        EXPECT_FALSE(fs::exists(ws.work / "powerData.csv"));
    }
    {
        SCOPED_TRACE("the second file is a directory");
        Workspace ws;
        fs::create_directory(ws.rawFile(2));
        const RunResult run = runPipeline(ws, testStream(1600));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "sensor-pipeline: cannot create ../RawDataFiles/RawData2.csv: Is a directory\n");
        // The file queued before the failure is still processed.
        EXPECT_EQ(readFile(ws.work / "powerData.csv"), expectedLines(1, true));
        EXPECT_EQ(readFile(ws.work / "averageData.csv"), expectedLines(1, false));
        EXPECT_FALSE(fs::exists(ws.rawFile(3)));
    }
}

TEST(Pipeline, RawDataFileOnAFullDiskIsNotQueued)
{
    struct Case {
        int fullFile;
        int frames;
        int processed;
    };
    for (const Case c : {Case{1, 600, 0}, Case{1, 100, 0}, Case{2, 1200, 1}, Case{2, 700, 1}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, file " + std::to_string(c.fullFile) + " full");
        Workspace ws;
        fs::create_symlink("/dev/full", ws.rawFile(c.fullFile));
        const RunResult run = runPipeline(ws, testStream(c.frames));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "sensor-pipeline: cannot write ../RawDataFiles/RawData" + std::to_string(c.fullFile) +
                                  ".csv: No space left on device\n");
        EXPECT_EQ(readFile(ws.work / "powerData.csv"), expectedLines(c.processed, true));
        EXPECT_EQ(readFile(ws.work / "averageData.csv"), expectedLines(c.processed, false));
        EXPECT_FALSE(fs::exists(ws.rawFile(c.fullFile + 1)));
    }
}

TEST(Pipeline, ResultFileThatIsADirectoryIsReportedAndTheOtherGoesOn)
{
    Workspace ws;
    fs::create_directory(ws.work / "averageData.csv");
    const RunResult run = runPipeline(ws, testStream(1500));
    EXPECT_EQ(run.status, 1);
    std::string expected;
    for (int i = 0; i < 3; ++i) {
        expected += "sensor-pipeline: cannot append to averageData.csv: Is a directory\n";
    }
    EXPECT_EQ(run.errors, expected);
    EXPECT_EQ(readFile(ws.work / "powerData.csv"), expectedLines(3, true));
    for (int f = 1; f <= 3; ++f) {
        expectRawFile(ws, f, (f - 1) * 500, 500);  // kept in place
    }
}

}  // namespace
