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

// Milliseconds of the system clock since its epoch, with the fraction dropped by duration_cast.
// This clock is not monotonic: if it is set back during a run, the later reading can be the
// smaller one.
int64_t nowMillis()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(Pipeline, RotatesEveryFiveHundredRowsAndProcessesFinishedFiles)
{
    struct Case {
        int frames;
        std::string extra;
    };
    // The counts sit on and around the 500-row limit: 499 stays one short of a full file, 500,
    // 1000 and 1500 fill their files exactly, and 1501 leaves one row over. The extra bytes, ten
    // of 0x7F or 25 zeros, follow the last frame and must add neither a row nor a message.
    const Case cases[] = {{0, ""},    {1, ""},    {499, std::string(10, '\x7F')}, {500, ""}, {1000, ""},
                          {1200, ""}, {1500, ""}, {1501, std::string(25, '\0')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames + " + std::to_string(c.extra.size()) + " bytes");
        // Each case needs its own workspace, because the result files are appended to and would
        // carry the lines of the case before.
        Workspace ws;
        // Read directly before and after the run, so that the two times enclose whatever the
        // program does.
        const int64_t from = nowMillis();
        const RunResult run = runPipeline(ws, testStream(c.frames) + c.extra);
        const int64_t to = nowMillis();
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.errors, "");
        expectRunOutput(ws, testFrames(c.frames), from, to);
    }
}

TEST(Pipeline, MarkersChangeNoValue)
{
    Workspace ws;
    std::string stream;
    for (int i = 0; i < 1000; ++i) {
        // True for frames 3, 10, 17 and so on up to 997, which puts 143 markers in the stream. As
        // 500 = 71 * 7 + 3, one of them falls exactly between the last row of the first file and
        // the first row of the second.
        if (i % 7 == 3) {
            stream += syncMarker;
        }
        stream += encodeFrame(testSamples(i), '#');
    }
    const fs::path input = ws.root / "marked.bin";
    writeFile(input, stream);
    // The single quotes keep a path with spaces one word for the shell.
    const RunResult run = runIn(ws, SENSOR_PIPELINE_BIN, "<'" + input.string() + "'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    expectRunOutput(ws, testFrames(1000));
}

TEST(Pipeline, ArgumentsOtherThanHelpAndVersionAreRefusedBeforeAnyFileIsTouched)
{
    // The arguments are read as every other program reads them, in order:
    // what comes first decides.
    const std::string usageLine = "usage: sensor-pipeline < STREAM\n";
    const std::string help = usageLine + "\nReads";
    // Several cases differ only in order or length: "--bogus --version" ends with 2, while
    // "--version --bogus" prints the version and ends with 0. Short options are read letter by
    // letter, so -hx is help before x is looked at and -qz is refused for its q. A shortened --he
    // counts as --help, but the longer --helpful does not. After "--" even --help is a plain
    // argument.
    const struct {
        const char* arguments;
        int status;
        std::string errors;
        std::string output;  // the start of what standard output shows
    } cases[] = {
        {"rec.bin", 2, "sensor-pipeline: unexpected argument 'rec.bin'\n" + usageLine, ""},
        {"--x", 2, "sensor-pipeline: unknown option '--x'\n" + usageLine, ""},
        {"-x 3", 2, "sensor-pipeline: unknown option '-x'\n" + usageLine, ""},
        {"-qz", 2, "sensor-pipeline: unknown option '-q'\n" + usageLine, ""},
        {"--helpful", 2, "sensor-pipeline: unknown option '--helpful'\n" + usageLine, ""},
        {"--help=yes", 2, "sensor-pipeline: option '--help' takes no value\n" + usageLine, ""},
        {"--help=1", 2, "sensor-pipeline: option '--help' takes no value\n" + usageLine, ""},
        {"-", 2, "sensor-pipeline: unexpected argument '-'\n" + usageLine, ""},
        {"''", 2, "sensor-pipeline: unexpected argument ''\n" + usageLine, ""},
        {"-- --help", 2, "sensor-pipeline: unexpected argument '--help'\n" + usageLine, ""},
        {"--bogus --version", 2, "sensor-pipeline: unknown option '--bogus'\n" + usageLine, ""},
        {"-h", 0, "", help},
        {"-hx", 0, "", help},
        {"--he", 0, "", help},
        {"--help rec.bin", 0, "", help},
        {"--help --version", 0, "", help},
        {"--version --help", 0, "", "sensor-pipeline "},
        {"--version --bogus", 0, "", "sensor-pipeline "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        Workspace ws;
        // Planted so that a run that wrongly goes on is noticed: the 600 frames fed below would
        // replace this row and reach a second raw file.
        writeFile(ws.rawFile(1), "1,2,3,4,5,6,7,8,9\n");
        const fs::path input = ws.root / "stream.bin";
        writeFile(input, testStream(600));
        // Kept in the root and not in the working directory, which must still be empty at the end.
        const fs::path out = ws.root / "out.txt";
        const RunResult run = runIn(ws, std::string(SENSOR_PIPELINE_BIN) + " " + c.arguments,
                                    "<'" + input.string() + "' >'" + out.string() + "'");
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.errors, c.errors);
        // Only as many characters as the case gives are compared, so the rest of the help text and
        // the version number may change.
        EXPECT_EQ(readFile(out).substr(0, c.output.size()), c.output);
        EXPECT_EQ(readFile(ws.rawFile(1)), "1,2,3,4,5,6,7,8,9\n");
        EXPECT_FALSE(fs::exists(ws.rawFile(2)));
        EXPECT_TRUE(fs::is_empty(ws.work));
    }
}

TEST(Pipeline, EndOfOptionsRunsAsWithoutArguments)
{
    Workspace ws;
    const fs::path input = ws.root / "stream.bin";
    writeFile(input, testStream(600));
    const RunResult run = runIn(ws, std::string(SENSOR_PIPELINE_BIN) + " --", "<'" + input.string() + "'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "");
    expectRunOutput(ws, testFrames(600));
}

TEST(Pipeline, ResultFilesAreAppendedAcrossRuns)
{
    Workspace ws;
    ASSERT_EQ(runPipeline(ws, testStream(500)).status, 0);
    ASSERT_EQ(runPipeline(ws, testStream(500)).status, 0);
    // The flag picks the result file: true gives the lines of powerData.csv, false those of
    // averageData.csv.
    const std::string line = expectedResultLines(testFrames(500), true);
    EXPECT_EQ(readFile(ws.work / "powerData.csv"), line + line);
    expectRawFile(ws, 1, testFrames(500), 0, 500);  // emptied and written again
}

TEST(Pipeline, MarkerCutShortLeavesOnlyWholeRows)
{
    // The marker is followed by 8, 9 or 25 bytes, each time too few for another row. The cut is
    // reported on standard error, yet the exit status stays 0 and the three rows before it are
    // kept.
    for (const size_t tail : {0, 1, 17}) {
        SCOPED_TRACE(tail);
        Workspace ws;
        const RunResult run = runPipeline(ws, testStream(3) + syncMarker + std::string(8 + tail, '\x42'));
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.errors, markerCutMessage);
        expectRunOutput(ws, testFrames(3));
    }
}

TEST(Pipeline, RawDataFileThatCannotBeCreatedEndsAcquisition)
{
    {
        SCOPED_TRACE("no RawDataFiles directory");
        Workspace ws;
        // fs::remove deletes a directory only while it is empty and throws otherwise, so this must
        // come before any run.
        fs::remove(ws.raw);
        const RunResult run = runPipeline(ws, testStream(600));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors,
                  "sensor-pipeline: cannot create ../RawDataFiles/RawData1.csv: No such file or directory\n"
                  "sensor-pipeline: the raw data files go to ../RawDataFiles beside the working directory; create it "
                  "(mkdir ../RawDataFiles) or start from the working directory of a workspace\n");
        EXPECT_FALSE(fs::exists(ws.work / "powerData.csv"));
    }
    {
        SCOPED_TRACE("the second file is a directory");
        Workspace ws;
        // A directory under this name makes opening the file for writing fail whatever the user's
        // permissions, even for root. The first file is complete by then, as the second starts
        // only with the 501st frame.
        fs::create_directory(ws.rawFile(2));
        const RunResult run = runPipeline(ws, testStream(1600));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "sensor-pipeline: cannot create ../RawDataFiles/RawData2.csv: Is a directory\n");
        // The file queued before the failure is still processed.
        const auto frames = testFrames(1600);
        expectRawFile(ws, 1, frames, 0, 500);
        EXPECT_EQ(readFile(ws.work / "powerData.csv"), expectedResultLines(testFrames(500), true));
        EXPECT_EQ(readFile(ws.work / "averageData.csv"), expectedResultLines(testFrames(500), false));
        // 1600 frames would reach a fourth file, so a missing third one shows that acquisition
        // stops and does not skip the bad number.
        EXPECT_FALSE(fs::exists(ws.rawFile(3)));
    }
}

