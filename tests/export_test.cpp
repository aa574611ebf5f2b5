// Tests of sensor-export: raw data files written here, exported by the
// program, and read back through EDFlib's own reader (and MNE-Python where it
// is installed). Every failure case checks that no file is left behind.
#include <edflib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bdfWriter.hpp"
#include "eventsFile.hpp"
#include "fileFormats.hpp"
#include "injectedFaults.hpp"
#include "physicalRange.hpp"
#include "recordLayout.hpp"
#include "testSupport.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

struct Row {
    int32_t stamp;
    Samples samples;
};

// `count` rows of testSamples(first ...), stamped from `stamp` on, 4 ms apart.
std::vector<Row> rows(int count, int first = 0, int32_t stamp = 1000)
{
    std::vector<Row> out;
    for (int i = 0; i < count; ++i) {
        // The sum is taken in uint32_t so that a run of stamps can cross the top of the range,
        // where signed arithmetic would overflow. Started at 2147483647 - 200, row 50 gets
        // 2147483647 and row 51 gets -2147483645.
        out.push_back({static_cast<int32_t>(static_cast<uint32_t>(stamp) + 4U * static_cast<uint32_t>(i)),
                       testSamples(first + i)});
    }
    return out;
}

// Each row ends in a newline, the last one too. Tests that need a recording cut short therefore
// add an unfinished line by hand or strip the final byte.
std::string text(const std::vector<Row>& rs)
{
    std::string t;
    for (const Row& r : rs) {
        t += std::to_string(r.stamp);
        for (const int32_t v : r.samples) {
            t += "," + std::to_string(v);
        }
        t += "\n";
    }
    return t;
}

// What EDFlib reads back from one exported file. The handle in the header is closed by the time
// readBdf returns, so only the header's data may be used afterwards. Annotation onsets count units
// of 100 ns from the start of the file, which makes one row at 250 Hz 40000 units.
struct Bdf {
    edf_hdr_struct header{};
    std::vector<std::vector<int>> samples;  // per signal, the whole file
    std::vector<std::pair<long long, std::string>> annotations;
};

// Fills `bdf` and returns false if EDFlib cannot open the file. The samples and annotations are
// appended without clearing what is there, so a Bdf read into twice has only its header fit to
// look at.
bool readBdf(const fs::path& path, Bdf& bdf)
{
    if (edfopen_file_readonly(path.c_str(), &bdf.header, EDFLIB_READ_ALL_ANNOTATIONS) != 0) {
        return false;
    }
    // EDFlib does not count annotation signals in edfsignals, so this loop meets the data channels
    // alone, however many annotation signals the export needed.
    for (int s = 0; s < bdf.header.edfsignals; ++s) {
        // smp_in_file covers the whole file, including the zeros that complete the last record, so
        // one read fetches the signal and the vector's size shows the padding.
        std::vector<int> values(static_cast<size_t>(bdf.header.signalparam[s].smp_in_file));
        edfread_digital_samples(bdf.header.handle, s, static_cast<int>(values.size()), values.data());
        bdf.samples.push_back(values);
    }
    for (long long a = 0; a < bdf.header.annotations_in_file; ++a) {
        edf_annotation_struct annotation{};
        edf_get_annotation(bdf.header.handle, static_cast<int>(a), &annotation);
        bdf.annotations.emplace_back(annotation.onset, annotation.annotation);
    }
    // The handle has to be given back here: the tests read the same path again in loops, and
    // EDFlib refuses a path that it still has open.
    edfclose_file(bdf.header.handle);
    return true;
}

