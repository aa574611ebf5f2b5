// End-to-end tests of sensor-check: workspaces that real runs made, then
// tampered with as a full disk, a crash or a second run would, checked and
// rebuilt. Every case checks the status and the findings, line for line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "testSupport.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Whether this sensor-check writes JSON: a build without nlohmann-json
// refuses --json.
#ifdef PIPELINE_HAS_JSON
constexpr bool jsonBuilt = true;
#else
// The tests ask this constant at run time instead of using #ifdef themselves, so their JSON parts
// are compiled in both builds.
constexpr bool jsonBuilt = false;
#endif
constexpr char withoutJson[] = "not run: built without nlohmann-json (nlohmann-json3-dev), sensor-check refuses --json";

// What one run of sensor-check gave. The lists are filled from the text report only: after --json
// or a usage error they are empty, and a test has to look at `out` or `errors`.
struct CheckRun {
    int status = -1;
    std::string out;
    std::string errors;
    long peakKiB = 0;
    std::vector<std::string> notes;     // the lines after "notes: N", before "findings: N"
    std::vector<std::string> findings;  // the lines after "findings: N"
};

// Runs the check with `arguments`, and `environment` ("NAME=value ...") set.
CheckRun check(const Workspace& ws, const std::string& arguments = "", const std::string& environment = "")
{
    // The report goes beside the work and raw data directories, not into them, where it would show
    // up in a snapshot.
    const fs::path out = ws.root / "check.txt";
    // The command line goes through a shell, so a caller has to quote a path with unusual
    // characters itself.
    const RunResult run =
        runIn(ws, (environment.empty() ? "" : "env " + environment + " ") + SENSOR_CHECK_BIN + " " + arguments,
              ">'" + out.string() + "'");
    CheckRun c;
    c.status = run.status;
    c.out = readFile(out);
    c.errors = run.errors;
    c.peakKiB = run.peakKiB;
    // For the lines "notes: 1", a gap, "findings: 0", the flag for the notes is set only at the
    // end of the round that reads the header. The header is therefore no note, the gap is one, and
    // the findings header ends the list.
    bool inNotes = false;
    bool after = false;
    for (const std::string& line : splitLines(c.out)) {
        after = after || line.rfind("findings: ", 0) == 0;
        if (after && line.rfind("findings: ", 0) != 0) {
            c.findings.push_back(line);
        } else if (inNotes && !after) {
            c.notes.push_back(line);
        }
        inNotes = inNotes || line.rfind("notes: ", 0) == 0;
    }
    return c;
}

// `struct` is needed in the return type because stat is also the name of the function. When the
// call fails the test is marked as failed and a zeroed structure comes back.
struct stat statOf(const fs::path& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

// Every file of the workspace and what it holds.
std::vector<std::pair<std::string, std::string>> snapshot(const Workspace& ws)
{
    // Holds path and content, so an added, removed, renamed or changed file makes two snapshots
    // differ. Only the two directories themselves are read, and sorting removes the influence of
    // the order in which they list their entries.
    std::vector<std::pair<std::string, std::string>> files;
    for (const fs::path& dir : {ws.work, ws.raw}) {
        for (const auto& entry : fs::directory_iterator(dir)) {
            files.emplace_back(entry.path().string(), readFile(entry.path()));
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Replaces line `number` (from 1) of the file at `path`; an empty
// `replacement` deletes it.
void editLine(const fs::path& path, size_t number, const std::string& replacement)
{
    // The file is written anew with a newline after each line that is kept. A number beyond the
    // last line changes no line and raises no error.
    std::vector<std::string> lines = splitLines(readFile(path));
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i + 1 != number) {
            text += lines[i] + "\n";
        } else if (!replacement.empty()) {
            text += replacement + "\n";
        }
    }
    writeFile(path, text);
}

// 2200 rows at 500 per file make four full files and a fifth with 200 rows. Only full files count
// as finished and get result lines, hence 4 lines, 4 matched.
TEST(Check, CleanRunProvesItself)
{
    Workspace ws;
    ASSERT_EQ(runPipeline(ws, testStream(2200)).status, 0);
    // Taken before the check runs, to show at the end that checking only reads.
    const auto before = snapshot(ws);
    const CheckRun c = check(ws);
    EXPECT_EQ(c.status, 0) << c.out << c.errors;
    EXPECT_EQ(c.errors, "");
    EXPECT_NE(c.out.find("raw data files: 5 (RawData1.csv to RawData5.csv), 2200 rows\n"), std::string::npos);
    EXPECT_NE(c.out.find("finished files: 4\n"), std::string::npos);
    EXPECT_NE(c.out.find("powerData.csv: 4 lines, 4 matched\n"), std::string::npos);
    EXPECT_NE(c.out.find("averageData.csv: 4 lines, 4 matched\n"), std::string::npos);
    EXPECT_TRUE(c.findings.empty());
    EXPECT_EQ(snapshot(ws), before) << "the check wrote into the workspace";
}

// A gap in the clock may come from the device and says nothing against the files, so it has to
// leave the status at 0 and appear among the notes.
TEST(Check, AStallIsANoteNotAFinding)
{
    // A stall of 3 s before RawData3.csv: every row from there on stamped
    // 3 s later. The result lines do not depend on the stamps.
    Workspace ws;
    ASSERT_EQ(runPipeline(ws, testStream(2200)).status, 0);
    // All files from the third to the last are moved by the same 3000 ms; moving only one would
    // put a second irregularity at its end.
    for (int n = 3; n <= 5; ++n) {
        std::string text;
        for (const std::string& row : splitLines(readFile(ws.rawFile(n)))) {
            const size_t comma = row.find(',');
            // Only the number before the first comma changes. The samples are copied as they are,
            // so the result lines still match.
            text += std::to_string(std::stoll(row.substr(0, comma)) + 3000) + row.substr(comma) + "\n";
        }
        writeFile(ws.rawFile(n), text);
    }
    // stoll stops at the first comma, so a whole row can be passed to get its stamp. The expected
    // gap is worked out from the files, as it is the 3000 ms plus the ordinary step between two
    // rows.
    const int64_t before = std::stoll(splitLines(readFile(ws.rawFile(2))).back());
    const int64_t after = std::stoll(splitLines(readFile(ws.rawFile(3))).front());
    const std::string gap = "gaps of more than 1 s in the clock: 1, the longest " + std::to_string(after - before) +
                            " ms at RawData3.csv line 1";
    const CheckRun c = check(ws);
    EXPECT_EQ(c.status, 0) << c.out << c.errors;
    EXPECT_EQ(c.errors, "");
    EXPECT_EQ(c.notes, std::vector<std::string>{gap}) << c.out;
    EXPECT_TRUE(c.findings.empty()) << c.out;
    // This also fixes the order of the report: the notes with their number come before the
    // findings.
    EXPECT_NE(c.out.find("notes: 1\n" + gap + "\nfindings: 0\n"), std::string::npos) << c.out;
    // The skip comes after the text report has been tested, so a build without JSON still covers
    // that part.
    if (!jsonBuilt) {
        GTEST_SKIP() << withoutJson;
    }
    const CheckRun json = check(ws, "--json");
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"gaps\":1,"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"notes\":[{\"kind\":\"gaps\",\"text\":\"" + gap + "\"}],\"findings\":[],\"status\":0}"),
              std::string::npos)
        << json.out;
}

