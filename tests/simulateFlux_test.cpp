/*
 * Runs the acquisition worker on prepared input and checks the rows, messages, counters and queue
 * it leaves behind. Most tests replace standard input, call threadSimulateFlux in their own thread
 * until the input ends, and then read RawData1.csv. Tests about timing feed a pipe from a second
 * thread and swap the clock for one that counts its readings. The worker's state is global, so it
 * has to be reset before each run, and the clock and channel selection are put back after each
 * test. The last tests cover the file name builder and the integer helpers without the worker.
 */
#include "simulateFlux.hpp"
#include "integerHelpers.hpp"
#include "sensorInput.hpp"
#include "wallClock.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "failure.hpp"
#include "rawRow.hpp"
#include "runFixtures.hpp"
#include "sensorInput.hpp"
#include "settings.hpp"
#include "sharedState.hpp"
#include "testSupport.hpp"

namespace {

using namespace testing_support;

// Fixture for tests that run the worker. The helpers can be called repeatedly within one test,
// because each run starts from reset state and so writes to RawData1.csv again.
class Acquisition : public RestoresSettings {
protected:
    void TearDown() override
    {
        // Tests replace this global clock, and one left in place would stamp the rows of later
        // tests.
        acquisitionClock = millis;
        RestoresSettings::TearDown();
    }

    // Runs the acquisition worker on `bytes` as standard input; returns the
    // rows of RawData1.csv.
    std::vector<std::string> rowsOf(const std::string& bytes)
    {
        // The reset must come before the worker runs: file and row numbers go on from their last
        // values otherwise, and the rows would not be where this helper reads them.
        resetSharedState();
        feedStdin(ws, bytes);
        threadSimulateFlux(nullptr);
        return splitLines(readFile(ws.rawFile(1)));
    }

    // The channel fields of each row, the timestamp left out.
    std::vector<std::vector<std::string>> samplesOf(const std::string& bytes)
    {
        std::vector<std::vector<std::string>> out;
        for (const std::string& row : rowsOf(bytes)) {
            auto f = splitFields(row);
            // The timestamp depends on when the run takes place, so it is removed to let rows be
            // compared with fixed values.
            f.erase(f.begin());
            out.push_back(f);
        }
        return out;
    }