// Sets the modification time of `path` to `ms` since the epoch.
void setModified(const fs::path& path, int64_t ms)
{
    // Both the access and the modification time are set. The milliseconds are split into seconds
    // and nanoseconds: 1772600767891 gives 1772600767 s and 891000000 ns.
    timespec times[2] = {{ms / 1000, (ms % 1000) * 1000000}, {ms / 1000, (ms % 1000) * 1000000}};
    // A failed assertion leaves this function only, not the test that called it.
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Each test gets a fresh fixture and so a workspace of its own. The usual path through a test is
// writeRaw for the input, exportAll or exportWith to run the program, then readBdf on `output`.
class Export : public ::testing::Test {
protected:
    // Declared before `output`, whose initializer reads ws.root: members are initialized in the
    // order of their declaration.
    Workspace ws;
    fs::path output = ws.root / "out.bdf";

    // Writes raw data file `number`; RawData1.csv gets the modification time
    // a recording gives it, that of its last row (the nearest time whose low
    // 32 bits are that row's timestamp).
    void writeRaw(int number, const std::string& content)
    {
        writeFile(ws.rawFile(number), content);
        // Finds the newline before the last line. The search starts at the second to last byte to
        // pass over the newline that ends the content: in "a\nb\n" it starts at index 2, finds
        // index 1, and the last line begins at 2. With a single line nothing is found and the line
        // begins at 0.
        const size_t lastLine = content.rfind('\n', content.size() >= 2 ? content.size() - 2 : 0);
        const size_t from = lastLine == std::string::npos || content.size() < 2 ? 0 : lastLine + 1;
        // Empty content, or a last line without a comma, has no timestamp to take, so such a file
        // keeps the modification time that writing it gave.
        if (number == 1 && from < content.size() && content.find(',', from) != std::string::npos) {
            // Read as 64 bits because a stamp may be negative; the cast then keeps its low 32
            // bits.
            const auto stamp = static_cast<uint32_t>(std::stoll(content.substr(from, content.find(',', from) - from)));
            const int64_t now = static_cast<int64_t>(std::time(nullptr)) * 1000;
            // The unsigned difference wraps modulo 2^32, and read as signed it is the shortest way
            // from now to the stamp, forwards or backwards. With a stamp of 10 and low bits of now
            // at 4294967290 it is 16, so the file is dated 16 ms ahead and not 49.7 days back.
            setModified(ws.rawFile(1), now + static_cast<int32_t>(stamp - static_cast<uint32_t>(now)));
        }
    }

    RunResult exportWith(const std::string& options, const std::string& env = "")
    {
        // `options` goes into a shell command as it stands, so callers quote paths themselves and
        // may add a redirection. `env` is a NAME=value setting put before the program through the
        // env command, so it does not change the environment of the test process.
        return runIn(ws, (env.empty() ? "" : "env " + env + " ") + SENSOR_EXPORT_BIN, options);
    }
    // `extra` is placed before the output path, so it should hold options only: a plain argument
    // in it would be taken as the output.
    RunResult exportAll(const std::string& extra = "") { return exportWith(extra + " '" + output.string() + "'"); }
};

TEST_F(Export, RoundTripOfSamplesAndHeader)
{
    // 623 rows make two full records of 250 and one of 123 that 127 zeros complete. They are split
    // at 500 rows because a shorter file that is not the last draws a warning, and this run must
    // print none.
    const auto all = rows(623);
    writeRaw(1, text({all.begin(), all.begin() + 500}));
    writeRaw(2, text({all.begin() + 500, all.end()}));
    const RunResult run = exportAll();
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    Bdf bdf;
    ASSERT_TRUE(readBdf(output, bdf));
    EXPECT_EQ(bdf.header.filetype, EDFLIB_FILETYPE_BDFPLUS);
    ASSERT_EQ(bdf.header.edfsignals, 8);
    // EDFLIB_TIME_DIMENSION is one second in EDFlib's units of 100 ns.
    EXPECT_EQ(bdf.header.datarecord_duration, EDFLIB_TIME_DIMENSION);
    EXPECT_EQ(bdf.header.datarecords_in_file, 3);
    for (int s = 0; s < 8; ++s) {
        SCOPED_TRACE(s);
        const edf_param_struct& p = bdf.header.signalparam[s];
        std::string label = "ch" + std::to_string(s + 1);
        // The header's text fields have a fixed width and are filled up with spaces, so the
        // expected label is "ch1" and 13 spaces.
        label.resize(16, ' ');
        EXPECT_EQ(p.label, label);
        EXPECT_EQ(p.smp_in_datarecord, 250);
        // Without --scale the physical range equals the digital one, so a physical value is the
        // count itself.
        EXPECT_EQ(p.dig_min, -8388608);
        EXPECT_EQ(p.dig_max, 8388607);
        EXPECT_EQ(p.phys_min, -8388608.0);
        EXPECT_EQ(p.phys_max, 8388607.0);
        EXPECT_STREQ(p.physdimension, "count   ");
        ASSERT_EQ(bdf.samples[static_cast<size_t>(s)].size(), 750U);
        for (size_t i = 0; i < 750; ++i) {
            // Row i has to be at index i across the boundary between the two raw files, and from
            // index 623 on the padding has to read as zero. The assertion stops at the first wrong
            // sample instead of reporting hundreds.
            ASSERT_EQ(bdf.samples[static_cast<size_t>(s)][i], i < 623 ? all[i].samples[static_cast<size_t>(s)] : 0)
                << i;
        }
    }
    // The first padded sample, 623 / 250 s after the start, in units of 100 ns.
    ASSERT_EQ(bdf.annotations.size(), 1U);
    EXPECT_EQ(bdf.annotations[0].first, 24920000);
    EXPECT_EQ(bdf.annotations[0].second, "end of data");
}

// The rows carry only the low 32 bits of the time, so the program takes the rest from the
// modification time of RawData1.csv. The start written to the header has to come out the same for
// each file time that lies near enough.
TEST_F(Export, StartTimeIsTheFirstStampNearestTheFileTime)
{
    // 2026-03-04 05:06:07.891 UTC is 1772600767891 ms.
    constexpr int64_t start = 1772600767891;
    // 1772600767891 is 412 x 2^32 + 3074241939, and those low bits read as a signed stamp are
    // -1220725357. The test thus also covers negative stamps.
    const auto low = static_cast<int32_t>(static_cast<uint32_t>(start));
    struct Case {
        const char* what;
        int64_t modified;
        const char* tz;
        int hour;
        int day;
    };
    // Times that share their low 32 bits lie about 49.7 days apart, so a file time up to half of
    // that away still finds the right one, and 20 days is within it. In a POSIX TZ the sign is
    // reversed: XST-3 is three hours ahead of UTC, so 05:06 becomes 08:06, and YST7 is seven
    // behind, so it becomes 22:06 on the day before.
    const Case cases[] = {
        {"file written 2 s later", start + 2000, "UTC0", 5, 4},
        {"file copied 20 days later", start + 20LL * 86400000, "UTC0", 5, 4},
        {"file time 20 days earlier", start - 20LL * 86400000, "UTC0", 5, 4},
        {"local time east of UTC", start + 2000, "XST-3", 8, 4},
        {"local time west of UTC", start + 2000, "YST7", 22, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeRaw(1, text(rows(10, 0, low)));
        // This has to follow writeRaw, which dates the file near today from its last row.
        setModified(ws.rawFile(1), c.modified);
        fs::remove(output);
        const RunResult timed = exportWith("'" + output.string() + "'", std::string("TZ=") + c.tz);
        // Only the status is asserted: a file time 20 days off also brings the warning that the
        // start date may be wrong.
        ASSERT_EQ(timed.status, 0) << timed.errors;
        Bdf bdf;
        ASSERT_TRUE(readBdf(output, bdf));
        EXPECT_EQ(bdf.header.startdate_year, 2026);
        EXPECT_EQ(bdf.header.startdate_month, 3);
        EXPECT_EQ(bdf.header.startdate_day, c.day);
        EXPECT_EQ(bdf.header.starttime_hour, c.hour);
        EXPECT_EQ(bdf.header.starttime_minute, 6);
        EXPECT_EQ(bdf.header.starttime_second, 7);
        // 0.891 s in units of 100 ns.
        EXPECT_EQ(bdf.header.starttime_subsecond, 8910000);
    }
}

// Each set of annotations is compared whole, so the cases that expect no note also fail on one
// that should not be there. A gap takes a step of more than 1000 ms. Onsets follow the row's place
// in the file, not the clock, because the samples lie back to back and a gap is not filled.
TEST_F(Export, GapsAndTheClockWrap)
{
    struct Case {
        const char* what;
        std::vector<int32_t> steps;  // from each row to the next; the rest are 4 ms
        std::vector<std::pair<long long, std::string>> gaps;
    };
    // 300 rows; the step after row 99 is varied. Row 100 is 0.4 s in.
    const Case cases[] = {
        {"a gap of 1.5 s", {1500}, {{4000000, "BAD gap of 1500 ms"}}},
        {"a step of exactly one second is no gap", {1000}, {}},
        {"a step back is no gap, but the clock set back", {-5000}, {{4000000, "clock set back by 5000 ms"}}},
        {"a step back below a second is not annotated", {-900}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto all = rows(300);
        for (size_t i = 100; i < all.size(); ++i) {
            // Only steps[0] is used. Shifting row 100 and those after it by the difference from 4
            // ms makes the step after row 99 the one wanted and leaves the others alone: for 1500
            // each of these rows moves by 1496.
            all[i].stamp += c.steps[0] - 4;
        }
        writeRaw(1, text(all));
        const RunResult run = exportAll();
        ASSERT_EQ(run.status, 0) << run.errors;
        Bdf bdf;
        ASSERT_TRUE(readBdf(output, bdf));
        std::vector<std::pair<long long, std::string>> expected = c.gaps;
        // 300 rows leave the second record half filled, and its padding begins at 300 x 40000.
        expected.emplace_back(12000000, "end of data");
        EXPECT_EQ(bdf.annotations, expected);
    }
    {
        SCOPED_TRACE("the clock wraps inside a file, once smoothly and once across a gap");
        auto all = rows(300, 0, 2147483647 - 4 * 50);  // row 50 is the last before the wrap
        for (size_t i = 200; i < all.size(); ++i) {
            // These stamps are past the wrap and negative already. Adding 2000 to row 200 and
            // those after it makes the one step before row 200 2004 ms, which is the gap expected
            // at 200 x 40000 = 8000000; the wrap after row 50 has to pass without a note.
            all[i].stamp = static_cast<int32_t>(static_cast<uint32_t>(all[i].stamp) + 2000U);
        }
        writeRaw(1, text(all));
        const RunResult run = exportAll();
        ASSERT_EQ(run.status, 0) << run.errors;
        Bdf bdf;
        ASSERT_TRUE(readBdf(output, bdf));
        const std::vector<std::pair<long long, std::string>> expected = {{8000000, "BAD gap of 2004 ms"},
                                                                         {12000000, "end of data"}};
        EXPECT_EQ(bdf.annotations, expected);
        // The last row is still at its own index, so neither the wrap nor the gap moved any
        // sample.
        EXPECT_EQ(bdf.samples[0][299], all[299].samples[0]);
    }
    {
        SCOPED_TRACE("one record with two gaps and its end: a third annotation signal");
        // Three rows fill one record only in part, so it has to take two gaps and the end of data,
        // at rows 1, 2 and 3, which are 40000 units apart.
        writeRaw(1, "1000,1,2,3,4,5,6,7,8\n3000,1,2,3,4,5,6,7,8\n5000,1,2,3,4,5,6,7,8\n");
        fs::remove(output);
        const RunResult run = exportAll();
        EXPECT_EQ(run.status, 0) << run.errors;
        Bdf bdf;
        ASSERT_TRUE(readBdf(output, bdf));
        const std::vector<std::pair<long long, std::string>> expected = {
            {40000, "BAD gap of 2000 ms"}, {80000, "BAD gap of 2000 ms"}, {120000, "end of data"}};
        EXPECT_EQ(bdf.annotations, expected);
    }
}

// A record holds one annotation for each annotation signal, so many gaps need either more signals
// or shorter records. The record duration expected in each case tells which of the two was chosen.
TEST_F(Export, FrequentGapsAreAllKept)
{
    struct Case {
        const char* what;
        int rows;
        std::vector<int> gapsAfter;  // rows after which the clock jumps by 1.5 s
        long long recordDuration;    // of the file's data records, in 100 ns
    };
    std::vector<int> threeASecond;
    // This gives 60 gaps, after rows 40, 123 and so on up to 4937. Over 20 records of a second
    // that is three a record, so the records stay one second long.
    for (int r = 40; r < 20 * 250; r += 83) {
        threeASecond.push_back(r);
    }
    std::vector<int> seventyInOneSecond;
    // 70 gaps within a single record are more than the 64 annotation signals a file can have, so
    // the records have to be halved: two records with 35 signals each.
    for (int r = 0; r < 70; ++r) {
        seventyInOneSecond.push_back(r);
    }
    std::vector<int> everyRow;
    // The last row is left out because no row follows it: 300 rows have 299 steps.
    for (int r = 0; r < 299; ++r) {
        everyRow.push_back(r);
    }
    const Case cases[] = {
        {"three gaps a second for 20 s: more signals", 20 * 250, threeASecond, 10000000},
        {"70 gaps in one second: records of half a second", 250, seventyInOneSecond, 5000000},
        {"a gap after each of 300 rows: records of 0.2 s", 300, everyRow, 2000000},
        {"one record of 200 rows with one gap", 200, {99}, 10000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto all = rows(c.rows);
        for (const int after : c.gapsAfter) {
            // Each jump moves all later rows, so the jumps add up and the step after each listed
            // row becomes 1500 ms while the others stay at 4 ms.
            for (size_t i = static_cast<size_t>(after) + 1; i < all.size(); ++i) {
                all[i].stamp += 1500 - 4;
            }
        }
        writeRaw(1, text(all));
        fs::remove(output);
        const RunResult run = exportAll();
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        Bdf bdf;
        ASSERT_TRUE(readBdf(output, bdf));
        EXPECT_EQ(bdf.header.datarecord_duration, c.recordDuration);
        std::vector<long long> gaps;
        for (const auto& [onset, annotation] : bdf.annotations) {
            if (annotation == "BAD gap of 1500 ms") {
                gaps.push_back(onset);
            }
        }
        std::vector<long long> expected;
        for (const int after : c.gapsAfter) {
            // A gap is marked at the first row after it, so a jump after row 99 is expected at 100
            // x 40000.
            expected.push_back((after + 1) * 40000LL);
        }
        // Only what was read is sorted: gapsAfter ascends, so the expected onsets are in order
        // already.
        std::sort(gaps.begin(), gaps.end());
        EXPECT_EQ(gaps, expected);
        // The samples at their places, the last record completed with zeros.
        const long long perRecord = c.recordDuration * 250 / 10000000;
        // The row count rounded up to whole records. With 0.2 s records perRecord is 50 and 300
        // rows stay 300; with one-second records 200 rows become 250.
        EXPECT_EQ(static_cast<long long>(bdf.samples[0].size()), (c.rows + perRecord - 1) / perRecord * perRecord);
        EXPECT_EQ(bdf.samples[3][static_cast<size_t>(c.rows) - 1], all.back().samples[3]);
        // Shorter records must not change the sampling rate: 50 samples in 2000000 units are still
        // 250 a second.
        EXPECT_DOUBLE_EQ(static_cast<double>(bdf.header.signalparam[0].smp_in_datarecord) * 10000000.0 /
                             static_cast<double>(bdf.header.datarecord_duration),
                         250.0);
    }
}

// The export succeeds in each of these cases and writes its file. The whole of stderr is compared,
// so a second warning beside the expected one fails the test too.
TEST_F(Export, WarningsWhereTheRecordingLooksWrong)
{
    struct Case {
        const char* what;
        std::string warning;
    };
    // The text in `what` also chooses how the files are made below, so the two places have to be
    // changed together.
    const Case cases[] = {
        {"a short file that is not the last",
         "sensor-export: warning: ../RawDataFiles/RawData1.csv holds 200 rows but is not the last file (two runs in "
         "one workspace?)\n"},
        {"an empty file that is not the last",
         "sensor-export: warning: ../RawDataFiles/RawData2.csv holds 0 rows but is not the last file (two runs in "
         "one workspace?)\n"},
        {"files after a hole",
         "sensor-export: warning: RawData4.csv and 1 more follow a missing RawData3.csv and are not exported\n"},
        {"the last file numbered 2147483647, after a hole",
         "sensor-export: warning: RawData2147483647.csv follows a missing RawData3.csv and is not exported\n"},
        {"the clock set back",
         "sensor-export: warning: ../RawDataFiles/RawData2.csv line 1: the clock was set back by 7996 ms\n"},
        {"a modification time two days away",
         "sensor-export: warning: the modification time of ../RawDataFiles/RawData1.csv is more than a day away "
         "from the time of its rows: the start date may be off by a multiple of 49.7 days; give it with --start\n"},
        {"a modification time two days away, and --start", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases leave files with different numbers behind, such as RawData5.csv, and any left
        // over would change the warnings of the next case.
        fs::remove_all(ws.raw);
        fs::create_directory(ws.raw);
        fs::remove(output);
        const std::string what = c.what;
        const int first = what == "a short file that is not the last" ? 200 : 500;
        writeRaw(1, text(rows(first)));
        // The second file normally goes on where the first ends: after 500 rows the last stamp is
        // 2996 and the next 3000. For the clock set back it starts at -5000, which is 7996 ms
        // before 2996.
        writeRaw(2, text(rows(100, first, what == "the clock set back" ? 1000 - 6000 : 1000 + 4 * first)));
        if (what == "an empty file that is not the last") {
            // The empty file has to be followed by another, since it is no cause for a warning
            // when it is the last.
            writeRaw(3, text(rows(100, first, 1000 + 4 * first)));
            writeRaw(2, "");
        } else if (what == "files after a hole") {
            writeRaw(4, text(rows(10)));
            writeRaw(5, text(rows(10)));
        } else if (what == "the last file numbered 2147483647, after a hole") {
            // 2147483647 is the largest value of a 32-bit int, so finding this file must not
            // depend on counting one past it.
            writeRaw(2147483647, text(rows(10)));
        } else if (what.rfind("a modification time two days away", 0) == 0) {
            // Matches both cases that begin with these words; they differ only in --start, given
            // below, which has to silence the warning because the file time is then not needed for
            // the date.
            const int64_t now = static_cast<int64_t>(std::time(nullptr)) * 1000;
            // The stamp of row 499, the last in RawData1.csv. The file is dated as writeRaw would
            // date it and then two days later, past the one day that is let through.
            const auto stamp = static_cast<uint32_t>(1000 + 4 * 499);
            setModified(ws.rawFile(1),
                        now + static_cast<int32_t>(stamp - static_cast<uint32_t>(now)) + 2 * 24 * 3600 * 1000LL);
        }
        const RunResult run = exportAll(what.find("--start") != std::string::npos ? "--start 2026-01-01T00:00:00" : "");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.errors, c.warning);
        EXPECT_TRUE(fs::exists(output));
    }
}

TEST_F(Export, HeaderTakesTheStartSubjectAndRecording)
{
    // 300 rows in one file are enough, as this test looks at the header only.
    writeRaw(1, text(rows(300)));
    const RunResult run =
        exportAll("--start 2024-03-05T14:07:09.250 --subject 'P 17' --recording 'left arm, session 2'");
    ASSERT_EQ(run.status, 0) << run.errors;
    Bdf bdf;
    ASSERT_TRUE(readBdf(output, bdf));
    EXPECT_EQ(bdf.header.startdate_year, 2024);
    EXPECT_EQ(bdf.header.startdate_month, 3);
    EXPECT_EQ(bdf.header.startdate_day, 5);
    EXPECT_EQ(bdf.header.starttime_hour, 14);
    EXPECT_EQ(bdf.header.starttime_minute, 7);
    EXPECT_EQ(bdf.header.starttime_second, 9);
    // The 250 ms of --start in units of 100 ns.
    EXPECT_EQ(bdf.header.starttime_subsecond, 2500000);
    // The header's own text: the patient field starts with the code, the
    // recording field holds the text after its standard subfields.
    const std::string head = readFile(output).substr(0, 256);
    // Spaces separate the subfields within a field, so the space in 'P 17' is written as an
    // underscore and the code stays one subfield.
    EXPECT_EQ(head.substr(8, 5), "P_17 ");
    EXPECT_NE(head.substr(88, 80).find(" left_arm,_session_2"), std::string::npos) << head.substr(88, 80);

    // 40 characters, the most either field takes, are kept whole.
    const std::string forty = "abcdefghij0123456789ABCDEFGHIJ0123456789";
    fs::remove(output);
    ASSERT_EQ(exportAll("--start 2024-03-05T14:07:09 --subject " + forty + " --recording " + forty).status, 0);
    const std::string longHead = readFile(output).substr(0, 256);
    EXPECT_EQ(longHead.substr(8, 41), forty + " ");
    // The standard subfields take 28 characters, the text 40, and 12 spaces complete the field's
    // 80.
    EXPECT_EQ(longHead.substr(88, 80), "Startdate 05-MAR-2024 X X X " + forty + std::string(12, ' '));
    // The second read into the same Bdf: its header is replaced, while its samples and annotations
    // now hold both files and are not looked at.
    ASSERT_TRUE(readBdf(output, bdf));
    EXPECT_EQ(std::string(bdf.header.recording_additional).substr(0, 41), forty + " ");
    // In turn a day that February does not have, a year before 1985, a word in place of a time, an
    // empty code and text that is not ASCII. Status 2 stands for arguments the program refuses;
    // files it cannot read or write give 1.
    for (const char* bad : {"--start 2024-02-30T10:00:00", "--start 1970-01-01T00:00:00", "--start today",
                            "--subject ''", "--recording 'caf\xc3\xa9'"}) {
        SCOPED_TRACE(bad);
        fs::remove(output);
        EXPECT_EQ(exportAll(bad).status, 2);
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST_F(Export, DescriptionGivesDefaultsThatOptionsOverride)
{
    writeRaw(1, text(rows(300)));
    // recording.conf is looked for in the directory the program runs in, ws.work, and not beside
    // the raw data.
    writeFile(ws.work / "recording.conf",
              "# montage of the lab\n"
              "scale = 2\nunit = uV\n"
              "labels = Fp1,Fp2,C3,C4,P3,P4,O1,O2\n"
              "subject = S 07\nrecording = resting state\n"
              "transducer = AgAgCl cup\nprefilter = HP:0.1Hz\n");
    struct Case {
        const char* options;
        std::vector<std::string> labels;
        const char* unit;
        double physicalMax;
        const char* subject;
        const char* recording;
    };
    const std::vector<std::string> described = {"Fp1", "Fp2", "C3", "C4", "P3", "P4", "O1", "O2"};
    const std::vector<std::string> given = {"a", "b", "c", "d", "e", "f", "g", "h"};
    // Each option replaces only its own setting, so the labels from the file remain when just
    // --scale and --unit are given. Two uV a count would need -16777216 in the header, nine
    // characters where eight fit, so the range is written in mV, with 16777.214 as its upper end.
    const Case cases[] = {
        {"", described, "mV", 16777.214, "S_07", "resting_state"},
        {"--scale 1 --unit count", described, "count", 8388607, "S_07", "resting_state"},
        {"--labels a,b,c,d,e,f,g,h --subject P1 --recording other", given, "mV", 16777.214, "P1", "other"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const RunResult run = exportAll(c.options);
        ASSERT_EQ(run.status, 0) << run.errors;
        Bdf bdf;
        ASSERT_TRUE(readBdf(output, bdf));
        for (int s = 0; s < 8; ++s) {
            SCOPED_TRACE(s);
            const edf_param_struct& p = bdf.header.signalparam[s];
            std::string label = c.labels[static_cast<size_t>(s)];
            label.resize(16, ' ');
            EXPECT_EQ(p.label, label);
            std::string unit = c.unit;
            unit.resize(8, ' ');
            EXPECT_EQ(p.physdimension, unit);
            // The header has eight characters for the number, too few for all digits of 16777.214,
            // hence the tolerance.
            EXPECT_NEAR(p.phys_max, c.physicalMax, 0.01);
            EXPECT_EQ(std::string(p.transducer).substr(0, 10), "AgAgCl cup");
            EXPECT_EQ(std::string(p.prefilter).substr(0, 9), "HP:0.1Hz ");
        }
        const std::string head = readFile(output).substr(0, 256);
        EXPECT_EQ(head.substr(8, std::strlen(c.subject) + 1), std::string(c.subject) + " ");
        EXPECT_NE(head.substr(88, 80).find(std::string(" ") + c.recording), std::string::npos) << head.substr(88, 80);
    }
    // A bad line stops the export before it writes anything.
    writeFile(ws.work / "recording.conf", "scale = 2\nunit = uV\nlabels = Fp1,Fp1\n");
    fs::remove(output);
    // --labels would replace the line at fault, but the description is checked as a whole first,
    // so the export still stops.
    const RunResult bad = exportAll("--labels a,b,c,d,e,f,g,h");
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.errors, "sensor-export: recording.conf line 3: labels: eight names are needed, not 2\n");
    EXPECT_FALSE(fs::exists(output));
}

// The unit field holds ASCII, so both Unicode characters that are used for micro have to become a
// plain u, whether they come from the option or from recording.conf.
TEST_F(Export, MicroAsALabTypesItIsUvInTheHeader)
{
    writeRaw(1, text(rows(300)));
    const std::string sign = "\xC2\xB5";  // U+00B5
    const std::string mu = "\xCE\xBC";    // U+03BC
    struct Case {
        const char* name;
        std::string options;
        std::string description;  // recording.conf, none when empty
        const char* unit;
    };
    const std::vector<Case> cases = {
        {"--unit with the micro sign", "--scale 0.5 --unit " + sign + "V", "", "uV"},
        {"--unit with the Greek mu", "--scale 0.5 --unit " + mu + "V", "", "uV"},
        {"recording.conf", "", "scale = 0.5\nunit = " + sign + "V\n", "uV"},
        {"another prefix holds more", "--scale 2 --unit " + mu + "V", "", "mV"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed for each case, or the description of an earlier one would supply defaults to the
        // next.
        fs::remove(ws.work / "recording.conf");
        if (!c.description.empty()) {
            writeFile(ws.work / "recording.conf", c.description);
        }
        fs::remove(output);
        const RunResult run = exportAll(c.options);
        ASSERT_EQ(run.status, 0) << run.errors;
        Bdf bdf;
        ASSERT_TRUE(readBdf(output, bdf));
        for (int s = 0; s < 8; ++s) {
            // The unit filled up with spaces to the eight characters of its field.
            EXPECT_EQ(std::string(bdf.header.signalparam[s].physdimension),
                      (c.unit + std::string(8, ' ')).substr(0, 8));
        }
        // The header is ASCII after BDF's first byte, 0xFF.
        const std::string header = readFile(output).substr(1, 256 * 11 - 1);
        // A byte above 0x7E fails whether char is signed or not: it is either negative, and so
        // below 0x20, or too large.
        EXPECT_TRUE(std::all_of(header.begin(), header.end(), [](char b) { return b >= 0x20 && b <= 0x7E; }));
    }
}

// The wall clock in milliseconds, as the rows are stamped.
int64_t nowMs()
{
    timespec now{};
    timespec_get(&now, TIME_UTC);
    // Whole milliseconds, with the rest cut off, so the result does not run ahead of the clock.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The full time, nearest to `nearMs`, whose low 32 bits are `stamp`.
int64_t fullTime(int32_t stamp, int64_t nearMs)
{
    // The same wrapping difference as in writeRaw, between -2^31 and 2^31 - 1 ms. The result is
    // right as long as `nearMs` is less than about 24.8 days from the true time.
    return nearMs + static_cast<int32_t>(static_cast<uint32_t>(stamp) - static_cast<uint32_t>(nearMs));
}

// Marks inside the recording are annotated, those outside it are counted and left out, and a text
// is cut to 40 bytes without splitting a character. The marks are not in order of time, so the
// test also covers a file of events that is not sorted.
TEST_F(Export, EventsAreAnnotatedAtTheirTime)
{
    // 600 rows from stamp 1000, 4 ms apart: the last is 2396 ms after the first.
    writeRaw(1, text(rows(500)));
    writeRaw(2, text(rows(100, 500, 1000 + 2000)));
    // The full time of the first row. events.csv holds full times while the rows hold 32 bits, so
    // the marks have to be written around the same full time that the program derives from the
    // file's modification time.
    const int64_t first = fullTime(1000, static_cast<int64_t>(std::time(nullptr)) * 1000);
    // 38 letters and a character of two bytes fill the 40 bytes exactly, so the cut falls between
    // two characters and nothing more is lost.
    const std::string cut = std::string(38, 'x') + "\xC3\xA9";  // 40 bytes: the 41st is a character's first
    // The character after these 39 letters takes bytes 40 and 41, so it has to be dropped whole
    // and 39 bytes remain.
    const std::string straddled = std::string(39, 'y');         // the 40th byte is a character's first
    const std::string forty(40, 'z');
    std::string longest;  // of 200 characters of four bytes: the longest line an event can have
    for (size_t c = 0; c < maxEventCharacters; ++c) {
        longest += "\xF0\x9F\x98\x80";
    }
    struct Mark {
        int64_t offsetMs;
        std::string text;
        bool kept;
        std::string annotation = "";  // when the text is cut
        bool longestTime = false;     // the time written with 19 digits
    };
    const std::vector<Mark> marks = {
        {1234, "late in the file, early in time", true},
        {-5, "before the first row", false},
        {0, "at the first row", true},
        {1, "say \"go\", now", true},
        {2396, "at the last row", true},
        {2397, "after the last row", false},
        {1500, "\xC3\xA9l\xC3\xA8ve", true},
        {2000, cut + "\xC3\xA9 and more", true, cut},
        {2100, straddled + "\xC3\xA9 and more", true, straddled},
        {2200, forty, true},
        {2300, longest, true, longest.substr(0, 40), true},
    };
    std::string lines;
    for (const Mark& m : marks) {
        std::string quoted;
        for (const char c : m.text) {
            // Within a quoted CSV field a quotation mark is written twice, which the mark with
            // "go" in it puts to the test.
            quoted += c == '"' ? "\"\"" : std::string(1, c);
        }
        std::string time = std::to_string(first + m.offsetMs);
        if (m.longestTime) {
            // Leading zeros take the time from 13 digits to 19 without changing its value, so this
            // line is as long as a valid one can be.
            time.insert(0, 19 - time.size(), '0');
        }
        lines += time + ",\"" + quoted + "\"\n";
    }
    // The length of the last line without its newline: 19 digits, a comma, two quotation marks and
    // 200 characters of four bytes make 822. It ensures that the test really reaches the longest
    // line the reader accepts.
    ASSERT_EQ(lines.size() - lines.rfind('\n', lines.size() - 2) - 2, maxEventLineBytes);
    writeFile(ws.work / "events.csv", lines + "not an event\n");
    const RunResult run = exportAll();
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors,
              "sensor-export: warning: events.csv: 1 event before the first row left out\n"
              "sensor-export: warning: events.csv: 1 event after the last row left out\n"
              "sensor-export: warning: events.csv: 3 events cut to 40 bytes, the longest annotation the BDF+ "
              "writer keeps\n"
              "sensor-export: warning: events.csv line 12 is no event: left out\n");
    Bdf bdf;
    ASSERT_TRUE(readBdf(output, bdf));
    std::vector<std::pair<long long, std::string>> expected;
    // Each at the first row stamped at or after it: rows are 4 ms apart.
    for (const Mark& m : marks) {
        if (m.kept) {
            // Rounds up to the next row: 1234 ms gives 1237 / 4 = 309, so row 309 at 1236 ms,
            // which is 12360000 units. An offset that is a multiple of 4 stays as it is.
            expected.emplace_back((m.offsetMs + 3) / 4 * 4 * 10000, m.annotation.empty() ? m.text : m.annotation);
        }
    }
    expected.emplace_back(24000000, "end of data");
    // Both lists are sorted, by onset and then by text, because the order of annotations in the
    // file is not what is tested.
    std::sort(expected.begin(), expected.end());
    std::sort(bdf.annotations.begin(), bdf.annotations.end());
    EXPECT_EQ(bdf.annotations, expected);

    // A file of events that cannot be read stops the export.
    fs::remove(ws.work / "events.csv");
    // A directory under that name exists but cannot be read as a file. That has to end the export,
    // unlike having no events.csv at all, which is normal.
    fs::create_directory(ws.work / "events.csv");
    fs::remove(output);
    const RunResult unreadable = exportAll();
    EXPECT_EQ(unreadable.status, 1);
    EXPECT_EQ(unreadable.errors, "sensor-export: cannot read events.csv: not a regular file\n");
    EXPECT_FALSE(fs::exists(output));
}

// Lines of events.csv for marks `offsetMs` after `firstMs`, with their texts.
std::string eventLines(int64_t firstMs, const std::vector<std::pair<int64_t, std::string>>& marks)
{
    std::string lines;
    for (const auto& [offset, mark] : marks) {
        // The text is quoted but marks inside it are not doubled, so callers must not pass a text
        // that contains a quotation mark.
        lines += std::to_string(firstMs + offset) + ",\"" + mark + "\"\n";
    }
    return lines;
}

// Rows that share a stamp make several rows candidates for one mark; the first of them has to be
// chosen. A mark made during a stall goes to the first row after it, with a second annotation that
// says how early it was.
TEST_F(Export, OnsetIsThatOfTheFirstRowStampedAtOrAfterTheMark)
{
    // 20 reads of 5 rows, each read's rows sharing its stamp, 20 ms apart;
    // after read 9 (rows 45 to 49, at 180 ms) the stream stalls for 3 s:
    // read 10 (rows 50 to 54) is stamped 3200 ms, the last 3380 ms.
    std::vector<Row> all;
    for (int r = 0; r < 100; ++r) {
        const int read = r / 5;
        // Read 9 is stamped 1180 and read 10 is stamped 4200, a step of 3020 ms, which is the gap
        // expected at row 50.
        all.push_back({1000 + 20 * read + (read >= 10 ? 3000 : 0), testSamples(r)});
    }
    writeRaw(1, text(all));
    const int64_t first = fullTime(1000, static_cast<int64_t>(std::time(nullptr)) * 1000);
    struct Case {
        const char* name;
        int64_t offsetMs;
        int sample;        // the row it is annotated at, -1 when left out
        std::string note;  // the annotation beside it, if any
    };
    // At 181 ms the next stamp is 3200, so the mark goes to row 50 and is 3019 ms early. At 41 ms
    // the next is 60, the stamp of read 3, so it goes to row 15 with no note, as there is no gap
    // there.
    const Case cases[] = {
        {"at the first row", 0, 0, ""},
        {"between two reads", 30, 10, ""},
        {"at a read's stamp: its first row", 40, 10, ""},
        {"just after a read's stamp", 41, 15, ""},
        {"at the last read before the stall", 180, 45, ""},
        {"just after the last row before the stall", 181, 50, "mark made in gap, 3019 ms early"},
        {"during the stall", 2000, 50, "mark made in gap, 1200 ms early"},
        {"at the first row after the stall", 3200, 50, ""},
        {"after the stall", 3210, 55, ""},
        {"at the last row", 3380, 95, ""},
        {"before the first row", -1, -1, ""},
        {"after the last row", 3381, -1, ""},
    };
    std::vector<std::pair<int64_t, std::string>> marks;
    for (const Case& c : cases) {
        // The name of a case serves as the text of its event, so that its annotation can be found
        // again. Names have to differ and stay within 40 bytes, or the export would cut them; the
        // longest one here has exactly 40.
        marks.emplace_back(c.offsetMs, c.name);
    }
    writeFile(ws.work / "events.csv", eventLines(first, marks));
    const RunResult run = exportAll();
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors,
              "sensor-export: warning: events.csv: 1 event before the first row left out\n"
              "sensor-export: warning: events.csv: 1 event after the last row left out\n");
    Bdf bdf;
    ASSERT_TRUE(readBdf(output, bdf));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<long long> onsets;
        std::vector<long long> notes;
        for (const auto& [onset, annotation] : bdf.annotations) {
            if (annotation == c.name) {
                onsets.push_back(onset);
            }
            if (!c.note.empty() && annotation == c.note) {
                notes.push_back(onset);
            }
        }
        // Exactly one onset is expected, or none for a mark that is left out, so a mark written
        // twice fails as well.
        EXPECT_EQ(onsets, c.sample < 0 ? std::vector<long long>{} : std::vector<long long>{c.sample * 40000LL});
        if (!c.note.empty()) {
            EXPECT_EQ(notes, (std::vector<long long>{c.sample * 40000LL}));
        }
    }
    // The gap at the splice, at the first row after it; nothing else.
    std::vector<std::pair<long long, std::string>> others;
    for (const auto& annotation : bdf.annotations) {
        const std::string& said = annotation.second;
        // Sets aside the marks and the notes beside them; what remains must be just the gap and
        // the end, which catches any annotation that no case accounts for.
        if (said.rfind("mark made in gap", 0) != 0 &&
            std::none_of(std::begin(cases), std::end(cases), [&](const Case& c) { return said == c.name; })) {
            others.push_back(annotation);
        }
    }
    EXPECT_EQ(others, (std::vector<std::pair<long long, std::string>>{{50 * 40000LL, "BAD gap of 3020 ms"},
                                                                      {100 * 40000LL, "end of data"}}));
}

// Marks that come too densely for one-second records must not be lost. Six records with 64
// annotation signals hold 384, fewer than the 400 or 410 marks given here, so the program has to
// choose shorter records.
TEST_F(Export, EveryEventReachesTheFile)
{
    struct Case {
        const char* name;
        int rows;                      // 4 ms apart from stamp 1000
        std::vector<int64_t> offsets;  // of the marks, from the first row
    };
    std::vector<int64_t> every15ms;
    for (int i = 0; i < 400; ++i) {
        // The last mark is at 5985 ms, before the last of 1500 rows at 5996 ms, so none falls
        // outside the recording.
        every15ms.push_back(15 * i);
    }
    // Ten marks at one onset, so that equal times are seen not to be merged or dropped.
    std::vector<int64_t> sameMillisecond(10, 2000);
    std::vector<int64_t> both = every15ms;
    both.insert(both.end(), sameMillisecond.begin(), sameMillisecond.end());
    const Case cases[] = {
        {"400 events 15 ms apart in 6 s", 1500, every15ms},
        {"10 events in the same millisecond", 1000, sameMillisecond},
        {"both in 6 s", 1500, both},
        {"400 events 15 ms apart in 6 s, and more rows", 250 * 60, every15ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeRaw(1, text(rows(c.rows)));
        const int64_t first = fullTime(1000, static_cast<int64_t>(std::time(nullptr)) * 1000);
        std::vector<std::pair<int64_t, std::string>> marks;
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            // The number makes each text unique, so marks with the same onset can still be told
            // apart in the comparison.
            marks.emplace_back(c.offsets[i], "event " + std::to_string(i));
        }
        writeFile(ws.work / "events.csv", eventLines(first, marks));
        fs::remove(output);
        const RunResult run = exportAll();
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "");
        Bdf bdf;
        ASSERT_TRUE(readBdf(output, bdf));
        std::vector<std::pair<long long, std::string>> expected;
        for (size_t i = 0; i < c.offsets.size(); ++i) {
            expected.emplace_back((c.offsets[i] + 3) / 4 * 4 * 10000, "event " + std::to_string(i));
        }
        if (c.rows % 250 != 0) {
            expected.emplace_back(c.rows * 40000LL, "end of data");
        }
        std::sort(expected.begin(), expected.end());
        std::sort(bdf.annotations.begin(), bdf.annotations.end());
        EXPECT_EQ(bdf.annotations, expected);
        // The last row has kept its index, whatever length of record was chosen.
        EXPECT_EQ(bdf.samples[0][static_cast<size_t>(c.rows) - 1], testSamples(c.rows - 1)[0]);
    }
}

// Here even the shortest records do not offer enough places, so what is left out has to be counted
// in a warning or in a summary and must not vanish silently.
TEST_F(Export, WhatTheFormatCannotHoldIsCounted)
{
    // Three rows 2 s apart hold 3 records of one sample, 64 annotations
    // each: 200 marks at the first row and 2 gaps do not fit. The marks
    // come first, one slot stands for the gaps.
    writeRaw(1, "1000,1,2,3,4,5,6,7,8\n3000,1,2,3,4,5,6,7,8\n5000,1,2,3,4,5,6,7,8\n");
    const int64_t first = fullTime(1000, static_cast<int64_t>(std::time(nullptr)) * 1000);
    std::vector<std::pair<int64_t, std::string>> marks;
    for (int i = 0; i < 200; ++i) {
        // All marks share the first row's time; the number in the text shows which of them were
        // kept.
        marks.emplace_back(0, "mark " + std::to_string(i));
    }
    writeFile(ws.work / "events.csv", eventLines(first, marks));
    const RunResult run = exportAll();
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors,
              "sensor-export: warning: events.csv: 9 events left out: the BDF+ file holds no more annotations\n");
    Bdf bdf;
    ASSERT_TRUE(readBdf(output, bdf));
    // One sample a record: 4 ms in units of 100 ns.
    EXPECT_EQ(bdf.header.datarecord_duration, 40000);
    std::vector<std::pair<long long, std::string>> expected;
    // 3 x 64 = 192 places less one for the summary of the gaps leave 191 marks, the first in the
    // file; the other nine are those in the warning.
    for (int i = 0; i < 191; ++i) {
        expected.emplace_back(0, "mark " + std::to_string(i));
    }
    // The summary is placed at the first gap, row 1, and adds up both steps of 2000 ms.
    expected.emplace_back(40000, "BAD 2 more gaps, 4000 ms in all");
    std::sort(expected.begin(), expected.end());
    std::sort(bdf.annotations.begin(), bdf.annotations.end());
    EXPECT_EQ(bdf.annotations, expected);
}

// Runs the whole chain live: generator, pipeline, marker, check and export, and then lets
// MNE-Python read the result. Its point is that MNE drops just those epochs that reach across the
// stall.
TEST_F(Export, APacedRunWithAStallAndMarksInMne)
{
    if (std::system("/usr/bin/python3 -c 'import mne' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "MNE-Python is not installed (Debian package python3-mne)";
    }
    writeFile(ws.work / "recording.conf", "labels = Fp1,Fp2,C3,C4,P3,P4,O1,O2\n");
    // 2 s of rows at the sensor's pace, a stall of 2 s, then 3 s more.
    const std::string stream = std::string(SENSOR_STREAM_BIN) + " --rate 250 ";
    // The shell group joins two generator runs with a pause between them into one input, so the
    // pipeline sees a single stream that stalls. It gets 500 rows before the pause, the number
    // that fills RawData1.csv, and 750 after it.
    LiveRun recording = startLive(
        ws, {"/bin/sh", "-c", "{ " + stream + "500; sleep 2; " + stream + "750 --seed 2; } | " + SENSOR_PIPELINE_BIN});
    // This process stays open and takes one mark for each line fed to it, so each mark is stamped
    // when it arrives.
    LiveRun piped = startLive(ws, {SENSOR_MARK_BIN, "-"});
    // Marks as a stimulus loop makes them, two before the stall, one during
    // it (the first file full, the second not begun), two after it.
    struct When {
        int file;
        size_t rows;
        const char* text;
    };
    size_t made = 0;
    // Waiting for a number of rows in a file, not for a time, ties each mark to its place in the
    // stream. "stim B" waits for the 500th row and is then made while the generator sleeps.
    for (const When& w : {When{1, 150, "stim A"}, When{1, 300, "stim A"}, When{1, 500, "stim B"},
                          When{2, 100, "stim A"}, When{2, 400, "stim A"}}) {
        ASSERT_TRUE(eventually([&] { return lineCount(ws.rawFile(w.file)) >= w.rows; }));
        // A mark in the millisecond of the last row would sit at that row:
        // it is made once the clock has passed it.
        const std::string content = readFile(ws.rawFile(w.file));
        const size_t last = content.rfind('\n', content.size() - 2) + 1;
        const auto stamp = static_cast<int32_t>(std::stoll(content.substr(last, content.find(',', last) - last)));
        // Strictly later than the last row's stamp, so that the first row at or after the mark is
        // one still to come.
        ASSERT_TRUE(eventually([&] { return nowMs() > fullTime(stamp, nowMs()); }));
        feed(piped, std::string(w.text) + "\n");
        ++made;
        // Waits until the mark is on disk before the next one is fed, so the marks stay in order
        // and the count is exact.
        ASSERT_TRUE(eventually([&] { return lineCount(ws.work / "events.csv") == made; }));
    }
    // The end of its input is what lets the marker finish by itself with status 0.
    endInput(piped);
    EXPECT_EQ(finish(piped).status, 0);
    endInput(recording);
    ASSERT_EQ(finish(recording).status, 0);

    // The rows' clock, and for each mark the first row stamped at or after it.
    std::vector<int64_t> clock;
    // 1250 rows fill two files of 500 and leave 250 in the third.
    for (int n = 1; n <= 3; ++n) {
        const std::string content = readFile(ws.rawFile(n));
        // Steps from one line to the next and ends when the position after a newline is the end of
        // the content, so it relies on the final newline of each file.
        for (size_t at = 0; at < content.size(); at = content.find('\n', at) + 1) {
            const auto stamp = static_cast<int32_t>(std::stoll(content.substr(at, content.find(',', at) - at)));
            // The first stamp is completed from the wall clock, each later one from the row before
            // it, so the times run on even if the low 32 bits wrap during the test.
            clock.push_back(clock.empty() ? fullTime(stamp, static_cast<int64_t>(std::time(nullptr)) * 1000)
                                          : fullTime(stamp, clock.back()));
        }
    }
    ASSERT_EQ(clock.size(), 1250U);
    const int64_t stall = clock[500] - clock[499];
    // The second run begins after a sleep of 2 s; a step of a second or less would not count as a
    // gap and the rest of the test would have nothing to show.
    ASSERT_GT(stall, 1000);
    // The check sees an ordinary session: the stall is a note.
    const fs::path report = ws.root / "check.txt";
    EXPECT_EQ(runIn(ws, SENSOR_CHECK_BIN, ">'" + report.string() + "'").status, 0) << readFile(report);
    EXPECT_NE(readFile(report).find("notes: 1\ngaps of more than 1 s in the clock: 1, the longest " +
                                    std::to_string(stall) + " ms at RawData2.csv line 1\nfindings: 0\n"),
              std::string::npos)
        << readFile(report);
    EventsRead read;
    ASSERT_EQ(readEvents((ws.work / "events.csv").string(), read), 0);
    ASSERT_EQ(read.events.size(), 5U);
    std::string marks = "[";
    for (const Event& e : read.events) {
        // The first row stamped at or after the mark, found by the same rule as the export's. The
        // binary search needs the rows' clock in ascending order.
        const auto k = static_cast<size_t>(std::lower_bound(clock.begin(), clock.end(), e.ms) - clock.begin());
        ASSERT_LT(k, clock.size());
        SCOPED_TRACE(e.text + " at row " + std::to_string(k));
        // An epoch from -0.2 s to 0.5 s at the mark spans the splice when
        // it holds rows 499 and 500.
        const bool spans = k <= 499 + 50 && k + 126 > 500;
        // Makes sure that the marks fell where they were meant to, so that a run with odd timing
        // shows up here and not as a puzzling failure in the Python script.
        EXPECT_EQ(spans, e.text == "stim B");
        EXPECT_EQ(k == 500, e.text == "stim B");
        // Builds a Python list of tuples, with the booleans spelled as Python has them, to paste
        // into the script below.
        marks += "('" + e.text + "', " + std::to_string(k) + ", " + (spans ? "True" : "False") + "),";
    }
    marks += "]";
    const fs::path bdfFile = ws.root / "marks.bdf";
    const RunResult run = exportWith("'" + bdfFile.string() + "'");
    ASSERT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.errors, "");
    const fs::path script = ws.root / "marks.py";
    // The script checks onsets against row / 250 and expects the gap and the note at 2.0 s, which
    // is row 500. MNE by default drops epochs that overlap an annotation whose description starts
    // with BAD, so the dropped ones have to be those marked as spanning, and for that reason
    // alone.
    writeFile(script,
              "import mne, numpy, sys\n"
              "raw = mne.io.read_raw_bdf(sys.argv[1], preload=True, verbose='error')\n"
              "assert raw.ch_names == ['Fp1', 'Fp2', 'C3', 'C4', 'P3', 'P4', 'O1', 'O2'], raw.ch_names\n"
              "assert raw.info['sfreq'] == 250.0, raw.info['sfreq']\n"
              "marks = " +
                  marks +
                  "\n"
                  "annotations = list(zip(raw.annotations.onset, raw.annotations.description))\n"
                  "got = [(o, d) for o, d in annotations if d.startswith('stim')]\n"
                  "assert len(got) == len(marks), (got, marks)\n"
                  "for (onset, text), (mark, row, spans) in zip(got, marks):\n"
                  "    assert text == mark, (text, mark)\n"
                  "    assert abs(onset - row / 250) < 1e-6, (onset, row)\n"
                  "gaps = [(o, d) for o, d in annotations if d.startswith('BAD')]\n"
                  "assert len(gaps) == 1 and abs(gaps[0][0] - 2.0) < 1e-6, gaps\n"
                  "assert gaps[0][1] == 'BAD gap of " +
                  std::to_string(stall) +
                  " ms', gaps\n"
                  "notes = [(o, d) for o, d in annotations if d.startswith('mark made in gap')]\n"
                  "assert len(notes) == 1 and abs(notes[0][0] - 2.0) < 1e-6, notes\n"
                  "events, ids = mne.events_from_annotations(raw, verbose='error')\n"
                  "stim = {d: i for d, i in ids.items() if d.startswith('stim')}\n"
                  "chosen = events[numpy.isin(events[:, 2], list(stim.values()))]\n"
                  "epochs = mne.Epochs(raw, chosen, event_id=stim, tmin=-0.2, tmax=0.5, baseline=None,\n"
                  "                    preload=True, verbose='error')\n"
                  "dropped = [len(d) > 0 for d in epochs.drop_log]\n"
                  "assert dropped == [spans for _, _, spans in marks], (epochs.drop_log, marks)\n"
                  "assert all(d == () or d[0].startswith('BAD gap') for d in epochs.drop_log), epochs.drop_log\n");
    // A failed Python assert ends the script with a status other than 0.
    EXPECT_EQ(std::system(("/usr/bin/python3 '" + script.string() + "' '" + bdfFile.string() + "'").c_str()), 0);
}

TEST_F(Export, EveryAcceptedScaleReadsBackWithinHalfACount)
{
    // Read back through the header (physical and digital ranges), each sample
    // lies within half a count of count x scale, plus 3 parts in 10^6 of the
    // range; a unit takes another SI prefix where that holds more digits.
    struct Case {
        const char* options;
        double scale;      // of a count, in the unit written
        const char* unit;  // as written
    };
    // The unit written may differ from the one given, and the scale changes with it: 2 uV a count
    // is written as 0.002 mV, and 5e-7 V as 0.5 uV. A count has no prefixes, so its scales stay as
    // they are.
    const Case cases[] = {
        {"--scale 0.5 --unit uV", 0.5, "uV"},
        {"--scale 2 --unit uV", 0.002, "mV"},
        {"--scale 3.3 --unit uV", 0.0033, "mV"},
        {"--scale 1.19 --unit uV", 1.19, "uV"},
        {"--scale 1.1920928955078123 --unit count", 1.1920928955078123, "count"},
        {"--scale 0.0001 --unit mV", 0.0001, "mV"},
        {"--scale 5e-7 --unit V", 0.5, "uV"},
        {"--scale 1.19 --unit count", 1.19, "count"},
        {"", 1.0, "count"},
    };
    // The extremes of the 24-bit range, and the test samples.
    std::vector<Row> all = rows(250);
    // The first three rows are replaced by the lowest and highest count and zero, since errors in
    // the stored range show most at its ends.
    all[0].samples.fill(-8388608);
    all[1].samples.fill(8388607);
    all[2].samples.fill(0);
    writeRaw(1, text(all));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        fs::remove(output);
        const RunResult run = exportAll(c.options);
        ASSERT_EQ(run.status, 0) << run.errors;
        edf_hdr_struct header{};
        ASSERT_EQ(edfopen_file_readonly(output.c_str(), &header, EDFLIB_DO_NOT_READ_ANNOTATIONS), 0);
        for (int s = 0; s < 8; ++s) {
            EXPECT_EQ(std::string(header.signalparam[s].physdimension), (c.unit + std::string(8, ' ')).substr(0, 8));
            std::vector<double> physical(250);
            // 250 rows are exactly one record, so the whole signal is read and no padding enters
            // the comparison.
            ASSERT_EQ(edfread_physical_samples(header.handle, s, 250, physical.data()), 250);
            const double width = 16777215.0 * c.scale;
            for (size_t i = 0; i < 250; ++i) {
                const double exact = all[i].samples[static_cast<size_t>(s)] * c.scale;
                // With a scale of 1 this allows 0.5 + 3e-6 x 16777215, about 50.8 counts; the
                // second part covers the digits that the header's eight characters cannot hold.
                ASSERT_NEAR(physical[i], exact, 0.5 * c.scale + 3e-6 * width) << "signal " << s << ", sample " << i;
            }
        }
        // Closed within the loop because the next case exports to the same path and opens it
        // again.
        edfclose_file(header.handle);
    }
}

// The header stores the range once for each signal, so all eight have to be looked at.
TEST_F(Export, PhysicalRangeIsRoundedInEveryChannel)
{
    writeRaw(1, text(rows(250)));
    struct Case {
        const char* scale;
        double minimum;  // as the header holds it
        double maximum;
    };
    // -8388608 x 1.19 is -9982443.52 and 8388607 x 1.19 is 9982442.33, each written as the nearest
    // whole number because a fraction would not fit the eight characters.
    const Case cases[] = {
        {"1.19", -9982444, 9982442},
        // The largest scale below 1.1920928955078125: -9999999.99... is held
        // as the integer towards zero.
        {"1.1920928955078123", -9999999, 9999999},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        fs::remove(output);
        ASSERT_EQ(exportAll(std::string("--scale ") + c.scale + " --unit count").status, 0);
        Bdf bdf;
        ASSERT_TRUE(readBdf(output, bdf));
        for (int s = 0; s < 8; ++s) {
            EXPECT_EQ(bdf.header.signalparam[s].phys_min, c.minimum) << "signal " << s;
            EXPECT_EQ(bdf.header.signalparam[s].phys_max, c.maximum) << "signal " << s;
        }
    }
}

// On that night clocks in Paris go from 02:00 straight to 03:00, so 02:30 names no moment. The
// times just outside the hour skipped have to be accepted.
TEST_F(Export, StartInALocalTimeThatDoesNotExistIsRefused)
{
    writeRaw(1, text(rows(250)));
    const RunResult run = exportWith("--start 2026-03-29T02:30:00 '" + output.string() + "'", "TZ=Europe/Paris");
    EXPECT_EQ(run.status, 2);
    // Only the first line of stderr is compared, the one that gives the reason.
    EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')),
              "sensor-export: --start 2026-03-29T02:30:00: that local time does not exist (the clock skips it when "
              "it is put forward)");
    EXPECT_FALSE(fs::exists(output));
    // The hour before and after it exist.
    for (const char* start : {"2026-03-29T01:59:59", "2026-03-29T03:00:00"}) {
        SCOPED_TRACE(start);
        fs::remove(output);
        EXPECT_EQ(exportWith(std::string("--start ") + start + " '" + output.string() + "'", "TZ=Europe/Paris").status,
                  0);
    }
}

TEST_F(Export, ScaleThatTheHeaderCannotHoldIsRefused)
{
    writeRaw(1, text(rows(250)));
    struct Case {
        const char* options;
        const char* says;
    };
    // A count cannot change its unit, so 2 fails because -16777216 has nine characters. The limit
    // is 10^7 / 2^23 = 1.1920928955078125: at that scale the lower end is exactly -10000000, again
    // nine characters, while any smaller end with seven digits and a sign fits.
    const Case cases[] = {
        {"--scale 2 --unit count", "does not fit the header's 8 characters"},
        {"--scale 1e-8 --unit count", "does not fit the header's 8 characters"},
        // Exactly where -8388608 x scale needs a ninth character.
        {"--scale 1.1920928955078125 --unit count", "does not fit the header's 8 characters"},
        // No SI prefix holds it: the message names none that would.
        {"--scale 1e-300 --unit uV",
         "sensor-export: --scale 1e-300 --unit uV: the physical range -8.38861e-294 to 8.38861e-294 uV does not fit "
         "the header's 8 characters within half a count, in V with any prefix from p to G\n"},
        {"--scale 0 --unit uV", "--scale needs a positive number"},
        {"--scale 2 --unit 'u V'", "--unit needs 1 to 8 printable ASCII characters"},
        // The scale as it reads back, not rounded to the 1.19209 that is
        // taken.
        {"--scale 1.1920929 --unit count",
         "sensor-export: --scale 1.1920929 --unit count: the physical range -1e+07 to 1e+07 count does not fit the "
         "header's 8 characters within half a count; count takes a scale below 1.1920928955078125"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const RunResult run = exportAll(c.options);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
        EXPECT_FALSE(fs::exists(output));
    }
}

// Output that replaced an input would destroy the recording, so it has to be refused before
// anything is written.
TEST_F(Export, OutputInTheRawDataDirectoryOrOverAnInputIsRefused)
{
    const std::string content = text(rows(250));
    writeRaw(1, content);
    writeRaw(2, content);
    // A hard link elsewhere to a raw data file is that file.
    fs::create_hard_link(ws.rawFile(1), ws.root / "linked.bdf");
    struct Case {
        std::string output;
        const char* says;
    };
    // The same place can be spelled in several ways: as an absolute path, with ./ inside, or
    // through a hard link under a harmless name. Comparing the text of the paths would not catch
    // these.
    const Case cases[] = {
        {(ws.raw / "RawData1.csv").string(), "it is in ../RawDataFiles, the raw data directory"},
        {"../RawDataFiles/./RawData2.csv", "it is in ../RawDataFiles, the raw data directory"},
        // Not among the files exported, yet the next run's name.
        {"../RawDataFiles/RawData4.csv", "it is in ../RawDataFiles, the raw data directory"},
        {"../RawDataFiles/export.bdf", "it is in ../RawDataFiles, the raw data directory"},
        {(ws.root / "linked.bdf").string(), "it is ../RawDataFiles/RawData1.csv, one of the raw data files to export"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const RunResult run = exportWith("'" + c.output + "'");
        EXPECT_EQ(run.status, 1);
        // The message repeats the path as it was typed.
        EXPECT_EQ(run.errors, "sensor-export: cannot write " + c.output + ": " + c.says + "\n");
        EXPECT_EQ(readFile(ws.rawFile(1)), content);
        EXPECT_EQ(readFile(ws.rawFile(2)), content);
        // The directory still holds its two files and nothing else, so no temporary file was left
        // there either.
        EXPECT_EQ(std::distance(fs::directory_iterator(ws.raw), fs::directory_iterator{}), 2);
    }
}

TEST_F(Export, CutLastLineIsLeftOutWithAWarning)
{
    writeRaw(1, text(rows(500)));
    // The second file starts at 3000, the step after 2996, so that the clock gives no warning of
    // its own.
    const std::string second = text(rows(30, 500, 1000 + 4 * 500));
    writeRaw(2, second + "3120,5,-6,7,8,9,1");
    const RunResult run = exportAll();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors,
              "sensor-export: warning: ../RawDataFiles/RawData2.csv line 31 has no newline (a "
              "recording cut short): left out\n");
    Bdf bdf;
    ASSERT_TRUE(readBdf(output, bdf));
    // 530 whole rows need three records; the end of data falls at row 530, where the cut row would
    // have been.
    EXPECT_EQ(bdf.header.datarecords_in_file, 3);
    ASSERT_EQ(bdf.annotations.size(), 1U);
    EXPECT_EQ(bdf.annotations[0].first, 530LL * 40000);
}

// A single malformed row ends the export with its file and line named. The output is replaced only
// by a finished file, so an earlier export under the same name has to survive.
TEST_F(Export, BadInputFailsAndLeavesNoFile)
{
    const std::string good = text(rows(500));
    const std::string bad =
        "sensor-export: ../RawDataFiles/RawData2.csv line 3: not a timestamp and eight 24-bit "
        "integers\n";
    struct Case {
        const char* what;
        std::string second;  // RawData2.csv; RawData1.csv holds 500 good rows
        std::string message;
    };
    const std::string two = text(rows(2, 500));
    // Each case breaks one rule of the row format. Those with 12 characters hold small values
    // behind leading zeros, so they are refused for their length and not for their value.
    const Case cases[] = {
        {"a channel beyond 24 bits", two + "5,8388608,0,0,0,0,0,0,0\n", bad},
        {"a channel below 24 bits", two + "5,0,0,0,0,0,0,0,-8388609\n", bad},
        {"a timestamp beyond 32 bits", two + "2147483648,0,0,0,0,0,0,0,0\n", bad},
        {"seven channels", two + "5,1,2,3,4,5,6,7\n", bad},
        {"nine channels", two + "5,1,2,3,4,5,6,7,8,9\n", bad},
        {"a sign alone", two + "5,-,2,3,4,5,6,7,8\n", bad},
        {"a plus sign", two + "5,+1,2,3,4,5,6,7,8\n", bad},
        {"a blank", two + "5, 1,2,3,4,5,6,7,8\n", bad},
        {"a letter", two + "5,1x,2,3,4,5,6,7,8\n", bad},
        {"an empty line", two + "\n" + two, bad},
        {"a carriage return", two + "5,1,2,3,4,5,6,7,8\r\n", bad},
        {"a sample with a colon", two + "5,12:4,2,3,4,5,6,7,8\n", bad},
        {"a sample of 12 characters", two + "5,000000000001,2,3,4,5,6,7,8\n", bad},
        {"a negative sample of 12 characters", two + "5,-00000000001,2,3,4,5,6,7,8\n", bad},
        {"a timestamp of 12 characters", two + "000000000005,1,2,3,4,5,6,7,8\n", bad},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeRaw(1, good);
        writeRaw(2, c.second);
        // Written again for each case to show afterwards that the failed run left it as it was.
        writeFile(output, "an earlier export");
        const RunResult run = exportAll();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, c.message);
        EXPECT_EQ(readFile(output), "an earlier export");
        EXPECT_EQ(std::distance(fs::directory_iterator(ws.root), fs::directory_iterator{}), 4)
            << "a temporary file was left";  // work, RawDataFiles, stderr.txt, out.bdf
    }
    {
        SCOPED_TRACE("a cut line in a file that is not the last");
        // The same unfinished line that is forgiven with a warning at the end of the last file is
        // an error here, because another file follows it.
        writeRaw(1, good.substr(0, good.size() - 1));
        writeRaw(2, two);
        const RunResult run = exportAll();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors,
                  "sensor-export: ../RawDataFiles/RawData1.csv line 500: not a timestamp and eight "
                  "24-bit integers\n");
    }
}

