// Tests of the check's and the recording's pure units, as tables: the clock
// arithmetic, the result matching's look-ahead and the JSON documents.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "checkJson.hpp"
#include "checkReport.hpp"
#include "injectedFaults.hpp"
#include "rawRowReader.hpp"
#include "rebuiltResults.hpp"
#include "recordingClock.hpp"
#include "reference.hpp"
#include "resultMatch.hpp"
#include "scratchWorkspace.hpp"

namespace {

namespace fs = std::filesystem;

constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
constexpr int32_t highest = std::numeric_limits<int32_t>::max();
// The number of values a 32-bit stamp can take, 4294967296. Adding a multiple of it to a full time
// leaves the low 32 bits, and so the stamp, as they were. The shift is done on an int64_t because
// 1 << 32 does not fit an int.
constexpr int64_t wrap = int64_t{1} << 32;

// The expected step is the difference taken modulo 2^32 into the range -2^31 to 2^31 - 1, so a
// recording that runs over the wrap shows no jump.
TEST(RecordingClock, ClockStepCountsTheWrapAsContinuous)
{
    struct Case {
        int32_t previous;
        int32_t next;
        int64_t step;
    };
    // From highest to lowest the plain difference is -(2^32 - 1); adding 2^32 gives 1. From 1 to
    // lowest it is -2^31 - 1, which becomes 2^31 - 1, a step forward. From 0 to lowest it is
    // exactly -2^31, which both directions could claim, and stays negative.
    const Case cases[] = {
        {0, 4, 4},
        {100, 90, -10},
        {-5, 5, 10},
        {highest, lowest, 1},  // the 32 bits wrap
        {lowest, highest, -1},
        {-2, 3, 5},
        {0, highest, highest},
        {0, lowest, lowest},  // half the circle is taken as back
        {1, lowest, int64_t{highest}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.previous) + " -> " + std::to_string(c.next));
        EXPECT_EQ(clockStep(c.previous, c.next), c.step);
    }
}

// A row holds the low 32 bits of its time only; of all the full times with these bits the one
// nearest the reference is expected.
TEST(RecordingClock, NearestFullTimeAcrossTheWrap)
{
    // Its low 32 bits are zero, so the full times that fit a stamp are k + stamp and that value
    // moved by whole wraps.
    const int64_t k = 411 * wrap;  // a multiple of 2^32 ms in 2026
    struct Case {
        int32_t stamp;
        int64_t referenceMs;
        int64_t fullMs;
    };
    // In the row with stamp 1000 the candidate k + 1000 lies wrap / 2 + 1000 below the reference
    // and k + wrap + 1000 lies wrap / 2 - 1000 above it, so the later one wins. With lowest and k
    // both candidates are wrap / 2 away.
    const Case cases[] = {
        {5, 0, 5},
        {5, k + 1000, k + 5},
        {5, k - 10, k + 5},         // the reference just before a wrap, the row just after
        {-5, k + 10, k - 5},        // and the other way round
        {lowest, k, k - wrap / 2},  // exactly half away: the lower one
        {1000, k + wrap / 2 + 2000, k + wrap + 1000},
        {highest, k + 2, k + wrap / 2 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.stamp) + " near " + std::to_string(c.referenceMs));
        const int64_t full = nearestFullTime(c.stamp, c.referenceMs);
        EXPECT_EQ(full, c.fullMs);
        // Whatever full time is chosen has to give the row's stamp back. The cast to uint32_t
        // keeps the value modulo 2^32: k - 5 becomes 2^32 - 5, which as an int32_t is -5 again.
        EXPECT_EQ(static_cast<int32_t>(static_cast<uint32_t>(full)), c.stamp);
        // No full time may be more than half a wrap from its reference, or another candidate would
        // be nearer. The tie with lowest sits exactly on the lower bound.
        EXPECT_LE(full - c.referenceMs, wrap / 2);
        EXPECT_GE(full - c.referenceMs, -wrap / 2);
    }
}

// The findings of matching `expected` lines (of raw data files 1, 2, ...)
// against a result file that holds `actual`.
std::vector<std::string> matchFindings(const std::vector<std::string>& expected, const std::vector<std::string>& actual,
                                       long& matched)
{
    // The process number keeps test processes that run at the same time off each other's file; the
    // calls within one process follow one another and remove the file at the end.
    const fs::path path = fs::temp_directory_path() / ("resultMatch-" + std::to_string(getpid()) + ".csv");
    {
        // The inner block ends the stream's life, so that all lines are written out before the
        // matcher opens the file.
        std::ofstream out(path, std::ios::binary);
        for (const std::string& line : actual) {
            out << line << '\n';
        }
    }
    CheckReport report;
    ResultFileSummary summary;
    // Findings speak of powerData.csv although the file on disk is named resultMatch-<pid>.csv:
    // the name comes from here, not from the path.
    summary.name = "powerData.csv";
    const auto match = std::make_unique<ResultMatch>();
    EXPECT_EQ(openResultMatch(*match, path.string(), summary), 0);
    // The expected lines are handed over in the order of their files, index 0 standing for
    // RawData1.csv.
    for (size_t i = 0; i < expected.size(); ++i) {
        expectResultLine(*match, static_cast<int>(i) + 1, expected[i], report);
    }
    EXPECT_EQ(finishResultMatch(*match, report), 0);
    fs::remove(path);
    // Strays count as lines too: with 32 of them among the 80 expected lines the summary has to
    // say 112.
    EXPECT_EQ(summary.lines, static_cast<long>(actual.size()));
    matched = summary.matched;
    return report.findings;
}

