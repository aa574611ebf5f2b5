// Tests of process-recording, which re-processes and exports one recording
// in a workspace of its own, alone and over GNU parallel.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "testSupport.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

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
                                " SENSOR_EXPORT=" + SENSOR_EXPORT_BIN + " SENSOR_CHECK=" + SENSOR_CHECK_BIN +
                                " parallel --will-cite " + PROCESS_RECORDING_TOOL + " {} '" + archive.string() +
                                "' :::" + list;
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