TEST_F(Export, FailuresNameTheirCauseAndLeaveNoFile)
{
    // Expected after the message wherever the arguments are at fault, with status 2. Errors with
    // files give status 1 and the message alone.
    const std::string usage =
        "usage: sensor-export [--scale FACTOR --unit UNIT] [--labels L1,...,L8] [--start TIME] [--subject CODE]\n"
        "                     [--recording TEXT] OUTPUT.bdf [RAW_DATA_DIR]\n";
    const std::string out = "'" + output.string() + "'";
    struct Case {
        bool recording;  // RawData1.csv is there
        std::string arguments;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {false, out, 1, "sensor-export: cannot read ../RawDataFiles/RawData1.csv: No such file or directory\n"},
        {true, out + " /nonexistent", 1,
         "sensor-export: cannot read /nonexistent/RawData1.csv: No such file or directory\n"},
        {true, "/nonexistent/out.bdf", 1,
         "sensor-export: cannot write /nonexistent/out.bdf: No such file or directory\n"},
        // A name's control bytes are spelled out, as the terminal would act
        // on them.
        {true, "'/nonexistent\x1B[2J/out\a.bdf'", 1,
         "sensor-export: cannot write /nonexistent\\x1B[2J/out\\x07.bdf: No such file or directory\n"},
        {true, out + " '/nonexistent\x9B'", 1,
         "sensor-export: cannot read /nonexistent\\x9B/RawData1.csv: No such file or directory\n"},
        {true, "", 2, "sensor-export: no OUTPUT.bdf given\n" + usage},
        {true, out + " b c", 2, "sensor-export: unexpected argument 'c'\n" + usage},
        {true, "--scale 2 " + out, 2, "sensor-export: --scale needs --unit\n" + usage},
        {true, "--unit uV " + out, 2, "sensor-export: --unit needs --scale\n" + usage},
        {true, "--frobnicate " + out, 2, "sensor-export: unknown option '--frobnicate'\n" + usage},
        {true, out + " --scale", 2, "sensor-export: option '--scale' needs a value\n" + usage},
        {true, "--scale=-1 --unit uV " + out, 2, "sensor-export: --scale needs a positive number, not -1\n" + usage},
        {true, "--scale x --unit uV " + out, 2, "sensor-export: --scale needs a positive number, not x\n" + usage},
        {true, "--scale 1 --unit=microvolt " + out, 2,
         std::string("sensor-export: --unit needs ") + unitRule + ", not microvolt\n" + usage},
        {true, "--scale 1 --unit \xC2\xB5 " + out, 2,
         std::string("sensor-export: --unit needs ") + unitRule + ", not \xC2\xB5\n" + usage},
        {true, "--start 2026-02-29T10:00:00 " + out, 2,
         "sensor-export: --start needs YYYY-MM-DDTHH:MM:SS[.mmm] (1985 to 2084), not 2026-02-29T10:00:00\n" + usage},
        {true, "--start 2026-03-01T10:60:00 " + out, 2,
         "sensor-export: --start needs YYYY-MM-DDTHH:MM:SS[.mmm] (1985 to 2084), not 2026-03-01T10:60:00\n" + usage},
        {true, "--labels a,b " + out, 2, "sensor-export: --labels: eight names are needed, not 2\n" + usage},
        {true, "--labels=a,b,c,d,e,f,g,a " + out, 2, "sensor-export: --labels: label 8 repeats label 1, a\n" + usage},
    };
    // RawData2.csv stays in place for all cases, so the first one shows that a recording without
    // its first file is an error even if a later file exists.
    writeRaw(2, text(rows(5)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        if (c.recording) {
            // Written anew each time because the case without a recording removes it.
            writeRaw(1, text(rows(5)));
        } else {
            fs::remove(ws.rawFile(1));
        }
        const RunResult run = exportWith(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.errors, c.message);
        EXPECT_FALSE(fs::exists(output));
    }
    const RunResult help = exportWith("--help > '" + (ws.root / "help.txt").string() + "'");
    EXPECT_EQ(help.status, 0);
    // The help may say more after the usage, so only its beginning is compared.
    EXPECT_EQ(readFile(ws.root / "help.txt").substr(0, usage.size()), usage);
}

TEST_F(Export, ALineWithoutEndIsABadRowReadInConstantMemory)
{
    // 64 MiB of zero bytes without a newline, a sparse file, after good
    // rows.
    writeRaw(1, text(rows(500)));
    writeRaw(2, text(rows(2, 500)));
    // Enlarging a file fills it with zero bytes without storing them, so the test takes 64 MiB of
    // length but hardly any disk space.
    fs::resize_file(ws.rawFile(2), fs::file_size(ws.rawFile(2)) + (64U << 20U));
    const RunResult run = exportAll();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors,
              "sensor-export: ../RawDataFiles/RawData2.csv line 3: not a timestamp and eight 24-bit integers\n");
    EXPECT_FALSE(fs::exists(output));
    // The limit is 32 MiB, half the length of the line, so a reader that collected the line before
    // judging it would go over.
    EXPECT_LT(run.peakKiB, 32L << 10) << "the line was held whole";
}