    static std::vector<std::string> asFields(const Samples& s)
    {
        std::vector<std::string> out;
        for (int32_t v : s) {
            out.push_back(std::to_string(v));
        }
        return out;
    }
};

TEST_F(Acquisition, DecodesTwentyFourBitSamplesInEveryChannel)
{
    struct Case {
        unsigned char bytes[3];
        const char* value;
    };
    // A sample is three bytes, most significant first, in two's complement. Thus 12 34 56 is
    // 0x123456 = 1193046, and only the top bit of the first byte makes a value negative: 00 80 00
    // is plain 32768.
    const Case cases[] = {
        {{0x7F, 0xFF, 0xFF}, "8388607"}, {{0x80, 0x00, 0x00}, "-8388608"}, {{0xFF, 0xFF, 0xFF}, "-1"},
        {{0x00, 0x80, 0x00}, "32768"},   {{0x00, 0x00, 0x80}, "128"},      {{0x12, 0x34, 0x56}, "1193046"},
        {{0x00, 0x00, 0x00}, "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Bytes 0 and 25 carry no sample: fill them with something else.
        std::string frame(26, '\xAB');
        for (int ch = 1; ch <= 8; ++ch) {
            for (int b = 0; b < 3; ++b) {
                // Channel 1 takes bytes 1 to 3 and channel 8 takes bytes 22 to 24, so bytes 0 and
                // 25 keep their filler. A decoder that is off by one byte would pull the filler
                // into a sample.
                frame[static_cast<size_t>(3 * ch - 2 + b)] = static_cast<char>(c.bytes[b]);
            }
        }
        const auto rows = samplesOf(frame);
        ASSERT_EQ(rows.size(), 1U);
        EXPECT_EQ(rows[0], std::vector<std::string>(8, c.value));
        EXPECT_EQ(cptData, 1);
    }
}

TEST(RawRow, EveryTwentyFourBitSampleIsWrittenAsPrintfWrites)
{
    // All 2^24 values, eight to a row, each channel taking every eighth.
    char row[maxRawRowBytes];
    // Steps of 8 from -2^23 cover the range in 2^21 rows without gap or overlap. The last row
    // starts at 2^23 - 8 and ends at 8388607.
    for (int32_t first = -(1 << 23); first < (1 << 23); first += 8) {
        Samples s{};
        std::string expected = "7,";
        for (int32_t c = 0; c < 8; ++c) {
            s[static_cast<size_t>(c)] = first + c;
            char text[16];
            // to_chars writes no terminating NUL, so the length is taken from the pointer it
            // returns. The longest text, -8388608, has 8 characters and fits easily.
            expected.append(text, static_cast<size_t>(std::to_chars(text, text + sizeof text, first + c).ptr - text));
            expected += c < 7 ? ',' : '\n';
        }
        const std::string frame = encodeFrame(s);
        const size_t length = formatRawRow(reinterpret_cast<const unsigned char*>(frame.data()), 7, row);
        // An ASSERT ends the test at the first wrong row. An EXPECT could go on to report some two
        // million of them.
        ASSERT_EQ(std::string(row, length), expected) << first;
    }
}

TEST_F(Acquisition, ChannelCLiesAtOffsetsThreeCMinusTwoToThreeC)
{
    std::string frame(26, '\0');
    frame[0] = '\x7F';
    frame[25] = '\x7F';
    for (int ch = 1; ch <= 8; ++ch) {
        // The upper two bytes of each channel stay 0, so the value read is the channel's own
        // number. A swapped or shifted channel is then visible directly in the row.
        frame[static_cast<size_t>(3 * ch)] = static_cast<char>(ch);  // least significant byte
    }
    const auto rows = samplesOf(frame);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
}

TEST_F(Acquisition, RowIsTimestampThenChannelsEndedByNewline)
{
    // The clock is read on both sides of the run, so the row's timestamp has to fall between the
    // two readings, ends included.
    const auto before = millis();
    const auto rows = rowsOf(encodeFrame(testSamples(3)));
    const auto after = millis();

    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(readFile(ws.rawFile(1)).back(), '\n');
    const auto f = splitFields(rows[0]);
    ASSERT_EQ(f.size(), 9U);
    const int64_t stamp = std::stoll(f[0]);
    // The bounds are narrowed in the same way as the timestamp, since a current millisecond count
    // no longer fits in 32 bits.
    const auto low = static_cast<int32_t>(static_cast<uint32_t>(before));
    const auto high = static_cast<int32_t>(static_cast<uint32_t>(after));
    // The low 32 bits of the millisecond count, read as signed.
    EXPECT_TRUE(stamp >= low && stamp <= high) << stamp << " not in [" << low << ", " << high << "]";
    EXPECT_EQ(std::vector<std::string>(f.begin() + 1, f.end()), asFields(testSamples(3)));
}

// Set by the test before each run, so that the expected timestamp is known exactly.
int64_t fixedClockValue = 0;
int64_t fixedClock()
{
    return fixedClockValue;
}

TEST_F(Acquisition, TimestampIsTheLowThirtyTwoBitsOfTheClockReadAsSigned)
{
    // The cases surround the points where the sign flips and where the low half wraps. For the
    // last one, 1700000000123 - 395 * 2^32 = 3487918203, which is above 2^31 - 1 and so reads as
    // 3487918203 - 2^32 = -807049093.
    const std::pair<int64_t, const char*> cases[] = {
        {1, "1"},
        {int64_t{1} << 31, "-2147483648"},
        {(int64_t{1} << 31) - 1, "2147483647"},
        {(int64_t{1} << 31) + 1, "-2147483647"},
        {(int64_t{1} << 32) - 1, "-1"},
        {(int64_t{1} << 32) + 5, "5"},
        {1700000000123, "-807049093"},
    };
    acquisitionClock = fixedClock;
    for (const auto& [clock, field] : cases) {
        SCOPED_TRACE(clock);
        fixedClockValue = clock;
        const auto rows = rowsOf(encodeFrame(testSamples(1)) + encodeFrame(testSamples(2)));
        ASSERT_EQ(rows.size(), 2U);
        EXPECT_EQ(splitFields(rows[0])[0], field);
        EXPECT_EQ(splitFields(rows[1])[0], field);
    }
}

// A clock that gives 1000, 2000, ... at its successive readings.
std::atomic<int64_t> clockReadings{0};
// The counter is raised before it is used, so the first reading after a reset to 0 is 1000. A
// row's timestamp then tells which reading it was given.
int64_t countingClock()
{
    return 1000 * ++clockReadings;
}

// Bytes written into standard input, a pipe, piece by piece: each piece
// only once acquisition has read the one before (the pipe holds nothing
// unread), so that each piece is a read of its own, and once the rows
// before it are in RawData1.csv.
void writePieces(int pipeWrite, const std::vector<std::string>& pieces, const std::vector<size_t>& rowsAfter,
                 const std::filesystem::path& rawFile, bool& allSeen)
{
    // Goes to false for good as soon as one piece misses its condition. The starting thread may
    // look at it only after joining this one.
    allSeen = true;
    for (size_t i = 0; i < pieces.size(); ++i) {
        ASSERT_EQ(write(pipeWrite, pieces[i].data(), pieces[i].size()), static_cast<ssize_t>(pieces[i].size()));
        // A generous bound, not a measure.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        // FIONREAD gives the number of bytes still waiting in the pipe. An ioctl error yields -1,
        // which counts as not yet empty and so can never pass for success.
        const auto unread = [] {
            int bytes = 0;
            return ioctl(STDIN_FILENO, FIONREAD, &bytes) == 0 ? bytes : -1;
        };
        // An empty pipe alone is not enough, because the worker may have taken the bytes without
        // having written their rows yet. Both conditions are polled until the deadline.
        while ((unread() != 0 || splitLines(readFile(rawFile)).size() < rowsAfter[i]) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        // Checked again after the loop, which may have ended by timeout. The row count is now
        // compared for equality, so a row written too early fails just like a missing one.
        allSeen = allSeen && unread() == 0 && splitLines(readFile(rawFile)).size() == rowsAfter[i];
    }
    // Closing the write end is what gives the worker its end of input. Until then it would wait
    // for more and never return.
    close(pipeWrite);
}

// Runs acquisition on `pieces` written into a pipe one after another, each
// once the rows before it have reached RawData1.csv, with the clock giving
// 1000 at the first read, 2000 at the second, and so on. Returns the rows of
// each of `samples`, the timestamps checked against `stamps`.
void expectRowsOfPieces(const Workspace& ws, const std::vector<std::string>& pieces,
                        const std::vector<size_t>& rowsAfter, const std::vector<std::string>& stamps,
                        const std::vector<Samples>& samples)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // Standard input becomes the read end of the pipe, and the extra descriptor for that end is
    // then closed.
    ASSERT_EQ(dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
    close(ends[0]);
    // The clock is reset and installed before the worker starts, so that its first reading is
    // 1000.
    clockReadings = 0;
    acquisitionClock = countingClock;
    bool allSeen = false;
    // The thread gets its own copies of the pieces and row counts. Only allSeen is shared, through
    // std::ref, and it is read after the join.
    std::thread writer(writePieces, ends[1], pieces, rowsAfter, ws.rawFile(1), std::ref(allSeen));
    threadSimulateFlux(nullptr);
    writer.join();
    EXPECT_TRUE(allSeen) << "rows appeared only after the input ended";
    const auto rows = splitLines(readFile(ws.rawFile(1)));
    // Sizes must agree before the loop uses the row number as an index into stamps and samples.
    ASSERT_EQ(rows.size(), samples.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE(r);
        auto f = splitFields(rows[r]);
        EXPECT_EQ(f[0], stamps[r]);
        f.erase(f.begin());
        std::vector<std::string> expected;
        for (int32_t v : samples[r]) {
            expected.push_back(std::to_string(v));
        }
        EXPECT_EQ(f, expected);
    }
}

TEST_F(Acquisition, RowsReachTheFileWhileInputPausesStampedByTheirRead)
{
    const std::string a = encodeFrame(testSamples(1));
    const std::string b = encodeFrame(testSamples(2));
    // Piece 2 ends inside a unit and piece 3 completes it; piece 3 also brings
    // a marker whose frame only piece 4 completes: that row carries the
    // clock of piece 3, the read that brought the marker's unit whole.
    const std::string marked = syncMarker + b;
    // Piece 2 is 36 bytes: one frame, which makes row 4, and 10 bytes of the next. Piece 3 adds
    // the missing 16 and then 30 bytes from the marker on: 18 of marker and 12 of its frame. The
    // last 14 bytes complete row 6, which still shows 3000 although they came with a later read.
    expectRowsOfPieces(
        ws, {a + a + a, a + b.substr(0, 10), b.substr(10) + marked.substr(0, 30), marked.substr(30)}, {3, 4, 5, 6},
        {"1000", "1000", "1000", "2000", "3000", "3000"},
        {testSamples(1), testSamples(1), testSamples(1), testSamples(1), testSamples(2), testSamples(2)});
}

TEST_F(Acquisition, MarkerFrameKeepsTheClockOfTheReadThatCompletedItsUnit)
{
    // Each piece is a read of its own; the clock gives 1000 at the first,
    // 2000 at the second, and so on. A marker's row carries the clock of
    // the read that completed the marker's 26-byte unit, however many later
    // reads bring the 18 bytes after it. A realignment is told once the row
    // at the marker is written.
    const std::string a = encodeFrame(testSamples(1));
    const std::string b = encodeFrame(testSamples(2));
    const std::string lost(10, '\x11');
    const std::string realigned =
        "sensor-pipeline: realigned on a sync marker at row 2 of ../RawDataFiles/RawData1.csv\n";
    struct Case {
        const char* what;
        std::vector<std::string> pieces;
        std::vector<size_t> rowsAfter;
        std::vector<std::string> stamps;
        std::string errors;
    };
    // The marker has 18 bytes, so 8 bytes of its frame complete the 26-byte unit. In the first two
    // cases that happens in read 2, hence 2000. In the third, read 2 brings only 10 bytes and read
    // 3 the other 16, hence 3000. In the last one the unit is counted from the marker itself and
    // is already whole in read 1, hence 1000.
    const Case cases[] = {
        {"the 18 bytes in one later read",
         {a, syncMarker + b.substr(0, 8), b.substr(8)},
         {1, 1, 2},
         {"1000", "2000"},
         ""},
        {"the 18 bytes in two later reads",
         {a, syncMarker + b.substr(0, 8), b.substr(8, 8), b.substr(16)},
         {1, 1, 1, 2},
         {"1000", "2000"},
         ""},
        {"the unit completed by the second of its reads",
         {a, syncMarker.substr(0, 10), syncMarker.substr(10) + b.substr(0, 8), b.substr(8)},
         {1, 1, 1, 2},
         {"1000", "3000"},
         ""},
        {"realigned, the frame in a later read",
         {a + lost + syncMarker + b.substr(0, 8), b.substr(8, 9), b.substr(17)},
         {1, 1, 2},
         {"1000", "1000"},
         realigned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // These runs do not go through rowsOf, so the reset is done here. Without it the second
        // case would continue the row and file numbers of the first.
        resetSharedState();
        testing::internal::CaptureStderr();
        expectRowsOfPieces(ws, c.pieces, c.rowsAfter, c.stamps, {testSamples(1), testSamples(2)});
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
    }
}

TEST_F(Acquisition, MarkerSplitAcrossTwoReadsIsFound)
{
    // The unit after `a` holds the first 6 bytes of a marker at offset 20;
    // the first read ends 3 bytes further: the unit is held until the
    // second read decides it.
    const std::string a = encodeFrame(testSamples(1));
    const std::string b = encodeFrame(testSamples(2));
    const std::string lost(20, '\x11');
    testing::internal::CaptureStderr();
    // After the first piece only the row of `a` may exist. A second row at that point would mean
    // that the held unit had been written as frame data.
    expectRowsOfPieces(ws, {a + lost + syncMarker.substr(0, 9), syncMarker.substr(9) + b + a}, {1, 3},
                       {"1000", "2000", "2000"}, {testSamples(1), testSamples(2), testSamples(1)});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sensor-pipeline: realigned on a sync marker at row 2 of ../RawDataFiles/RawData1.csv\n");
}

// The handler does nothing but has to exist: the default action of SIGUSR1 ends the process, and
// an ignored signal would not interrupt a system call.
void onInterrupt(int /*signal*/) {}

TEST_F(Acquisition, WaitForInputSurvivesSignalsWithoutRestart)
{
    // SIGUSR1 without SA_RESTART interrupts the wait of a reading thread
    // again and again: it keeps waiting, and then reads what comes.
    struct sigaction action {};
    // The remaining fields are zero, so SA_RESTART is not set and an interrupted call returns with
    // EINTR instead of being resumed by the system.
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    struct sigaction previous {};
    ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(dup2(ends[0], STDIN_FILENO), STDIN_FILENO);
    close(ends[0]);
    unsigned char buffer[64];
    SensorInput in{};
    in.bytes = buffer;
    in.capacity = sizeof buffer;
    std::atomic<bool> done{false};
    // Starts as a value the test does not accept, so the final check depends on the reader having
    // set it.
    InputEvent event = InputEvent::failed;
    // Only `done` is read while the reader runs, and it is atomic. `event` and `in` are plain
    // variables and are looked at after the join.
    std::thread reader([&] {
        event = readSensorInput(in, true);
        done = true;
    });
    for (int i = 0; i < 20; ++i) {
        pthread_kill(reader.native_handle(), SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // An EXPECT, so that after a failure the test still goes on to write the bytes and join the
    // reader.
    EXPECT_FALSE(done.load()) << "a signal ended the wait";
    ASSERT_EQ(write(ends[1], "abc", 3), 3);
    reader.join();
    close(ends[1]);
    sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(event, InputEvent::arrived);
    // The buffer has room for 64 bytes, yet the call returns with the 3 that came. It does not
    // wait for the buffer to fill.
    EXPECT_EQ(in.filled, 3U);
}

TEST_F(Acquisition, ReadErrorIsReportedAndKeepsTheRowsRead)
{
    // A directory as standard input: every read fails with EISDIR.
    const int dir = open(ws.raw.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(dup2(dir, STDIN_FILENO), STDIN_FILENO);
    close(dir);
    testing::internal::CaptureStderr();
    threadSimulateFlux(nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sensor-pipeline: cannot read standard input: Is a directory\n");
    EXPECT_TRUE(pipelineFailed.load());
    // The flag ends up false just as after a normal end of input, so a read error also counts as
    // the end of writing.
    EXPECT_FALSE(rawDataWriteFlag.load());
    // The failure comes at the first read, so there are no rows to keep and the file is empty.
    EXPECT_EQ(readFile(ws.rawFile(1)), "");
}

TEST_F(Acquisition, MillisFollowsTheWallClock)
{
    using namespace std::chrono;
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const int64_t now = millis();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    // Both bounds are inclusive because all three readings can fall within the same millisecond.
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST_F(Acquisition, SyncMarkers)
{
    const std::string a = encodeFrame(testSamples(1));
    const std::string b = encodeFrame(testSamples(2), 0x23);  // '#' at its edges
    const std::string junk(10, '\x11');
    const std::string realigned = "sensor-pipeline: realigned on a sync marker at row ";
    struct Case {
        const char* what;
        std::string stream;
        std::vector<std::string> frames;  // the 26-byte frames expected, in order
        std::string errors;
    };
    // Bytes are cut into 26-byte units, and a marker inside a unit moves the cut. For the marker
    // cut by the end of the stream, 20 + 17 bytes follow `a`: the first 26 make a row and the last
    // 11 are dropped. With no whole marker, the last case is cut as it stands: 18 + 26 + 18 = 62
    // bytes make two rows, and 10 are dropped. The two cases without a row at the marker differ in
    // length: 36 bytes from the marker on complete its unit and bring markerCutMessage, whereas 21
    // do not and stay silent.
    const std::vector<Case> cases = {
        {"marker at a unit start", syncMarker + a + b, {a, b}, ""},
        {"marker inside the first unit: its bytes before it dropped",
         junk + syncMarker + a + b,
         {a, b},
         realigned + "1 of ../RawDataFiles/RawData1.csv\n"},
        {"marker that starts at the last byte of a unit",
         a + std::string(25, '\x11') + syncMarker + a + b,
         {a, a, b},
         realigned + "2 of ../RawDataFiles/RawData1.csv\n"},
        {"two realignments in one file: one line",
         a + junk + syncMarker + b + junk.substr(3) + syncMarker + a,
         {a, b, a},
         realigned + "2 of ../RawDataFiles/RawData1.csv\n"},
        {"a marker cut by the end of the stream is frame data",
         a + std::string(20, '\x11') + syncMarker.substr(0, 17),
         {a, std::string(20, '\x11') + syncMarker.substr(0, 6)},
         ""},
        {"frame after a marker may start with a marker",
         syncMarker + syncMarker + a.substr(0, 8) + b,
         {syncMarker + a.substr(0, 8), b},
         ""},
        {"frame after a marker is never looked into",
         syncMarker + "abc" + syncMarker + "defgh" + b,
         {"abc" + syncMarker + "defgh", b},
         ""},
        {"markers before consecutive frames", syncMarker + a + syncMarker + b, {a, b}, ""},
        {"a realignment on a marker whose frame never comes names no row",
         a + junk + syncMarker + b.substr(0, 18),
         {a},
         markerCutMessage},
        {"a realignment on a marker cut short names no row", a + junk + syncMarker.substr(0, 18) + "abc", {a}, ""},
        {"17 hashes and another byte are frame data",
         std::string(17, '#') + "$" + a + b.substr(0, 18),
         {std::string(17, '#') + "$" + a.substr(0, 8), a.substr(8) + b.substr(0, 8)},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::string>> expected;
        for (const std::string& frame : c.frames) {
            // decodeFrame gets only a pointer, so a wrongly built expected frame has to be stopped
            // here.
            ASSERT_EQ(frame.size(), 26U);
            expected.push_back(asFields(decodeFrame(reinterpret_cast<const unsigned char*>(frame.data()))));
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(samplesOf(c.stream), expected);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.errors);
        // Lost alignment is reported on standard error but does not count as a failure of the
        // pipeline.
        EXPECT_FALSE(pipelineFailed.load());
    }
}

TEST_F(Acquisition, RealignsOnEveryOffsetOfAMarkerInsideAUnit)
{
    // k bytes of a lost frame, then a marker and its frame: the unit that
    // holds the marker at offset k makes no row, whatever k is.
    const std::string a = encodeFrame(testSamples(1));
    const std::string b = encodeFrame(testSamples(2));
    // At k = 26 the lost bytes would fill a unit of their own and make a row, so 25 is the last
    // offset inside one. Above k = 8 the 18-byte marker runs past the end of the unit, which
    // covers the search across that boundary.
    for (size_t k = 1; k <= 25; ++k) {
        SCOPED_TRACE(k);
        testing::internal::CaptureStderr();
        const auto rows = samplesOf(a + std::string(k, '#') + syncMarker + b + a);
        EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{asFields(testSamples(1)), asFields(testSamples(2)),
                                                               asFields(testSamples(1))}));
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "sensor-pipeline: realigned on a sync marker at row 2 of ../RawDataFiles/RawData1.csv\n");
    }
}

TEST_F(Acquisition, MarkerFollowedByTooFewBytesWritesNoRow)
{
    // Takes two values, 0 and 17. They put 8 and 25 bytes after the marker: the fewest that
    // complete its unit, and one short of a whole frame.
    for (size_t tail = 0; tail < 18; tail += 17) {
        SCOPED_TRACE(tail);
        testing::internal::CaptureStderr();
        const auto rows = rowsOf(encodeFrame(testSamples(0)) + syncMarker + std::string(8 + tail, '\x01'));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), markerCutMessage);
        // The row that was never written must not be counted either.
        EXPECT_EQ(cptData, 1);
        ASSERT_EQ(rows.size(), 1U);
        EXPECT_EQ(readFile(ws.rawFile(1)).back(), '\n');
        EXPECT_FALSE(pipelineFailed.load());
    }
}

TEST_F(Acquisition, IncompleteLastUnitIsDropped)
{
    // 25 bytes are one short of a unit, the longest remainder that can be left over.
    const auto rows = samplesOf(encodeFrame(testSamples(0)) + std::string(25, '\x05'));
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0], asFields(testSamples(0)));
}

TEST_F(Acquisition, SelectedChannelsInIncreasingChannelOrder)
{
    // Each row holds the timestamp and the selected channels in channel
    // order, and ends with a newline whatever the selection; an entry
    // outside 1 to 8 selects nothing.
    struct Case {
        std::vector<int32_t> selection;
        std::vector<size_t> channels;  // the channels each row holds, in order
    };
    // Each selection is paired with the channels expected in the row: {3, 1} comes out as 1, 3,
    // and in {0, 5, -1} only 5 counts.
    const Case cases[] = {
        {{3, 1}, {1, 3}},  {{2, 9}, {2}}, {{8}, {8}}, {{8, 7, 6, 5, 4, 3, 2, 1}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{0, 5, -1}, {5}},
    };
    const Samples s = testSamples(9);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.selection));
        // The selection has to be in place before rowsOf, which resets the shared state and runs
        // the worker.
        std::copy(c.selection.begin(), c.selection.end(), selectionCaptors);
        sizeSelectionArray = static_cast<int32_t>(c.selection.size());
        // The comma operator runs the worker first, discards the returned rows, and then reads the
        // raw text, because the check includes the newlines.
        const std::string content = (rowsOf(encodeFrame(s) + encodeFrame(s)), readFile(ws.rawFile(1)));
        std::string expected;
        for (int row = 0; row < 2; ++row) {
            // Both expected rows use the timestamp of the first, since the two frames are fed
            // together.
            expected += splitFields(splitLines(content)[0])[0];
            for (const size_t channel : c.channels) {
                expected += "," + std::to_string(s[channel - 1]);
            }
            expected += "\n";
        }
        EXPECT_EQ(content, expected);
    }
}

