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
    // The shell returns 0 only if it finds the command; without it the test is skipped, not
    // failed.
    if (std::system("command -v parallel >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "GNU parallel is not installed (Debian package parallel)";
    }
    Workspace ws;
    // The lengths differ in how they divide: 1000 is a multiple of both 500 rows and 250 samples,
    // 1250 only of 250, and 1700 of neither.
    const std::vector<std::pair<std::string, int>> recordings = {{"a", 1000}, {"b", 1250}, {"c", 1700}};
    std::string list;
    for (const auto& [name, frames] : recordings) {
        const fs::path path = ws.root / (name + ".bin");
        writeFile(path, testStream(frames));
        list += " '" + path.string() + "'";
    }
    const fs::path archive = ws.root / "archive";
    // env hands the programs of this build to the tool, and parallel starts one job for each path
    // after ":::", putting it in place of {}. The option --will-cite keeps its citation notice out
    // of the output.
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
        // The last raw file holds the remainder: 1250 frames leave 250 rows in file 3, and 1700
        // leave 200 in file 4. For 1000 nothing is left over, so file 3 must count no rows.
        EXPECT_EQ(lineCount(workspace / "RawDataFiles" / ("RawData" + std::to_string(frames / 500 + 1) + ".csv")),
                  static_cast<size_t>(frames % 500));
        const std::string bdf = readFile(workspace / (name + ".bdf"));
        // Must stop the test here, since substr throws when its start lies beyond the end of a
        // short file.
        ASSERT_GT(bdf.size(), 256U);
        // The header counts the one-second records: 250 samples each.
        EXPECT_EQ(std::stol(bdf.substr(236, 8)), (frames + 249) / 250);
    }
    // A second run leaves the workspaces alone and says so.
    const RunResult again = runIn(ws, command, "");
    // parallel exits with the number of failed jobs, so 3 means that each of the three recordings
    // was refused.
    EXPECT_EQ(again.status, 3);
    EXPECT_NE(again.errors.find("exists; remove it to process"), std::string::npos) << again.errors;
}

// process-recording with the programs of this build, in `ws`.
RunResult processRecording(const Workspace& ws, const std::string& arguments,
                           const std::string& check = SENSOR_CHECK_BIN)
{
    // The arguments go into a shell command as they stand, so callers must quote paths and values
    // that contain spaces.
    return runIn(ws,
                 std::string("env SENSOR_PIPELINE=") + SENSOR_PIPELINE_BIN + " SENSOR_EXPORT=" + SENSOR_EXPORT_BIN +
                     " SENSOR_CHECK=" + check + " SENSOR_DESCRIBE=" + SENSOR_DESCRIBE_BIN + " " +
                     PROCESS_RECORDING_TOOL + " " + arguments,
                 "");
}

TEST(ProcessRecording, PassesTheExportsOptionsOn)
{
    Workspace ws;
    writeFile(ws.root / "day.bin", testStream(600));
    // Mixes "--name value" with "--name=value", so both forms must reach the export. The quoted
    // 'left arm' must arrive as one value; its space becomes an underscore in the header, where
    // spaces separate the subfields.
    const RunResult run = processRecording(
        ws, "--scale 0.5 --unit=uV --start 2024-03-05T14:07:09 --subject=P17 --recording 'left arm' '" +
                (ws.root / "day.bin").string() + "' '" + (ws.root / "archive").string() + "'");
    ASSERT_EQ(run.status, 0) << run.errors;
    const std::string head = readFile(ws.root / "archive" / "day" / "day.bdf").substr(0, 256);
    EXPECT_EQ(head.substr(8, 4), "P17 ");
    EXPECT_EQ(head.substr(88, 38), "Startdate 05-MAR-2024 X X X left_arm  ");
    // Date and time are two fields of 8 characters with nothing between them: "05.03.24" and then
    // "14.07.09".
    EXPECT_EQ(head.substr(168, 16), "05.03.2414.07.09");
    // The unit of the first signal, after the labels and transducers of
    // every signal (8 and 2 annotation signals).
    EXPECT_EQ(readFile(ws.root / "archive" / "day" / "day.bdf").substr(256 + 10 * 96, 8), "uV      ");
}