// The file at fault has to be named even when the files before it are fine or empty.
TEST_F(Export, TheFileThatFailsIsTheOneNamed)
{
    struct Case {
        const char* what;
        std::string message;
    };
    const Case cases[] = {
        {"a directory at RawData2.csv",
         "sensor-export: cannot read ../RawDataFiles/RawData2.csv: not a regular file\n"},
        {"an empty RawData1.csv, then a socket at RawData2.csv",
         "sensor-export: cannot read ../RawDataFiles/RawData2.csv: No such device or address\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(ws.raw);
        fs::create_directory(ws.raw);
        if (std::string(c.what).rfind("a directory", 0) == 0) {
            writeRaw(1, text(rows(500)));
            fs::create_directory(ws.rawFile(2));
            // A third file follows, so the directory cannot be taken for the end of the recording.
            writeRaw(3, text(rows(10)));
        } else {
            writeRaw(1, "");
            const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            const std::string path = ws.rawFile(2).string();
            // The path and its closing zero byte have to fit the fixed array in the socket
            // address.
            ASSERT_LT(path.size(), sizeof address.sun_path);
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            // Binding creates the socket's entry in the file system. It remains after the close
            // below, and opening it as a file fails with ENXIO, whose text is the one expected.
            ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
            close(sock);
        }
        const RunResult run = exportAll();
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, c.message);
        EXPECT_FALSE(fs::exists(output));
    }
}