TEST_F(Acquisition, WorkerRotatesAndQueuesFinishedFilesInOrder)
{
    // The 1000 frames fill two files of 500 rows exactly. The worker opens the third file as soon
    // as the second is full, so it exists but is empty, cptFile is 3 and cptData is back at 0.
    feedStdin(ws, testStream(1000));
    threadSimulateFlux(nullptr);
    EXPECT_FALSE(rawDataWriteFlag.load());
    std::vector<std::string> queued;
    // The walk starts at the element after firstRawDataQueue, so the head itself is not among the
    // names collected.
    for (QueueElement* e = queueGetNextE(firstRawDataQueue); e != nullptr; e = queueGetNextE(e)) {
        queued.emplace_back(queueGetTabChar(e));
        EXPECT_EQ(queueGetCharLen(e), static_cast<int32_t>(queued.back().size()));
    }
    EXPECT_EQ(queued, (std::vector<std::string>{"../RawDataFiles/RawData1.csv", "../RawDataFiles/RawData2.csv"}));
    EXPECT_EQ(cptFile, 3);
    EXPECT_EQ(cptData, 0);
    EXPECT_EQ(splitLines(readFile(ws.rawFile(2))).size(), 500U);
    EXPECT_TRUE(std::filesystem::exists(ws.rawFile(3)));
    EXPECT_EQ(std::filesystem::file_size(ws.rawFile(3)), 0U);
}