// Each case changes one thing in one result file and expects exactly one finding. A deleted or
// inserted line shifts all lines after it, and these must still be matched.
TEST(Check, TamperedResultLinesAreNamed)
{
    // Eight values in the form of a result line, so it can be read as one, but no raw data file
    // gives these values.
    const std::string stray = "1.000000 , 2.000000 , 3.000000 , 4.000000 , 5.000000 , 6.000000 , 7.000000 , 8.000000";
    // `tamper` gets the lines of `file` and returns those to write back; `findings` has to equal
    // the whole list that the check prints.
    struct Case {
        const char* what;
        const char* file;
        std::function<std::vector<std::string>(std::vector<std::string>)> tamper;  // the lines, tampered
        std::vector<std::string> findings;
    };
    const Case cases[] = {
        {"one value changed",
         "powerData.csv",
         [](std::vector<std::string> lines) {
             // The last digit of the fourth value of line 7.
             std::string& line = lines[6];
             // Each round moves `at` behind the next separator of three characters, so after four
             // rounds it is at the start of the fifth value. The last digit of the fourth value is
             // then four characters back. For the first separator of "1.000000 , 2" this would be:
             // found at 8, `at` is 11, and 11 - 4 = 7 is the last zero of 1.000000.
             size_t at = 0;
             for (int separator = 0; separator < 4; ++separator) {
                 at = line.find(" , ", at) + 3;
             }
             char& digit = line[at - 4];
             // A 9 goes down and any other digit goes up, so the value does change while the line
             // keeps its length and form.
             digit = digit == '9' ? '8' : static_cast<char>(digit + 1);
             return lines;
         },
         {"powerData.csv line 7 differs from the line of RawData7.csv (channel 4)"}},
        {"the last value changed",
         "powerData.csv",
         [](std::vector<std::string> lines) {
             // The line ends with the eighth value, so its last character belongs to channel 8.
             char& digit = lines[2].back();
             digit = digit == '9' ? '8' : static_cast<char>(digit + 1);
             return lines;
         },
         {"powerData.csv line 3 differs from the line of RawData3.csv (channel 8)"}},
        {"one line deleted",
         "averageData.csv",
         [](std::vector<std::string> lines) {
             lines.erase(lines.begin() + 4);
             return lines;
         },
         {"RawData5.csv: its averageData.csv line is missing"}},
        {"a line of another run inserted",
         "powerData.csv",
         [&](std::vector<std::string> lines) {
             lines.insert(lines.begin() + 2, stray);
             return lines;
         },
         {"powerData.csv line 3 matches no raw data file (another run's?)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A workspace and a pipeline run of its own for each case, so that no change carries over
        // into the next.
        Workspace ws;
        ASSERT_EQ(runPipeline(ws, testStream(6000)).status, 0);
        const fs::path path = ws.work / c.file;
        std::string text;
        for (const std::string& line : c.tamper(splitLines(readFile(path)))) {
            text += line + "\n";
        }
        writeFile(path, text);
        const CheckRun r = check(ws);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.findings, c.findings) << r.out;
    }
}

TEST(Check, RebuildGivesACleanRunsFilesAndTouchesNoWorkspaceFile)
{
    Workspace ws;
    ASSERT_EQ(runPipeline(ws, testStream(3300)).status, 0);
    // The files as the pipeline wrote them, kept before the damage: the rebuild has to give them
    // back byte for byte.
    const std::string power = readFile(ws.work / "powerData.csv");
    const std::string average = readFile(ws.work / "averageData.csv");
    // A lost line, a stray one and a torn end.
    editLine(ws.work / "powerData.csv", 2, "");
    writeFile(ws.work / "averageData.csv", average + "12.5 , 3");
    // Taken after the damage: the rebuild must not repair the workspace's own files either.
    const auto before = snapshot(ws);
    const fs::path out = ws.root / "rebuilt";
    // The directory does not exist yet; the check has to create it.
    const CheckRun r = check(ws, "--rebuild '" + out.string() + "'");
    // The rebuild succeeds and the status is still 1, since it speaks of the workspace that was
    // checked.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.findings,
              (std::vector<std::string>{"RawData2.csv: its powerData.csv line is missing",
                                        "averageData.csv line 7 matches no raw data file (another run's?)"}));
    EXPECT_EQ(readFile(out / "powerData.csv"), power);
    EXPECT_EQ(readFile(out / "averageData.csv"), average);
    EXPECT_EQ(snapshot(ws), before);
    // The rebuilt files check clean, and the workspace and its raw data directory are refused.
    fs::copy_file(out / "powerData.csv", ws.work / "powerData.csv", fs::copy_options::overwrite_existing);
    fs::copy_file(out / "averageData.csv", ws.work / "averageData.csv", fs::copy_options::overwrite_existing);
    EXPECT_EQ(check(ws).status, 0);
    // The third spelling names the same place as the second, so directories have to be compared by
    // what they are and not as text. The message repeats the argument as it was typed.
    const struct {
        const char* directory;
        const char* is;
    } refusals[] = {
        {".", "the workspace itself"},
        {"../RawDataFiles", "the raw data directory"},
        {"./../RawDataFiles/", "the raw data directory"},
    };
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.directory);
        const CheckRun refused = check(ws, std::string("--rebuild ") + r.directory);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.errors,
                  std::string("sensor-check: --rebuild ") + r.directory + " is " + r.is + "; give another directory\n");
        // Only the number of files is compared: `before` holds the damaged contents, which the
        // rebuilt files have replaced by now.
        EXPECT_EQ(snapshot(ws).size(), before.size());
    }
}