TEST_F(Export, StopSignalLeavesNoFile)
{
    // A stop signal comes right after each call that the writing of a BDF+
    // file makes through the OS layer, in turn, the temporary file's
    // creation first: the signal ends the export, and no file is left but
    // the whole output, once renamed.
    BdfSettings settings;
    settings.sampleRate = 250;
    const Refusal refusal = choosePhysicalRange(1.0, "uV", settings.range);
    // An empty result means that the range was accepted. The text after << is evaluated only if
    // the assertion fails, so there is something to dereference by then.
    ASSERT_EQ(refusal, std::nullopt) << *refusal;
    settings.recording = "a recording";
    const StartTime start{2024, 1, 2, 3, 4, 5, 6};
    // Writes one small file in the same way on each run, so the nth call into the OS layer is the
    // same step each time. Unlike most tests here it calls the writer directly and not through the
    // program.
    const auto writeBdf = [&] {
        BdfWriter writer;
        std::string what;
        if (openBdf(writer, output.string(), settings, start, what) != 0) {
            return;
        }
        const int samples[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        int err = 0;
        // 600 samples make two full records and a part of a third, so both the writing of records
        // and the completion of the last are among the calls.
        for (int i = 0; i < 600 && err == 0; ++i) {
            err = appendSamples(writer, samples);
        }
        if (err != 0) {
            abandonBdf(writer);
            return;
        }
        finishBdf(writer, what);
    };
    // The temporary file's name begins with that of the output, so this prefix finds both.
    const auto leftBeside = [&] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(ws.root)) {
            if (entry.path().filename().string().rfind("out.bdf", 0) == 0) {
                names.push_back(entry.path().filename().string());
            }
        }
        return names;
    };
    // A run without faults, to learn how many calls there are and to see that it succeeds, before
    // the loop breaks in after each one.
    const long calls = withFaults({}, writeBdf);
    ASSERT_EQ(leftBeside(), std::vector<std::string>{"out.bdf"});
    fs::remove(output);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        for (long nth = 1; nth <= calls; ++nth) {
            SCOPED_TRACE(std::string(strsignal(signal)) + " after call " + std::to_string(nth));
            // The result is the signal that ended the run: the writer must clean up and still die
            // of the signal, not swallow it.
            EXPECT_EQ(signalAtCall(nth, signal, writeBdf), signal);
            // The rename is the last call: only after it is the output there.
            EXPECT_EQ(leftBeside(), nth == calls ? std::vector<std::string>{"out.bdf"} : std::vector<std::string>{});
            // After the last call the output is there, and it must not be mistaken for a leftover
            // of the next round.
            fs::remove(output);
        }
    }
}