TEST(RawDataFileName, UsesTheCurrentFileNumber)
{
    // This test has no fixture to restore the file number, so it saves and restores the global
    // itself.
    const int32_t saved = cptFile;
    for (const auto& [number, name] :
         {std::pair{1, "../RawDataFiles/RawData1.csv"}, std::pair{10, "../RawDataFiles/RawData10.csv"},
          std::pair{2147483647, "../RawDataFiles/RawData2147483647.csv"}}) {
        cptFile = number;
        char* built = createNewRawDataFileName();
        EXPECT_STREQ(built, name);
        // The name is allocated for the caller, who has to release it with free.
        std::free(built);
    }
    cptFile = saved;
}

TEST(Helpers, ConvertIntegerToChar)
{
    // INT32_MIN is the hard case: its positive counterpart does not fit in 32 bits, so a
    // conversion that negates first would overflow.
    for (const auto& [n, digits] : {std::pair{1, "1"}, std::pair{9, "9"}, std::pair{10, "10"},
                                    std::pair{1234567, "1234567"}, std::pair{2147483647, "2147483647"},
                                    std::pair{0, "0"}, std::pair{-42, "-42"}, std::pair{INT32_MIN, "-2147483648"}}) {
        char* text = convertIntegerToChar(n);
        EXPECT_STREQ(text, digits);
        std::free(text);
    }
}

TEST(Helpers, IntInArrayAndMaxInArray)
{
    const int32_t values[] = {3, -7, 8, 3};
    // The result is 0 when the value is found and -1 when it is not. It is neither an index nor a
    // truth value, so it must not be used directly as a condition.
    EXPECT_EQ(intInArray(3, values, 4), 0);
    EXPECT_EQ(intInArray(-7, values, 4), 0);
    EXPECT_EQ(intInArray(8, values, 2), -1);  // only the first `count` entries
    EXPECT_EQ(intInArray(3, values, 0), -1);
    EXPECT_EQ(maxInArray(values, 4), 8);
    EXPECT_EQ(maxInArray(values, 2), 3);
    // With no entries the result is the starting value 0, which cannot be told apart from an array
    // whose largest entry is 0.
    EXPECT_EQ(maxInArray(values, 0), 0);
    const int32_t negatives[] = {-1, -5};
    EXPECT_EQ(maxInArray(negatives, 2), 0);  // the search starts from 0
}

}  // namespace