// The names in `dir`, which should hold no temporary file of a rebuild.
std::set<std::string> namesIn(const fs::path& dir)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Two ways for a rebuild to end early: it cannot write its output, or it cannot read all of its
// input. In both the old result files must keep their contents and no temporary file may stay
// behind.
TEST(Check, ARebuildThatFailsOrIsGivenUpCommitsNothing)
{
    struct Case {
        const char* what;
        // "filler" is the file that takes up the space on the small disk, so it belongs to the
        // first case only.
        std::set<std::string> left;  // in OUTDIR, which held old result files
        const char* says;
    };
    const Case cases[] = {
        {"out of space", {"averageData.csv", "filler", "powerData.csv"}, "No space left on device"},
        {"given up: a raw data file cannot be read",
         {"averageData.csv", "powerData.csv"},
         "sensor-check: not rebuilt: a raw data file could not be read\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace ws;
        ASSERT_EQ(runPipeline(ws, testStream(60000)).status, 0);
        const fs::path out = ws.root / "rebuilt";
        fs::create_directory(out);
        // The case is recognised by its text, so the string here and the one in the table have to
        // stay the same.
        const bool outOfSpace = std::string(c.what) == "out of space";
        // Mounted before the old result files are written, since a mount placed over them later
        // would hide them. Being declared after `ws`, the disk is also destroyed before it, and
        // the mount point lies within the workspace.
        const SmallDisk disk(out, "64k");
        if (outOfSpace) {
            if (!disk.mounted()) {
                GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.reason();
            }
        } else {
            // 60000 rows make 120 files, so the one that cannot be read comes when a good part of
            // the rebuild is done. A FIFO is there under the right name but is not a regular file.
            fs::remove(ws.rawFile(40));
            ASSERT_EQ(mkfifo(ws.rawFile(40).c_str(), 0600), 0);
        }
        writeFile(out / "powerData.csv", "old power\n");
        writeFile(out / "averageData.csv", "old average\n");
        if (outOfSpace) {
            // Filled last, so that the old result files get their space first and the rebuild is
            // what runs out of it.
            disk.fill(4096);
        }
        const CheckRun r = check(ws, "--rebuild '" + out.string() + "'");
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.errors.find(c.says), std::string::npos) << r.errors;
        // A temporary file left by the rebuild would be one name too many here.
        EXPECT_EQ(namesIn(out), c.left);
        EXPECT_EQ(readFile(out / "powerData.csv"), "old power\n");
        EXPECT_EQ(readFile(out / "averageData.csv"), "old average\n");
    }
}