TEST_F(Export, ExportUnderNohupSurvivesSigHup)
{
    // SIGHUP ignored, as nohup leaves it, stays ignored: the export ends its
    // file.
    const std::string content = text(rows(500));
    // 1500 files of 500 rows keep the export busy long enough for the signal to arrive while it is
    // writing.
    for (int n = 1; n <= 1500; ++n) {
        writeRaw(n, content);
    }
    LiveRun run = startLive(ws, {SENSOR_EXPORT_BIN, output.string()}, false, -1, ignoreHangUp);
    // The temporary file shows that the export is under way; a signal sent before that would prove
    // less.
    ASSERT_TRUE(eventually([&] {
        for (const auto& entry : fs::directory_iterator(ws.root)) {
            if (entry.path().filename().string().rfind("out.bdf.", 0) == 0) {
                return true;
            }
        }
        return false;
    }));
    signalRun(run, SIGHUP);
    const RunResult result = finish(run);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 0) << result.errors;
    // The header counts the one-second records: 250 rows each.
    EXPECT_EQ(std::stol(readFile(output).substr(236, 8)), 1500L * 500 / 250);
}

TEST_F(Export, FinishedFileFollowsTheUmask)
{
    writeRaw(1, text(rows(250)));
    // The program inherits this mask, which makes a new file 0666 less 022, so 0644. The old mask
    // is put back at once, before an assertion can leave the test.
    const mode_t saved = umask(022);
    const RunResult run = exportAll();
    umask(saved);
    ASSERT_EQ(run.status, 0);
    struct stat st {};
    ASSERT_EQ(stat(output.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644U);
}

TEST_F(Export, FullDiskLeavesNoFile)
{
    // 5000 rows of eight samples at three bytes are 120000 bytes, more than the 65536 that the
    // small disk holds.
    writeRaw(1, text(rows(5000)));
    const fs::path disk = ws.root / "disk";
    fs::create_directory(disk);
    // Mounting needs privileges that a test run often lacks, so the test is skipped without them.
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    }
    const RunResult run = exportWith("'" + (disk / "out.bdf").string() + "'");
    // Looked at before the unmount: afterwards the path is the bare mount point again, which is
    // empty in any case.
    const bool empty = fs::is_empty(disk);
    // Detached before the expectations, so a failed one leaves no mount behind.
    umount2(disk.c_str(), MNT_DETACH);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "sensor-export: cannot write " + (disk / "out.bdf").string() + ": No space left on device\n");
    EXPECT_TRUE(empty);
}

