// Tests of the helpers beside the pipeline: the stream generator, the chart
// tool and the re-processing of an archive of recordings.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "testSupport.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

std::string stream(const Workspace& ws, const std::string& arguments, RunResult* run = nullptr)
{
    const fs::path out = ws.root / "generated.bin";
    const RunResult result = runIn(ws, std::string(SENSOR_STREAM_BIN) + " " + arguments, ">'" + out.string() + "'");
    if (run != nullptr) {
        *run = result;
    } else {
        EXPECT_EQ(result.status, 0) << arguments << ": " << result.errors;
    }
    return readFile(out);
}

TEST(SensorStream, WritesWholeFramesDeterministically)
{
    Workspace ws;
    const std::string a = stream(ws, "1000");
    EXPECT_EQ(a.size(), 1000U * 26);
    EXPECT_EQ(stream(ws, "1000 --seed 1"), a);  // 1 is the default seed
    EXPECT_NE(stream(ws, "1000 --seed 2"), a);
    EXPECT_EQ(stream(ws, "0"), "");

    const auto frames = decodeStream(a);
    ASSERT_EQ(frames.size(), 1000U);
    for (const Samples& s : frames) {
        EXPECT_EQ(s[3], 100000);  // the flat channel has no noise
    }
    // Without noise channel 1 is a sine starting at 0; with it, it differs.
    const auto clean = decodeStream(stream(ws, "1000 --noise 0"));
    EXPECT_EQ(clean[0][0], 0);
    EXPECT_NE(clean, frames);
    EXPECT_EQ(clean[10][3], 100000);
}

TEST(SensorStream, PutsAMarkerBeforeEveryKthFrame)
{
    Workspace ws;
    const std::string plain = stream(ws, "10");
    const std::string marked = stream(ws, "10 --marker-every 4");
    // Markers before frames 0, 4 and 8.
    EXPECT_EQ(marked, syncMarker + plain.substr(0, 4 * 26) + syncMarker + plain.substr(4 * 26, 4 * 26) + syncMarker +
                          plain.substr(8 * 26));
    EXPECT_EQ(decodeStream(marked), decodeStream(plain));
}

TEST(SensorStream, RejectsBadArgumentsAndExplainsItself)
{
    Workspace ws;
    struct Case {
        const char* arguments;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"--help", 0, "usage: sensor-stream FRAMES"},
        {"", 2, "missing the number of frames"},
        {"ten", 2, "unexpected argument: ten"},
        {"10 --marker-every 0", 2, "--marker-every takes 1 or more"},
        {"10 --rate 0", 2, "--rate takes frames per second above 0"},
        {"10 --noise 2000000", 2, "--noise takes 0 to 1000000"},
        {"10 --seed", 2, "missing value after --seed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        RunResult run;
        const std::string out = stream(ws, c.arguments, &run);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE((c.status == 0 ? out : run.errors).find(c.says), std::string::npos) << out << run.errors;
    }
}

TEST(SensorStream, RateOptionPacesTheFrames)
{
    // 200 frames at 2,000 per second cannot take less than 199 / 2000 s.
    Workspace ws;
    const auto start = std::chrono::steady_clock::now();
    const std::string paced = stream(ws, "200 --rate 2000");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(99));
    EXPECT_EQ(paced, stream(ws, "200"));
}

TEST(PlotResults, DrawsChartsOrSaysWhatIsMissing)
{
    Workspace ws;
    writeFile(ws.work / "powerData.csv",
              "1.0 , 2.0 , 3.0 , 4.0 , 5.0 , 6.0 , 7.0 , 8.0\n2.0 , 3.0 , 4.0 , 5.0 , 6.0 , 7.0 , 8.0 , 9.0\n");
    writeFile(ws.work / "averageData.csv", "-1.5 , 0 , 1 , 2 , 3 , 4 , 5 , 6\n1.5 , 0 , 1 , 2 , 3 , 4 , 5 , 6\n");
    const std::string tool = PLOT_RESULTS_TOOL;

    const RunResult missing = runIn(ws, "env GNUPLOT=/nonexistent/gnuplot " + tool + " . charts", "");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.errors.find("gnuplot is not installed; install it with: sudo apt-get install gnuplot-nox"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(ws.work / "charts" / "power.png"));

    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "gnuplot is not installed here";
    }
    const RunResult drawn = runIn(ws, tool + " . charts", ">/dev/null");
    EXPECT_EQ(drawn.status, 0) << drawn.errors;
    for (const char* chart : {"power.png", "average.png"}) {
        const std::string png = readFile(ws.work / "charts" / chart);
        ASSERT_GT(png.size(), 1000U) << chart;
        EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << chart;
    }

    fs::remove(ws.work / "averageData.csv");
    const RunResult empty = runIn(ws, tool + " .", "");
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.errors.find("no results to plot: ./averageData.csv is missing or empty"), std::string::npos);
}

TEST(ProcessRecording, ArchiveOfThreeRecordingsInParallel)
{
    if (std::system("command -v parallel >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
    }
    Workspace ws;
    const std::vector<std::pair<std::string, int>> recordings = {{"a", 1000}, {"b", 1250}, {"c", 1700}};
    std::string list;
    for (const auto& [name, frames] : recordings) {
        const fs::path path = ws.root / (name + ".bin");
        writeFile(path, testStream(frames));
        list += " '" + path.string() + "'";
    }
    const fs::path archive = ws.root / "archive";
    const std::string command = std::string("env SENSOR_PIPELINE=") + SENSOR_PIPELINE_BIN +
                                " SENSOR_EXPORT=" + SENSOR_EXPORT_BIN + " parallel --will-cite " +
                                PROCESS_RECORDING_TOOL + " {} '" + archive.string() + "' :::" + list;
    const RunResult run = runIn(ws, command, "");
    EXPECT_EQ(run.status, 0) << run.errors;
    for (const auto& [name, frames] : recordings) {
        SCOPED_TRACE(name);
        const fs::path workspace = archive / name;
        EXPECT_EQ(readFile(workspace / "work" / "powerData.csv"), expectedResultLines(testFrames(frames), true));
        EXPECT_EQ(lineCount(workspace / "RawDataFiles" / ("RawData" + std::to_string(frames / 500 + 1) + ".csv")),
                  static_cast<size_t>(frames % 500));
        const std::string bdf = readFile(workspace / (name + ".bdf"));
        ASSERT_GT(bdf.size(), 256U);
        // The header counts the one-second records: 250 samples each.
        EXPECT_EQ(std::stol(bdf.substr(236, 8)), (frames + 249) / 250);
    }
    // A second run leaves the workspaces alone and says so.
    const RunResult again = runIn(ws, command, "");
    EXPECT_EQ(again.status, 3);
    EXPECT_NE(again.errors.find("exists; remove it to process"), std::string::npos) << again.errors;
}

}  // namespace