// The lines differ as text only: numbered("1.", 80) holds both 1.1 and 1.10, which are the same
// number. A matcher that compared values would mix them up.
std::vector<std::string> numbered(const char* prefix, int count)
{
    std::vector<std::string> lines;
    for (int i = 1; i <= count; ++i) {
        lines.push_back(prefix + std::to_string(i) + " , 2.000000");
    }
    return lines;
}

// Around a missing or stray line the matcher has to look further on to find where the two
// sequences agree again. The table goes from no disturbance to 32 lines in a row, the most that
// the look-ahead bridges here.
TEST(ResultMatch, FindsItsPlaceWithinTheLookAhead)
{
    const std::vector<std::string> lines = numbered("1.", 80);
    const auto with = [&](size_t at, size_t count, const std::vector<std::string>& inserted) {
        std::vector<std::string> out = lines;
        out.erase(out.begin() + static_cast<long>(at), out.begin() + static_cast<long>(at + count));
        out.insert(out.begin() + static_cast<long>(at), inserted.begin(), inserted.end());
        return out;
    };
    // For with(10, 32, {}): the indices 10 to 41 are gone, which are the lines of RawData11.csv to
    // RawData42.csv.
    std::vector<std::string> missing32;
    for (int i = 1; i <= 32; ++i) {
        missing32.push_back("RawData" + std::to_string(10 + i) + ".csv: its powerData.csv line is missing");
    }
    std::vector<std::string> stray32;
    for (int i = 1; i <= 32; ++i) {
        stray32.push_back("powerData.csv line " + std::to_string(10 + i) +
                          " matches no raw data file (another run's?)");
    }
    struct Case {
        const char* what;
        std::vector<std::string> actual;
        std::vector<std::string> findings;
        long matched;
    };
    // A missing line lowers the matched count (80 - 32 = 48), a stray does not. A line that agrees
    // in its first value and differs in the second is told as one difference, in channel 2, and
    // not as a missing line plus a stray; it does not count as matched.
    const Case cases[] = {
        {"the same lines", lines, {}, 80},
        {"one line missing", with(4, 1, {}), {"RawData5.csv: its powerData.csv line is missing"}, 79},
        {"one stray line",
         with(3, 0, {"9.0 , 9.0"}),
         {"powerData.csv line 4 matches no raw data file (another run's?)"},
         80},
        {"one line changed in its second value",
         with(6, 1, {"1.7 , 2.000001"}),
         {"powerData.csv line 7 differs from the line of RawData7.csv (channel 2)"},
         79},
        {"as many missing as the look-ahead holds", with(10, 32, {}), missing32, 48},
        {"as many strays as the look-ahead holds", with(10, 0, numbered("8.", 32)), stray32, 80},
        {"all lines missing at the end", with(0, 80, {}), {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        long matched = 0;
        const std::vector<std::string> findings = matchFindings(lines, c.actual, matched);
        // Only the number of findings is compared for this case, and its entry in the table stays
        // empty. The case is picked by its text, so the two strings have to stay the same.
        if (std::string(c.what) == "all lines missing at the end") {
            EXPECT_EQ(findings.size(), 80U);
        } else {
            EXPECT_EQ(findings, c.findings);
        }
        EXPECT_EQ(matched, c.matched);
    }
}

// The whole document is compared as text, so the order of the keys and the final newline are part
// of what is fixed here.
TEST(CheckJson, DocumentsAreExact)
{
#ifndef PIPELINE_HAS_JSON
    GTEST_SKIP() << "built without nlohmann-json: the check writes no JSON";
#else
    CheckReport r;
    // A byte that is not UTF-8 cannot stand in JSON. It is shown as the four characters \xFF,
    // whose backslash JSON doubles and the C++ literal below doubles once more.
    r.workDir = "w\xff";
    // One real backslash. It is written as \x5C, so that a name which itself contains the text
    // \xFF cannot be taken for one with the byte 0xFF.
    r.rawDataDir = "raw\\xdir";
    r.power.name = "powerData.csv";
    r.average.name = "averageData.csv";
    r.power.lines = 3;
    r.power.matched = 2;
    r.files = 2;
    r.firstFile = 1;
    r.lastFile = 2;
    r.rows = 700;
    r.finished = 1;
    // The findings alone turn the status to 1; nothing else in this report sets it. Their kind and
    // text come out as a pair.
    addFinding(r, "name", "RawData032.csv: not a raw data file name");
    addFinding(r, "stray", "quote \" and tab \t");
    // While `timed` is unset, start_ms, start and duration_ms are null rather than 0, which would
    // be a valid time. A result file without lines still gets its entry.
    EXPECT_EQ(reportJson(r),
              "{\"workdir\":\"w\\\\xFF\",\"raw_data_dir\":\"raw\\\\x5Cxdir\",\"files\":2,\"first_file\":1,"
              "\"last_file\":2,\"rows\":700,\"start_ms\":null,\"start\":null,\"duration_ms\":null,"
              "\"finished_files\":1,\"gaps\":0,\"longest_gap_ms\":0,\"results\":[{\"file\":\"powerData.csv\","
              "\"lines\":3,\"matched\":2},{\"file\":\"averageData.csv\",\"lines\":0,\"matched\":0}],"
              "\"events\":0,\"notes\":[],\"findings\":[{\"kind\":\"name\",\"text\":\"RawData032.csv: not a raw data "
              "file name\"},"
              "{\"kind\":\"stray\",\"text\":\"quote \\\" and tab \\t\"}],\"status\":1}\n");
    r.timed = true;
    r.startMs = 1000;
    r.spanMs = 2500;
    // The texts and the kinds are two lists that belong together index by index, so both are
    // emptied.
    r.findings.clear();
    r.findingKinds.clear();
    // A note leaves the status 0.
    addNote(r, "gaps", "gaps of more than 1 s in the clock: 1, the longest 3004 ms at RawData2.csv line 1");
    const std::string timed = reportJson(r);
    // Of "start" only the opening quote is compared: it shows that the value is now a string and
    // no longer null.
    EXPECT_NE(timed.find("\"start_ms\":1000,\"start\":\""), std::string::npos) << timed;
    EXPECT_NE(timed.find("\"duration_ms\":2500,"), std::string::npos) << timed;
    EXPECT_NE(timed.find("\"notes\":[{\"kind\":\"gaps\",\"text\":\"gaps of more than 1 s in the clock: 1, the "
                         "longest 3004 ms at RawData2.csv line 1\"}],\"findings\":[],\"status\":0}"),
              std::string::npos)
        << timed;
    // The error document takes the two directories from the report and the status from the
    // argument. The report still holds a time and a note here, and neither appears. A bad byte in
    // the message is escaped like one in a name.
    EXPECT_EQ(errorJson(r, "cannot read raw\xfe: Permission denied", 1),
              "{\"error\":\"cannot read raw\\\\xFE: Permission denied\",\"workdir\":\"w\\\\xFF\","
              "\"raw_data_dir\":\"raw\\\\x5Cxdir\",\"status\":1}\n");
#endif
}

}  // namespace

namespace {

// The names in `dir`.
std::set<std::string> namesIn(const fs::path& dir)
{
    // A set makes the comparison independent of the order in which the directory is read. Hidden
    // files are listed too, so a temporary file with a leading dot would show.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

}  // namespace

TEST(RebuiltResults, StopSignalAfterAnyCallLeavesNoTemporaryFile)
{
    // A stop signal comes right after each call that the rebuild of the two
    // result files makes through the OS layer, in turn, the temporary
    // file's creation among them: the signal ends the rebuild, and what is
    // left is the old result files or the whole new ones, never a temporary.
    const testing_support::Workspace ws;
    const fs::path out = ws.root / "rebuilt";
    fs::create_directory(out);
    const std::string powerLine = "1.000000 , 2.000000";
    const std::string averageLine = "3.000000 , 4.000000";
    // The power file is committed first and the average file only if that worked. The last call
    // also runs after the average file was committed, and must then leave it in place: the names
    // expected after the last call include it.
    const auto rebuild = [&] {
        RebuiltFile power;
        RebuiltFile average;
        if (beginRebuiltFile(power, (out / "powerData.csv").string()) != 0 ||
            beginRebuiltFile(average, (out / "averageData.csv").string()) != 0) {
            // When the second file cannot be begun, the first may already have its temporary file,
            // which has to go.
            abandonRebuiltFile(power);
            return;
        }
        appendRebuiltLine(power, powerLine);
        appendRebuiltLine(average, averageLine);
        if (commitRebuiltFile(power) == 0) {
            commitRebuiltFile(average);
        }
        abandonRebuiltFile(average);
    };
    // Starts from an empty directory, so that a temporary file found later comes from the current
    // round and not from an earlier one.
    const auto putOld = [&] {
        fs::remove_all(out);
        fs::create_directory(out);
        std::ofstream(out / "powerData.csv") << "old power\n";
        std::ofstream(out / "averageData.csv") << "old average\n";
    };
    putOld();
    // A run without faults gives the number of OS calls. It starts from the old files as the
    // rounds below do, so that call `nth` is the same step there.
    const long calls = testing_support::withFaults({}, rebuild);
    // With too few calls counted, the loops below would pass without having tried much.
    ASSERT_GT(calls, 4);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (long nth = 1; nth <= calls; ++nth) {
            SCOPED_TRACE(std::string(strsignal(signal)) + " after call " + std::to_string(nth));
            putOld();
            EXPECT_EQ(testing_support::signalAtCall(nth, signal, rebuild), signal);
            // Both names have to be there after any call: a result file is replaced in one step
            // and not removed first.
            EXPECT_EQ(namesIn(out), (std::set<std::string>{"averageData.csv", "powerData.csv"}));
            const std::string power = testing_support::readFile(out / "powerData.csv");
            const std::string average = testing_support::readFile(out / "averageData.csv");
            // Each file is judged on its own, because a signal between the two commits leaves the
            // new power file beside the old average file.
            EXPECT_TRUE(power == "old power\n" || power == powerLine + "\n") << power;
            EXPECT_TRUE(average == "old average\n" || average == averageLine + "\n") << average;
        }
    }
}

TEST(RawRowReader, AFailedOpenOrReadNamesItsFile)
{
    // Two raw data files of two rows each: the first read of a file brings
    // all of it, the second finds its end.
    const testing_support::Workspace ws;
    for (const int n : {1, 2}) {
        std::ofstream(ws.rawFile(n)) << "1,1,2,3,4,5,6,7,8\n2,1,2,3,4,5,6,7,8\n";
    }
    using testing_support::Call;
    // Calls are numbered from 1 across both files: read 1 brings RawData1.csv, read 2 finds its
    // end, read 3 brings RawData2.csv.
    const struct {
        const char* what;
        testing_support::Fault fault;
        int rows;  // read before the failure
        int file;  // the file named
    } cases[] = {
        {"the first read of RawData1.csv", {Call::read, 1, EIO}, 0, 1},
        {"the read that finds the end of RawData1.csv", {Call::read, 2, EIO}, 2, 1},
        {"the open of RawData2.csv", {Call::open, 2, EACCES}, 2, 2},
        {"the first read of RawData2.csv", {Call::read, 3, EIO}, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        RawRowReader reader;
        int rows = 0;
        int err = 0;
        RowResult result = RowResult::row;
        testing_support::withFaults({c.fault}, [&] {
            // Inside the lambda a failed ASSERT leaves the lambda only; `result` is then still
            // `row`, and the check for `failed` below reports it too.
            ASSERT_EQ(openRawRows(reader, ws.raw.string()), 0);
            ExportRow row;
            // The loop ends on the first result that is not a row and keeps it, since the end of
            // the data and a failure have to be told apart.
            while ((result = readRawRow(reader, row, err)) == RowResult::row) {
                ++rows;
            }
        });
        // The reader is closed after a failure as well, and the name of the failed file has to
        // outlast that, as it is compared below.
        closeRawRows(reader);
        EXPECT_EQ(result, RowResult::failed);
        EXPECT_EQ(err, c.fault.err);
        // Rows delivered before the failure stay valid: when the read at the end of RawData1.csv
        // fails, its two rows have already been handed out.
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(reader.failedFile, ws.rawFile(c.file).string());
    }
}

TEST(RawRowReader, FieldsOfMoreThanElevenCharactersAreRefused)
{
    // A field is a minus sign and digits, eleven characters at most, within
    // its range; leading zeros count.
    const struct {
        const char* line;
        bool row;
    } cases[] = {
        {"5,-0000000001,2,3,4,5,6,7,8", true},   {"5,-00000000001,2,3,4,5,6,7,8", false},
        {"5,00000000001,2,3,4,5,6,7,8", true},   {"5,000000000001,2,3,4,5,6,7,8", false},
        {"5,1,2,3,4,5,6,7,-00000000001", false}, {"-2147483648,1,2,3,4,5,6,7,8", true},
        {"-02147483648,1,2,3,4,5,6,7,8", false}, {"5,8388607,-8388608,3,4,5,6,7,8", true},
        {"5,8388608,2,3,4,5,6,7,8", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The parser wants the newline and 16 readable bytes after the line.
        std::string text = std::string(c.line) + "\n" + std::string(16, '\0');
        ExportRow row;
        const char* begin = text.data();
        // The end that is passed points at the newline and not behind it; the parser may read on
        // from there, which is what the extra bytes are for.
        EXPECT_EQ(parseRawRowLine(begin, begin + std::strlen(c.line), row), c.row);
    }
}