TEST_F(Export, OpensInMne)
{
    if (std::system("/usr/bin/python3 -c 'import mne' >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "MNE-Python is not installed (Debian package python3-mne)";
    }
    const auto all = rows(600);
    writeRaw(1, text({all.begin(), all.begin() + 500}));
    writeRaw(2, text({all.begin() + 500, all.end()}));
    ASSERT_EQ(exportAll().status, 0);
    const fs::path script = ws.root / "check.py";
    std::string expected = "[";
    // The first row, the last of the first file and the last of the recording, so an error at the
    // boundary between files would show.
    for (const size_t i : {size_t{0}, size_t{499}, size_t{599}}) {
        expected += "[" + std::to_string(all[i].samples[0]) + "," + std::to_string(all[i].samples[7]) + "],";
    }
    expected += "]";
    writeFile(script,
              "import mne, sys\n"
              "raw = mne.io.read_raw_bdf(sys.argv[1], preload=True, verbose='error')\n"
              "data = raw.get_data()\n"
              "assert raw.info['nchan'] == 8, raw.info['nchan']\n"
              "assert raw.info['sfreq'] == 250.0, raw.info['sfreq']\n"
              "assert raw.ch_names == ['ch%d' % c for c in range(1, 9)], raw.ch_names\n"
              "assert raw.n_times == 750, raw.n_times\n"
              "got = [[round(data[0][i]), round(data[7][i])] for i in (0, 499, 599)]\n"
              "assert got == " +
                  expected +
                  ", got\n"
                  "assert list(raw.annotations.description) == ['end of data']\n");
    const std::string command = "/usr/bin/python3 '" + script.string() + "' '" + output.string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);

    // 2 uV a count, written in mV: MNE gives volts, within half a count and
    // what the header's fields hold of the range.
    const fs::path scaled = ws.root / "scaled.bdf";
    ASSERT_EQ(exportWith("--scale 2 --unit uV '" + scaled.string() + "'").status, 0);
    const fs::path check = ws.root / "scaled.py";
    std::string counts = "[";
    // Every 37th row, 17 in all; the script finds them again at k * 37, so the two numbers have to
    // agree.
    for (size_t i = 0; i < 600; i += 37) {
        counts += std::to_string(all[i].samples[2]) + ",";
    }
    counts += "]";
    // MNE converts mV to volts by the unit in the header, so a count has to read as 2e-6 V. This
    // fails if the scale was changed to mV without the unit, or the reverse.
    writeFile(check,
              "import mne, sys\n"
              "raw = mne.io.read_raw_bdf(sys.argv[1], preload=True, verbose='error')\n"
              "data = raw.get_data()\n"
              "counts = " +
                  counts +
                  "\n"
                  "for k, c in enumerate(counts):\n"
                  "    got = data[2][k * 37]\n"
                  "    assert abs(got - c * 2e-6) <= 1e-6 + 3e-6 * 16777215 * 2e-6, (k, got, c)\n");
    EXPECT_EQ(std::system(("/usr/bin/python3 '" + check.string() + "' '" + scaled.string() + "'").c_str()), 0);
}

}  // namespace