TEST(Pipeline, RawDataFileOnAFullDiskIsNotQueued)
{
    struct Case {
        int fullFile;
        int frames;
    };
    // For each of the two files, the stream either goes on past its 500 rows (600 and 1200 frames)
    // or ends inside it (100 and 700), so the error must be noticed in both situations.
    for (const Case c : {Case{1, 600}, Case{1, 100}, Case{2, 1200}, Case{2, 700}}) {
        SCOPED_TRACE(std::to_string(c.frames) + " frames, file " + std::to_string(c.fullFile) + " full");
        Workspace ws;
        // /dev/full can be opened, but writing to it fails with "No space left on device". The
        // failure therefore comes after the file was created, and buffered data may show it only
        // when flushed.
        fs::create_symlink("/dev/full", ws.rawFile(c.fullFile));
        const RunResult run = runPipeline(ws, testStream(c.frames));
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "sensor-pipeline: cannot write ../RawDataFiles/RawData" + std::to_string(c.fullFile) +
                                  ".csv: No space left on device\n");
        // Only the files before the full one count: none for file 1, the first 500 frames for file
        // 2.
        const auto processed = testFrames((c.fullFile - 1) * 500);
        EXPECT_EQ(readFile(ws.work / "powerData.csv"), expectedResultLines(processed, true));
        EXPECT_EQ(readFile(ws.work / "averageData.csv"), expectedResultLines(processed, false));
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
    // 1500 frames make three raw files, and each must give its own message, in order: one failed
    // append does not end the processing.
    for (int f = 1; f <= 3; ++f) {
        expected += "sensor-pipeline: cannot append to averageData.csv the line of ../RawDataFiles/RawData" +
                    std::to_string(f) + ".csv: Is a directory\n";
    }
    EXPECT_EQ(run.errors, expected);
    const auto frames = testFrames(1500);
    EXPECT_EQ(readFile(ws.work / "powerData.csv"), expectedResultLines(frames, true));
    for (int f = 1; f <= 3; ++f) {
        expectRawFile(ws, f, frames, static_cast<size_t>(f - 1) * 500, 500);  // kept in place
    }
}

}  // namespace