TEST(Check, WhatIsWrongWithTheRawData)
{
    // Each finding is matched by its beginning.
    struct Case {
        // The text also selects the tampering further down. A case that is reworded here and not
        // there would run on an undamaged workspace and fail.
        const char* what;
        std::vector<std::string> findings;
    };
    const Case cases[] = {
        {"a second, shorter run of the same recording in the same workspace",
         {"RawData2.csv: 200 rows, short of 500, and it is not the last file",
          "powerData.csv line 2 matches no raw data file", "powerData.csv line 4 matches no raw data file",
          "averageData.csv line 2 matches no raw data file", "averageData.csv line 4 matches no raw data file"}},
        {"a hole in the numbering",
         {"RawData2.csv is missing: a hole in the numbering", "powerData.csv line 2 matches no raw data file",
          "averageData.csv line 2 matches no raw data file"}},
        {"a torn last row", {"the last row of RawData5.csv is torn: line 200 has no newline (cut by a crash?)"}},
        {"a row that does not parse", {"RawData2.csv line 17 is not a timestamp and eight 24-bit samples"}},
        {"the clock set back", {"RawData3.csv line 1: the clock was set back by 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace ws;
        const std::string what = c.what;
        if (what.rfind("a second, shorter run", 0) == 0) {
            ASSERT_EQ(runPipeline(ws, testStream(1500)).status, 0);
            ASSERT_EQ(runPipeline(ws, testStream(700)).status, 0);
        } else {
            ASSERT_EQ(runPipeline(ws, testStream(2200)).status, 0);
        }
        if (what == "a hole in the numbering") {
            fs::remove(ws.rawFile(2));
        } else if (what == "a torn last row") {
            fs::resize_file(ws.rawFile(5), fs::file_size(ws.rawFile(5)) - 3);
        } else if (what == "a row that does not parse") {
            editLine(ws.rawFile(2), 17, splitLines(readFile(ws.rawFile(2)))[16] + "x");
        } else if (what == "the clock set back") {
            // RawData3.csv stamped 10 s earlier than it was.
            std::string text;
            for (const std::string& row : splitLines(readFile(ws.rawFile(3)))) {
                const size_t comma = row.find(',');
                text += std::to_string(std::stoll(row.substr(0, comma)) - 10000) + row.substr(comma) + "\n";
            }
            writeFile(ws.rawFile(3), text);
        }
        // The text report is used here, as the notes and findings are taken from it.
        const CheckRun r = check(ws);
        EXPECT_EQ(r.status, 1);
        // Setting the clock back 10 s makes the step after it a gap, a note.
        EXPECT_EQ(r.notes.size(), what == "the clock set back" ? 1U : 0U) << r.out;
        // The number is compared as well as the beginnings below, so that an additional finding
        // cannot pass unnoticed.
        EXPECT_EQ(r.findings.size(), c.findings.size()) << r.out;
        for (const std::string& expected : c.findings) {
            bool found = false;
            for (const std::string& f : r.findings) {
                found = found || f.rfind(expected, 0) == 0;
            }
            EXPECT_TRUE(found) << expected << "\n" << r.out;
        }
    }
}

// The input here is meant to mislead or to block a reader: wrong kinds of files, names that almost
// fit, and lines that are far too long. Findings are compared in their order as well.
TEST(Check, FilesThatAreNotWhatTheyShouldBe)
{
    // Each finding is matched whole; none of these may hang or grow without
    // bound, and each is a finding with status 1.
    struct Case {
        const char* what;
        std::function<void(const Workspace&)> tamper;
        std::vector<std::string> findings;
    };
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait for ever. The
    // check has to find out that it is not a regular file without waiting for a writer. The ASSERT
    // inside leaves only this lambda.
    const auto fifo = [](const fs::path& path) {
        fs::remove(path);
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    };
    const Case cases[] = {
        {"a file of 501 rows",
         [](const Workspace& ws) {
             // The added row repeats the last one with its stamp, so the clock does not move and
             // the number of rows is the only thing wrong.
             const std::string text = readFile(ws.rawFile(2));
             writeFile(ws.rawFile(2), text + splitLines(text).back() + "\n");
         },
         {"RawData2.csv holds 501 rows, more than 500: the pipeline read only the first"}},
        {"two files missing in a row",
         [](const Workspace& ws) {
             fs::remove(ws.rawFile(2));
             fs::remove(ws.rawFile(3));
         },
         {"RawData2.csv to RawData3.csv are missing: a hole in the numbering",
          "powerData.csv line 2 matches no raw data file (another run's?)",
          "powerData.csv line 3 matches no raw data file (another run's?)",
          "averageData.csv line 2 matches no raw data file (another run's?)",
          "averageData.csv line 3 matches no raw data file (another run's?)"}},
        {"names that pass for raw data names",
         [](const Workspace& ws) {
             // A leading zero, a sign, a number one above the largest int32_t, one with eleven
             // digits, and no number at all. None may be read as a number, or RawData032.csv would
             // pass for file 32. The findings come in byte order of the names, where '-' is before
             // '.' and '.' before the digits.
             for (const char* name : {"RawData032.csv", "RawData-1.csv", "RawData2147483648.csv",
                                      "RawData99999999999.csv", "RawData.csv"}) {
                 writeFile(ws.raw / name, "");
             }
         },
         {"RawData-1.csv: not a raw data file name", "RawData.csv: not a raw data file name",
          "RawData032.csv: not a raw data file name", "RawData2147483648.csv: not a raw data file name",
          "RawData99999999999.csv: not a raw data file name"}},
        {"the last file numbered 2147483647, after which no number exists",
         [](const Workspace& ws) { fs::rename(ws.rawFile(5), ws.raw / "RawData2147483647.csv"); },
         {"RawData5.csv to RawData2147483646.csv are missing: a hole in the numbering"}},
        {"a negative sample of 12 characters",
         [](const Workspace& ws) { editLine(ws.rawFile(5), 3, "5,-00000000001,2,3,4,5,6,7,8"); },
         {"RawData5.csv line 3 is not a timestamp and eight 24-bit samples"}},
        {"a line of 100000 digits amid the rows",
         [](const Workspace& ws) { editLine(ws.rawFile(5), 3, std::string(100000, '7')); },
         {"RawData5.csv line 3 is not a timestamp and eight 24-bit samples"}},
        {"four rows that do not parse: three named, one counted",
         [](const Workspace& ws) {
             // Replacing a line keeps the number of lines, so the numbers of the following lines
             // stay right. Only the first three are named, and the rest come as one count.
             for (size_t line = 3; line <= 6; ++line) {
                 editLine(ws.rawFile(5), line, "x");
             }
         },
         {"RawData5.csv line 3 is not a timestamp and eight 24-bit samples",
          "RawData5.csv line 4 is not a timestamp and eight 24-bit samples",
          "RawData5.csv line 5 is not a timestamp and eight 24-bit samples",
          "RawData5.csv: 1 more line does not parse"}},
        {"a FIFO at RawData2.csv",
         [&](const Workspace& ws) { fifo(ws.rawFile(2)); },
         {"cannot read RawData2.csv: not a regular file",
          "powerData.csv line 2 matches no raw data file (another run's?)",
          "averageData.csv line 2 matches no raw data file (another run's?)"}},
        {"a FIFO as powerData.csv",
         [&](const Workspace& ws) { fifo(ws.work / "powerData.csv"); },
         {"cannot read powerData.csv: not a regular file", "RawData1.csv: its powerData.csv line is missing",
          "RawData2.csv: its powerData.csv line is missing", "RawData3.csv: its powerData.csv line is missing",
          "RawData4.csv: its powerData.csv line is missing"}},
        {"/dev/zero as powerData.csv",
         [](const Workspace& ws) {
             // Reading /dev/zero gives bytes without end. The link itself looks harmless, so what
             // counts is the kind of file it leads to.
             fs::remove(ws.work / "powerData.csv");
             fs::create_symlink("/dev/zero", ws.work / "powerData.csv");
         },
         {"cannot read powerData.csv: not a regular file", "RawData1.csv: its powerData.csv line is missing",
          "RawData2.csv: its powerData.csv line is missing", "RawData3.csv: its powerData.csv line is missing",
          "RawData4.csv: its powerData.csv line is missing"}},
        {"a result line longer than 4 KiB",
         [](const Workspace& ws) { editLine(ws.work / "averageData.csv", 2, std::string(4097, '7')); },
         {"averageData.csv line 2 is not a result line", "RawData2.csv: its averageData.csv line is missing"}},
        {"a result file of zeros without a newline",
         [](const Workspace& ws) { writeFile(ws.work / "averageData.csv", std::string(1 << 20, '\0')); },
         {"averageData.csv line 1 is not a result line", "RawData1.csv: its averageData.csv line is missing",
          "RawData2.csv: its averageData.csv line is missing", "RawData3.csv: its averageData.csv line is missing",
          "RawData4.csv: its averageData.csv line is missing"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace ws;
        ASSERT_EQ(runPipeline(ws, testStream(2200)).status, 0);
        c.tamper(ws);
        // The three runs share one damaged workspace, which is possible because the check does not
        // alter the files it reads. The rebuild comes last, as its relative directory is created
        // inside the workspace.
        for (const char* options : {"", "--json", "--rebuild rebuilt"}) {
            SCOPED_TRACE(options);
            if (!jsonBuilt && std::string(options) == "--json") {
                continue;
            }
            const CheckRun r = check(ws, options);
            EXPECT_EQ(r.status, 1);
            // Only the text report is split into findings. For the other two runs it is enough
            // that they end, with status 1.
            if (std::string(options).empty()) {
                EXPECT_EQ(r.findings, c.findings) << r.out;
            }
        }
    }
}

// The reader must be able to drop a line while it is still being read. The file is not finished,
// so no result line is due, and the absent result files add no finding.
TEST(Check, ALineWithoutEndIsABadRowReadInConstantMemory)
{
    // 64 MiB of zero bytes without a newline, a sparse file.
    Workspace ws;
    const fs::path raw = ws.rawFile(1);
    writeFile(raw, "");
    // 64 << 20 is 67108864 bytes. Growing an empty file this way writes no data, and the added
    // part reads as zeros.
    fs::resize_file(raw, 64U << 20U);
    const CheckRun r = check(ws);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.findings, std::vector<std::string>{"RawData1.csv line 1 is not a timestamp and eight 24-bit samples"})
        << r.out;
    // 32 << 10 KiB is 32 MiB, half the length of the line, so the line cannot have been in memory
    // as a whole.
    EXPECT_LT(r.peakKiB, 32L << 10) << "the line was held whole";
}

// Status 2 stands for a wrong call, as opposed to 1 for findings, and nothing may reach standard
// output, where a caller expects a report.
TEST(Check, AUsageErrorIsOneLineThenTheUsage)
{
    const std::string usage = "usage: sensor-check [--rebuild OUTDIR] [--json] [WORKDIR [RAW_DATA_DIR]]\n";
    struct Case {
        const char* arguments;
        std::string errors;
    };
    // In the last case the first two arguments are taken as WORKDIR and RAW_DATA_DIR, so only the
    // third is one too many.
    const Case cases[] = {
        {"--bogus", "sensor-check: unknown option '--bogus'\n" + usage},
        {"--rebuild", "sensor-check: option '--rebuild' needs a value\n" + usage},
        {"--json=1", "sensor-check: option '--json' takes no value\n" + usage},
        {". .. x", "sensor-check: unexpected argument 'x'\n" + usage},
    };
    Workspace ws;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CheckRun r = check(ws, c.arguments);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.errors, c.errors);
        EXPECT_EQ(r.out, "");
    }
}

// The step back between the two runs must not count, or the span would come out negative or far
// too long. 699 * 4 = 2796 ms and 499 * 4 = 1996 ms add up to 4792 ms.
TEST(Check, TwoRunsInOneWorkspaceSpanTheSumOfTheirSpans)
{
    // A later run of 700 rows wrote RawData1.csv and RawData2.csv over an
    // earlier one, whose RawData3.csv is left: 699 steps of 4 ms, then the
    // clock back by 52.8 s, then 499 steps of 4 ms.
    Workspace ws;
    // `count` rows, 4 ms apart, from `stamp` on. The first file ends at 100000 + 4 * 499 = 101996,
    // so the second goes on without a gap at 102000.
    const auto rows = [](int count, int64_t stamp) {
        std::string text;
        for (int i = 0; i < count; ++i) {
            text += std::to_string(stamp + 4 * i) + ",1,2,3,4,5,6,7,8\n";
        }
        return text;
    };
    writeFile(ws.rawFile(1), rows(500, 100000));
    writeFile(ws.rawFile(2), rows(200, 102000));
    writeFile(ws.rawFile(3), rows(500, 50000));
    const CheckRun r = check(ws);
    EXPECT_EQ(r.status, 1);
    // The text before this part holds a date that depends on the time zone, so only the end of the
    // line is compared.
    EXPECT_NE(r.out.find(" (local time), 4.792 s\n"), std::string::npos) << r.out << r.errors;
}

TEST(Check, EventsOutOfOrderOutsideTheRecordingOrUnreadable)
{
    // 400 rows, 4 ms apart, from 100000 ms after the epoch to 101596: the
    // first file's modification time places them there.
    Workspace ws;
    std::string rows;
    for (int i = 0; i < 400; ++i) {
        rows += std::to_string(100000 + 4 * i) + ",1,2,3,4,5,6,7,8\n";
    }
    writeFile(ws.rawFile(1), rows);
    // Access and modification time, both 102 s after the epoch and so just after the last row at
    // 101.596 s. The stamps have 32 bits only; with today's modification time they would be placed
    // in the present, and all events would lie outside the recording.
    const timespec modified[2] = {{102, 0}, {102, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, ws.rawFile(1).c_str(), modified, 0), 0);
    // 400 rows do not finish a file, so empty result files are the right ones and give no findings
    // of their own.
    writeFile(ws.work / "powerData.csv", "");
    writeFile(ws.work / "averageData.csv", "");
    // A time as the findings show it: the milliseconds, then the local time, which is UTC because
    // the check runs with TZ=UTC.
    const auto at = [](int64_t ms, const char* local) { return std::to_string(ms) + " (1970-01-01 " + local + ")"; };
    std::string longest = "0000000000000100000,\"";  // a time of 19 digits, 200 characters of four bytes
    for (int c = 0; c < 200; ++c) {
        longest += "\xF0\x9F\x98\x80";
    }
    longest += "\"";
    // 19 digits, a comma and a quote, 200 * 4 bytes of text and the closing quote: 19 + 2 + 800 +
    // 1 = 822. A change to the line above that misses the limit is caught here.
    ASSERT_EQ(longest.size(), 822U);
    struct Case {
        const char* what;
        std::string events;  // events.csv; none when empty
        long count;          // the events read
        std::vector<std::string> findings;
    };
    // Both ends of the span belong to it: 100000 and 101596 pass, 99999 and 101597 do not. An
    // event is compared with the one before it, so 100600 after 100400 is in order again. Of one
    // kind three are named and the rest counted, and lines that cannot be read are not part of
    // `count`.
    const Case cases[] = {
        {"no events.csv", "", 0, {}},
        {"the longest line an event can have", longest + "\n", 1, {}},
        {"in order within the span, its ends included",
         "100000,\"start\"\n100000,\"same time\"\n101596,\"end\"\n",
         3,
         {}},
        {"out of order",
         "100500,\"b\"\n100400,\"a\"\n100600,\"c\"\n",
         3,
         {"events.csv line 2: " + at(100400, "00:01:40.400") + " is earlier than the event of line 1"}},
        {"before the first row and after the last",
         "99999,\"early\"\n100000,\"first\"\n101597,\"late\"\n",
         3,
         {"events.csv line 1: " + at(99999, "00:01:39.999") + " is before the first row, at " +
              at(100000, "00:01:40.000"),
          "events.csv line 3: " + at(101597, "00:01:41.597") + " is after the last row, at " +
              at(101596, "00:01:41.596")}},
        {"unreadable lines, by line",
         "100000,\"a\"\nnot an event\n100001,a\"b\n100002,\"" + std::string(3000, 'x') + "\"\n100003,\"cut",
         1,
         {"events.csv line 2 is not a time and a quoted text", "events.csv line 3 is not a time and a quoted text",
          "events.csv line 4 is not a time and a quoted text", "events.csv: 1 more line is not an event"}},
        {"many of a kind are counted",
         "1,\"a\"\n2,\"b\"\n3,\"c\"\n4,\"d\"\n5,\"e\"\n",
         5,
         {"events.csv line 1: " + at(1, "00:00:00.001") + " is before the first row, at " + at(100000, "00:01:40.000"),
          "events.csv line 2: " + at(2, "00:00:00.002") + " is before the first row, at " + at(100000, "00:01:40.000"),
          "events.csv line 3: " + at(3, "00:00:00.003") + " is before the first row, at " + at(100000, "00:01:40.000"),
          "events.csv: 2 more events are outside the recording"}},
    };
    const fs::path events = ws.work / "events.csv";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the file of the case before, so that the case with no events runs without an
        // events.csv.
        fs::remove(events);
        if (!c.events.empty()) {
            writeFile(events, c.events);
        }
        const CheckRun r = check(ws, "", "TZ=UTC");
        EXPECT_EQ(r.status, c.findings.empty() ? 0 : 1) << r.out << r.errors;
        EXPECT_NE(r.out.find("\nevents: " + std::to_string(c.count) + "\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.findings, c.findings) << r.out;
        if (c.events.empty()) {
            continue;
        }
        // --rebuild leaves events.csv as it was, and writes none of its own.
        const struct stat before = statOf(events);
        const fs::path out = ws.root / "rebuilt";
        // Gives each rebuild a directory that does not exist yet, so an events.csv found there
        // could only come from this run.
        fs::remove_all(out);
        EXPECT_EQ(check(ws, "--rebuild '" + out.string() + "'", "TZ=UTC").findings, c.findings);
        EXPECT_EQ(readFile(events), c.events);
        EXPECT_EQ(statOf(events).st_mtim.tv_nsec, before.st_mtim.tv_nsec);
        EXPECT_EQ(statOf(events).st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_FALSE(fs::exists(out / "events.csv"));
        // The JSON document carries the same findings (where it is built:
        // the JSON tests below say when it is not).
        if (!jsonBuilt) {
            continue;
        }
        const std::string json = check(ws, "--json", "TZ=UTC").out;
        EXPECT_NE(json.find("\"events\":" + std::to_string(c.count) + ","), std::string::npos) << json;
        for (const std::string& f : c.findings) {
            // The finding is searched for as it stands, which works because none of these texts
            // holds a quote or a backslash that JSON would escape.
            EXPECT_NE(json.find("\"text\":\"" + f + "\""), std::string::npos) << f << "\n" << json;
        }
    }
    // An events.csv that is not a regular file is a finding too.
    fs::remove(events);
    // A directory can be opened for reading but not read as a file, so it has to be refused by its
    // kind.
    fs::create_directory(events);
    const CheckRun r = check(ws);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.findings, (std::vector<std::string>{"cannot read events.csv: not a regular file"}));
}

// Without rows there is neither a first nor a last one to compare with, so an event cannot be
// before or after them. It gets one finding with a wording of its own, not one for each end.
TEST(Check, EventsOfARecordingWithoutRowsAreEachToldOnce)
{
    Workspace ws;
    // The raw data file exists and is empty. With no file at all there would be a finding about
    // that as well.
    writeFile(ws.rawFile(1), "");
    writeFile(ws.work / "powerData.csv", "");
    writeFile(ws.work / "averageData.csv", "");
    const auto outside = [](int line, const char* ms, const char* local) {
        return "events.csv line " + std::to_string(line) + ": " + ms + " (1970-01-01 " + local +
               ") is outside the recording, which has no rows";
    };
    // The limit of three named events holds here too: the fourth is only counted, in the singular.
    const struct {
        const char* what;
        std::string events;
        std::vector<std::string> findings;
    } cases[] = {
        {"two events",
         "1000,\"a\"\n2000,\"b\"\n",
         {outside(1, "1000", "00:00:01.000"), outside(2, "2000", "00:00:02.000")}},
        {"four events, the last counted",
         "1000,\"a\"\n2000,\"b\"\n3000,\"c\"\n4000,\"d\"\n",
         {outside(1, "1000", "00:00:01.000"), outside(2, "2000", "00:00:02.000"), outside(3, "3000", "00:00:03.000"),
          "events.csv: 1 more event is outside the recording"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(ws.work / "events.csv", c.events);
        const CheckRun r = check(ws, "", "TZ=UTC");
        EXPECT_EQ(r.status, 1) << r.out << r.errors;
        EXPECT_EQ(r.findings, c.findings) << r.out;
    }
}

// Lets an independent parser read the document, where the other tests only search it for pieces of
// text.
TEST(Check, JsonParses)
{
    Workspace ws;
    if (!jsonBuilt) {
        GTEST_SKIP() << withoutJson;
    }
    // 1200 rows finish two files. Deleting the first power line then leaves one matched line and
    // one finding of the kind "missing", which is what the script asserts.
    ASSERT_EQ(runPipeline(ws, testStream(1200)).status, 0);
    editLine(ws.work / "powerData.csv", 1, "");
    const fs::path out = ws.root / "check.json";
    const RunResult run = runIn(ws, std::string(SENSOR_CHECK_BIN) + " --json", ">'" + out.string() + "'");
    EXPECT_EQ(run.status, 1);
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 is not installed here";
    }
    // The script is passed to the shell in double quotes, so its own strings use single quotes and
    // it must not contain a double quote, a dollar sign or a backtick.
    const std::string script =
        "import json, sys; d = json.load(open(sys.argv[1])); "
        "assert d['finished_files'] == 2 and d['status'] == 1; "
        "assert [f['kind'] for f in d['findings']] == ['missing']; "
        "assert d['results'][0]['matched'] == 1";
    // A failed assertion or a document that does not parse makes python3 end with a status other
    // than 0.
    EXPECT_EQ(std::system(("python3 -c \"" + script + "\" '" + out.string() + "'").c_str()), 0) << readFile(out);
}

// A program that reads the output needs a document also when the check fails, and one in UTF-8
// even if the names on disk are not.
TEST(Check, JsonIsADocumentOnEveryErrorAndValidUtf8)
{
    if (!jsonBuilt) {
        Workspace ws;
        const CheckRun r = check(ws, "--json");
        EXPECT_EQ(r.status, 2);
        // Only the first line of the message is compared.
        EXPECT_EQ(r.errors.substr(0, r.errors.find('\n')),
                  "sensor-check: --json: this sensor-check was built without JSON support (nlohmann-json)");
        GTEST_SKIP() << withoutJson;
    }
    if (std::system("command -v python3 >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "python3 is not installed here";
    }
    Workspace ws;
    // A raw data directory whose name holds the byte 0xFF, and in it a name
    // that passes for a raw data name, with a bad byte of its own.
    const fs::path odd = ws.root / "raw\xff";
    fs::create_directory(odd);
    // The name is written as two literals because a hex escape takes in all hex digits that
    // follow: "\xfe1" would be one escape and not a byte followed by a 1.
    writeFile(odd /
                  "RawData\xfe"
                  "1.csv",
              "");
    struct Case {
        std::string arguments;
        int status;
        const char* assertion;  // on the document d, in Python
    };
    // The backslashes pass through three readers. Eight in the C++ literal are four in the string,
    // the shell's double quotes make two of them, and Python's string makes one, so the text
    // compared is \xFF. The last case shows that the document's error has no "sensor-check: " in
    // front, and that a usage error has status 2 here as well.
    const Case cases[] = {
        {". '" + (ws.root / "none").string() + "'", 1,
         "d['error'].startswith('cannot read ') and d['error'].endswith('/none: No such file or directory') and "
         "d['status'] == 1"},
        {". '" + odd.string() + "'", 1,
         "d['raw_data_dir'].endswith('/raw\\\\\\\\xFF') and "
         "[f['text'] for f in d['findings']][0] == 'RawData\\\\\\\\xFE1.csv: not a raw data file name'"},
        {"--rebuild . .", 2, "d['error'] == '--rebuild . is the workspace itself; give another directory'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const fs::path out = ws.root / "check.json";
        const RunResult run =
            runIn(ws, std::string(SENSOR_CHECK_BIN) + " --json " + c.arguments, ">'" + out.string() + "'");
        EXPECT_EQ(run.status, c.status);
        // json.load refuses a document that is not UTF-8.
        const std::string script = std::string(
                                       "import json, sys; d = json.load(open(sys.argv[1], encoding='utf-8')); "
                                       "assert ") +
                                   c.assertion + ", d";
        EXPECT_EQ(std::system(("python3 -c \"" + script + "\" '" + out.string() + "'").c_str()), 0) << readFile(out);
    }
}

// A report is read on a terminal, where raw control bytes in a name would act as commands. They
// are to be shown as \x and two hex digits: ESC as \x1B, the bell as \x07.
TEST(Check, TheTextReportShowsControlBytesOfNamesAsEscapes)
{
    Workspace ws;
    // A raw data directory whose name would clear the screen and ring the
    // bell, and in it a name that passes for a raw data name, with an ESC
    // of its own.
    const fs::path odd = ws.root / "raw\x1B[2J\a";
    fs::create_directory(odd);
    // Split for the same reason as above: the 1 after the escape would otherwise become part of
    // it.
    writeFile(odd /
                  "RawData\x1B"
                  "1.csv",
              "");
    // The name holds a bracket and control bytes, so it is quoted for the shell to pass it on
    // unchanged.
    const CheckRun r = check(ws, ". " + shellQuoted(odd.string()));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "workspace: ., raw data files in " + (ws.root / "raw\\x1B[2J\\x07").string());
    const std::string shown = (ws.root / "raw\\x1B[2J\\x07").string();
    // The one file there is refused by its name and so does not count as raw data, which gives the
    // second finding.
    EXPECT_EQ(r.findings, (std::vector<std::string>{"RawData\\x1B1.csv: not a raw data file name",
                                                    "no raw data files in " + shown}));
    // A message names the directory the same way.
    const CheckRun missing = check(ws, ". " + shellQuoted((ws.root / "none\x1B").string()));
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.errors,
              "sensor-check: cannot read " + (ws.root / "none\\x1B").string() + ": No such file or directory\n");
}

// Two independent accounts of the same loss are compared: what the pipeline said when its writes
// failed, and what the check works out afterwards from the files.
TEST(Check, NamesExactlyTheLinesAFullDiskLost)
{
    // The result files sit on a small disk that fills up during the run: the
    // pipeline names every line it lost, the check names the same files
    // from the raw data alone, and the rebuild gives the full files.
    Workspace ws;
    // Mounted over the work directory before the run, so only the result files are short of space;
    // the raw data files lie outside it and are complete.
    const SmallDisk disk(ws.work, "16k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.reason();
    }
    disk.fill(2 * 4096);
    const RunResult run = runPipeline(ws, testStream(50000));
    EXPECT_EQ(run.status, 1);
    // The findings that the check is expected to print, built from the pipeline's messages.
    std::set<std::string> lost;
    const std::string prefix = "sensor-pipeline: cannot append to ";
    const std::string middle = " the line of ../RawDataFiles/";
    const std::string suffix = ": No space left on device";
    for (const std::string& line : splitLines(run.errors)) {
        const size_t at = line.find(middle);
        // Every line on standard error has to be such a message. Any other one would mean a
        // different failure, and cutting it up below would give nonsense.
        ASSERT_TRUE(line.rfind(prefix, 0) == 0 && at != std::string::npos && line.size() > suffix.size() &&
                    line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0)
            << line;
        // From "cannot append to powerData.csv the line of ../RawDataFiles/RawData7.csv: No space
        // left on device" this takes powerData.csv, and the next line takes RawData7.csv, as what
        // remains between `middle` and `suffix`. The finding is then "RawData7.csv: its
        // powerData.csv line is missing".
        const std::string result = line.substr(prefix.size(), at - prefix.size());
        const std::string raw = line.substr(at + middle.size(), line.size() - suffix.size() - at - middle.size());
        lost.insert(raw + ": its " + result + " line is missing");
    }
    // If nothing had been lost, two empty sets would be equal and the test would show nothing.
    ASSERT_FALSE(lost.empty());
    // Beside the work directory and therefore not on the small disk, so the rebuild has room for
    // the full files.
    const fs::path out = ws.root / "rebuilt";
    const CheckRun r = check(ws, "--rebuild '" + out.string() + "'");
    EXPECT_EQ(r.status, 1);
    // Compared as sets, because the pipeline tells its losses in the order they happened, which
    // need not be the order of the check.
    EXPECT_EQ(std::set<std::string>(r.findings.begin(), r.findings.end()), lost);
    // The expected content is computed from the test frames and not from a file of this run, since
    // the run's own result files are incomplete.
    EXPECT_EQ(readFile(out / "powerData.csv"), expectedResultLines(testFrames(50000), true));
    EXPECT_EQ(readFile(out / "averageData.csv"), expectedResultLines(testFrames(50000), false));
}

}  // namespace