// Checks the choice of layout by itself. It goes for the longest records in which the annotations
// fit, at most 64 to a record, and only when even the shortest fail does it limit how many are
// kept.
TEST(RecordLayout, HoldsEveryAnnotationWithTheLongestRecords)
{
    struct Case {
        const char* name;
        int rate;
        AnnotationCounts counts;
        RecordLayout layout;
    };
    // Stands for no limit: all marks or gaps are kept.
    constexpr long long all = LLONG_MAX;
    // The counts are rows, marks and gaps. For 1500 rows and 402 annotations, six one-second
    // records hold 384, so twelve records of 125 samples are used with 402 / 12, rounded up to 34
    // signals. With three rows, 150 marks and 100 gaps there are 192 places: 150 for the marks, 41
    // for gaps and one for the summary. At 300 Hz a single row in a record of three needs a place
    // for the end of data, so 63 marks remain.
    const Case cases[] = {
        {"nothing to annotate", 250, {250, 0, 0}, {250, 1, all, all}},
        {"end of data alone", 250, {300, 0, 0}, {250, 1, all, all}},
        {"64 a second fill one-second records", 250, {500, 128, 0}, {250, 64, all, all}},
        {"402 in 6 s: records of half a second", 250, {1500, 400, 2}, {125, 34, all, all}},
        {"70 gaps in one second", 250, {250, 0, 70}, {125, 35, all, all}},
        {"a gap after each of 300 rows", 250, {300, 0, 299}, {50, 50, all, all}},
        {"beyond records of one sample: marks first, a slot for the gaps' summary", 250, {3, 200, 2}, {1, 64, 191, 0}},
        {"beyond records of one sample: the gaps that fit after the marks", 250, {3, 150, 100}, {1, 64, 150, 41}},
        {"no rows", 250, {0, 5, 0}, {1, 64, 0, 0}},
        {"a rate whose records are timed in whole 10 us: 3 samples at least", 300, {1, 100, 0}, {3, 64, 63, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RecordLayout got = fitRecordLayout(c.rate, c.counts);
        EXPECT_EQ(got.samplesPerRecord, c.layout.samplesPerRecord);
        EXPECT_EQ(got.annotationSignals, c.layout.annotationSignals);
        EXPECT_EQ(got.marksKept, c.layout.marksKept);
        EXPECT_EQ(got.gapsKept, c.layout.gapsKept);
    }
}