TEST(ProcessRecording, TakesTheDescriptionBesideTheRecordingIntoItsWorkspace)
{
    Workspace ws;
    writeFile(ws.root / "day.bin", testStream(600));
    const std::string conf = "# the lab\nscale = 0.5\nunit = uV\nlabels = Fp1,Fp2,C3,C4,P3,P4,O1,O2\nsubject = S07\n";
    writeFile(ws.root / "recording.conf", conf);
    const std::string files = "'" + (ws.root / "day.bin").string() + "' '" + (ws.root / "archive").string() + "'";
    struct Case {
        const char* what;
        std::string options;
        std::string subject;  // the header's first subfield, 4 characters
        std::string label1;   // the first signal's label, 16 characters
        std::string unit;     // the first signal's unit, 8 characters
    };
    // The options are joined directly to the quoted paths, so a non-empty string must end with a
    // space. The second case overrides every key of the description, and none of its values may
    // show through.
    const Case cases[] = {
        {"the description alone", "", "S07 ", "Fp1             ", "uV      "},
        {"options over it", "--subject=P17 --labels A1,A2,A3,A4,A5,A6,A7,A8 --scale 0.25 --unit arb ", "P17 ",
         "A1              ", "arb     "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // An existing workspace is refused, so the one from the case before has to go. On the
        // first pass there is nothing to remove, which remove_all does not treat as an error.
        fs::remove_all(ws.root / "archive");
        const RunResult run = processRecording(ws, c.options + files);
        ASSERT_EQ(run.status, 0) << run.errors;
        // The copy stays byte for byte the same, comment line included, even when options override
        // its values.
        EXPECT_EQ(readFile(ws.root / "archive" / "day" / "work" / "recording.conf"), conf);
        const std::string bdf = readFile(ws.root / "archive" / "day" / "day.bdf");
        // The header takes 256 bytes plus 256 for each of the 10 signals, 2816 in all, so the
        // offsets read below lie inside the file.
        ASSERT_GT(bdf.size(), 256U + 10 * 256);
        EXPECT_EQ(bdf.substr(8, 4), c.subject);
        EXPECT_EQ(bdf.substr(256, 16), c.label1);
        // The unit of the first signal, after the labels and transducers of
        // every signal (8 and 2 annotation signals).
        EXPECT_EQ(bdf.substr(256 + 10 * 96, 8), c.unit);
    }

    // A bad description is told before anything is made.
    fs::remove_all(ws.root / "archive");
    writeFile(ws.root / "recording.conf", "subject = S07\ncolour = blue\n");
    const RunResult bad = processRecording(ws, files);
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.errors, "sensor-describe: " + ws.root.string() + "/recording.conf line 2: unknown key colour\n");
    EXPECT_FALSE(fs::exists(ws.root / "archive"));
}

TEST(ProcessRecording, FailsWhenTheExportFailsOrTheCheckFindsSomething)
{
    Workspace ws;
    writeFile(ws.root / "day.bin", testStream(600));
    const std::string files = "'" + (ws.root / "day.bin").string() + "' '" + (ws.root / "archive").string() + "'";
    // A scale that the header cannot hold: the export refuses it.
    const RunResult refused = processRecording(ws, "--scale 2 --unit count " + files);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.errors.find("day.bin: sensor-export failed"), std::string::npos) << refused.errors;
    EXPECT_FALSE(fs::exists(ws.root / "archive" / "day" / "day.bdf"));

    // A check that finds something.
    fs::remove_all(ws.root / "archive");
    const fs::path check = ws.root / "finding-check";
    // This script ignores its arguments, prints one finding and exits with 1. The doubled
    // backslashes leave \n for the shell's printf to turn into line breaks.
    writeFile(check, "#!/bin/sh\nprintf 'findings: 1\\nRawData1.csv: planted\\n'\nexit 1\n");
    // The script is started by its path, which needs the execute permission.
    fs::permissions(check, fs::perms::owner_all);
    const RunResult found = processRecording(ws, files, check.string());
    EXPECT_EQ(found.status, 1);
    EXPECT_NE(found.errors.find("sensor-check found:\nfindings: 1\nRawData1.csv: planted\n"), std::string::npos)
        << found.errors;
    // Findings make the run fail, but the export made before them stays.
    EXPECT_TRUE(fs::exists(ws.root / "archive" / "day" / "day.bdf"));
}

TEST(ProcessRecording, AUsageErrorIsOneLineThenTheUsage)
{
    const std::string usage =
        "usage: process-recording [--scale FACTOR --unit UNIT] [--labels L1,...,L8] [--start TIME]\n"
        "                         [--subject CODE] [--recording TEXT] RECORDING ARCHIVE_DIR\n";
    struct Case {
        const char* arguments;
        const char* line;
    };
    // An unknown option is named without its value, so --bogus=1 gives the same line as --bogus. A
    // missing value is an error even when both operands are already there.
    const Case cases[] = {
        {"--bogus a b", "process-recording: unknown option '--bogus'"},
        {"--bogus=1 a b", "process-recording: unknown option '--bogus'"},
        {"a b --scale", "process-recording: option '--scale' needs a value"},
        {"a", "process-recording: RECORDING and ARCHIVE_DIR are needed"},
        {"a b c", "process-recording: unexpected argument 'c'"},
    };
    // One workspace serves all cases: a and b are never created, so the arguments must be refused
    // before the recording is looked for.
    Workspace ws;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const RunResult run = processRecording(ws, c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.errors, std::string(c.line) + "\n" + usage);
    }
}

}  // namespace
