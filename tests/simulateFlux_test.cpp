#include "simulateFlux.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main.hpp"
#include "sharedState.hpp"
#include "testSupport.hpp"

namespace {

using namespace testing_support;

std::vector<std::string> fields(const std::string& row)
{
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t comma = row.find(','); comma != std::string::npos; comma = row.find(',', start)) {
        out.push_back(row.substr(start, comma - start));
        start = comma + 1;
    }
    out.push_back(row.substr(start));
    return out;
}

class Acquisition : public InWorkspace {
protected:
    void SetUp() override
    {
        InWorkspace::SetUp();
        resetSharedState();
    }

    // Feeds `bytes` to standard input and calls writeOneRawData until it
    // returns false; returns the rows written.
    std::vector<std::string> rowsOf(const std::string& bytes)
    {
        feedStdin(ws, bytes);
        const auto path = ws.root / "rows.csv";
        FILE* out = std::fopen(path.c_str(), "w+");
        EXPECT_NE(out, nullptr);
        while (writeOneRawData(out)) {
        }
        std::fclose(out);
        return splitLines(readFile(path));
    }

    // The channel fields of each row, the timestamp left out.
    std::vector<std::vector<std::string>> samplesOf(const std::string& bytes)
    {
        std::vector<std::vector<std::string>> out;
        for (const std::string& row : rowsOf(bytes)) {
            auto f = fields(row);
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
                frame[static_cast<size_t>(3 * ch - 2 + b)] = static_cast<char>(c.bytes[b]);
            }
        }
        cptData = 0;
        const auto rows = samplesOf(frame);
        ASSERT_EQ(rows.size(), 1U);
        EXPECT_EQ(rows[0], std::vector<std::string>(8, c.value));
        EXPECT_EQ(cptData, 1);
    }
}

TEST_F(Acquisition, ChannelCLiesAtOffsetsThreeCMinusTwoToThreeC)
{
    std::string frame(26, '\0');
    frame[0] = '\x7F';
    frame[25] = '\x7F';
    for (int ch = 1; ch <= 8; ++ch) {
        frame[static_cast<size_t>(3 * ch)] = static_cast<char>(ch);  // least significant byte
    }
    const auto rows = samplesOf(frame);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"1", "2", "3", "4", "5", "6", "7", "8"}));
}

TEST_F(Acquisition, RowIsTimestampThenChannelsEndedByNewline)
{
    const auto before = millis();
    feedStdin(ws, encodeFrame(testSamples(3)));
    const auto path = ws.root / "row.csv";
    FILE* out = std::fopen(path.c_str(), "w+");
    ASSERT_TRUE(writeOneRawData(out));
    std::fclose(out);
    const auto after = millis();

    const std::string row = readFile(path);
    ASSERT_FALSE(row.empty());
    EXPECT_EQ(row.back(), '\n');
    const auto f = fields(row.substr(0, row.size() - 1));
    ASSERT_EQ(f.size(), 9U);
    const int64_t stamp = std::stoll(f[0]);
    const auto low = static_cast<int32_t>(static_cast<uint32_t>(before));
    const auto high = static_cast<int32_t>(static_cast<uint32_t>(after));
    // The low 32 bits of the millisecond count, read as signed.
    EXPECT_TRUE(stamp >= low && stamp <= high) << stamp << " not in [" << low << ", " << high << "]";
    EXPECT_EQ(std::vector<std::string>(f.begin() + 1, f.end()), asFields(testSamples(3)));
}

TEST_F(Acquisition, EveryRowCarriesTheClockOfItsOwnFrame)
{
    // Rows a few milliseconds apart, and rows within one millisecond.
    const std::string frame = encodeFrame(testSamples(4));
    feedStdin(ws, frame + frame + frame + frame + frame + frame);
    const auto path = ws.root / "rows.csv";
    FILE* out = std::fopen(path.c_str(), "w+");
    std::vector<std::pair<int64_t, int64_t>> bounds;
    for (int i = 0; i < 6; ++i) {
        if (i % 2 == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        const auto before = millis();
        ASSERT_TRUE(writeOneRawData(out));
        bounds.emplace_back(before, millis());
    }
    std::fclose(out);
    std::istringstream rows(readFile(path));
    std::string row;
    for (const auto& [before, after] : bounds) {
        ASSERT_TRUE(std::getline(rows, row));
        const int64_t stamp = std::stoll(fields(row)[0]);
        const auto low = static_cast<int32_t>(static_cast<uint32_t>(before));
        const auto high = static_cast<int32_t>(static_cast<uint32_t>(after));
        EXPECT_TRUE(stamp >= low && stamp <= high) << stamp << " not in [" << low << ", " << high << "]";
    }
}

TEST_F(Acquisition, MillisFollowsTheWallClock)
{
    using namespace std::chrono;
    const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    const int64_t now = millis();
    const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

TEST_F(Acquisition, SyncMarkers)
{
    const std::string a = encodeFrame(testSamples(1));
    const std::string b = encodeFrame(testSamples(2), 0x23);  // '#' at its edges
    const std::string junk(10, '\x11');
    struct Case {
        const char* what;
        std::string stream;
        std::vector<std::string> frames;  // the 26-byte frames expected, in order
    };
    const std::vector<Case> cases = {
        {"marker at a unit start", syncMarker + a + b, {a, b}},
        {"marker within a unit is frame data",
         junk + syncMarker + std::string(24, '\x22'),
         {(junk + syncMarker).substr(0, 26), (junk + syncMarker + std::string(24, '\x22')).substr(26)}},
        {"frame after a marker may start with a marker",
         syncMarker + syncMarker + a.substr(0, 8) + b,
         {syncMarker + a.substr(0, 8), b}},
        {"markers before consecutive frames", syncMarker + a + syncMarker + b, {a, b}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<std::string>> expected;
        for (const std::string& frame : c.frames) {
            ASSERT_EQ(frame.size(), 26U);
            Samples s{};
            for (int ch = 1; ch <= 8; ++ch) {
                const auto* p = reinterpret_cast<const unsigned char*>(frame.data()) + 3 * ch - 2;
                const int32_t u = (p[0] << 16) | (p[1] << 8) | p[2];
                s[ch - 1] = u < (1 << 23) ? u : u - (1 << 24);
            }
            expected.push_back(asFields(s));
        }
        EXPECT_EQ(samplesOf(c.stream), expected);
    }
}

TEST_F(Acquisition, MarkerFollowedByTooFewBytesWritesNoRow)
{
    for (size_t tail = 0; tail < 18; tail += 17) {
        SCOPED_TRACE(tail);
        feedStdin(ws, encodeFrame(testSamples(0)) + syncMarker + std::string(8 + tail, '\x01'));
        const auto path = ws.root / "rows.csv";
        FILE* out = std::fopen(path.c_str(), "w+");
        cptData = 0;
        testing::internal::CaptureStderr();
        EXPECT_TRUE(writeOneRawData(out));
        EXPECT_TRUE(writeOneRawData(out));  // the short read after the marker
        EXPECT_FALSE(writeOneRawData(out));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), markerCutMessage);
        std::fclose(out);
        EXPECT_EQ(cptData, 1);
        const std::string content = readFile(path);
        EXPECT_EQ(splitLines(content).size(), 1U);
        EXPECT_EQ(content.back(), '\n');
    }
}

TEST_F(Acquisition, IncompleteLastUnitIsDropped)
{
    const auto rows = samplesOf(encodeFrame(testSamples(0)) + std::string(25, '\x05'));
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0], asFields(testSamples(0)));
}

TEST_F(Acquisition, SelectedChannelsInIncreasingChannelOrder)
{
    const int32_t saved[8] = {selectionCaptors[0], selectionCaptors[1]};
    const int32_t savedSize = sizeSelectionArray;
    selectionCaptors[0] = 3;
    selectionCaptors[1] = 1;
    sizeSelectionArray = 2;
    const Samples s = testSamples(9);
    const auto rows = rowsOf(encodeFrame(s));
    selectionCaptors[0] = saved[0];
    selectionCaptors[1] = saved[1];
    sizeSelectionArray = savedSize;
    ASSERT_EQ(rows.size(), 1U);
    const auto f = fields(rows[0]);
    ASSERT_EQ(f.size(), 3U);
    EXPECT_EQ(f[1], std::to_string(s[0]));
    EXPECT_EQ(f[2], std::to_string(s[2]));
}

TEST_F(Acquisition, WorkerRotatesAndQueuesFinishedFilesInOrder)
{
    feedStdin(ws, testStream(1000));
    threadSimulateFlux(nullptr);
    EXPECT_FALSE(rawDataWriteFlag.load());
    std::vector<std::string> queued;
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
    const int32_t saved = cptFile;
    for (const auto& [number, name] :
         {std::pair{1, "../RawDataFiles/RawData1.csv"}, std::pair{10, "../RawDataFiles/RawData10.csv"},
          std::pair{2147483647, "../RawDataFiles/RawData2147483647.csv"}}) {
        cptFile = number;
        char* built = createNewRawDataFileName();
        EXPECT_STREQ(built, name);
        std::free(built);
    }
    cptFile = saved;
}

TEST(Helpers, ConvertIntegerToChar)
{
    for (const auto& [n, digits] : {std::pair{1, "1"}, std::pair{9, "9"}, std::pair{10, "10"},
                                    std::pair{1234567, "1234567"}, std::pair{2147483647, "2147483647"}}) {
        char* text = convertIntegerToChar(n);
        EXPECT_STREQ(text, digits);
        std::free(text);
    }
}

TEST(Helpers, IntInArrayAndMaxInArray)
{
    const int32_t values[] = {3, -7, 8, 3};
    EXPECT_EQ(intInArray(3, values, 4), 0);
    EXPECT_EQ(intInArray(-7, values, 4), 0);
    EXPECT_EQ(intInArray(8, values, 2), -1);  // only the first `count` entries
    EXPECT_EQ(intInArray(3, values, 0), -1);
    EXPECT_EQ(maxInArray(values, 4), 8);
    EXPECT_EQ(maxInArray(values, 2), 3);
    EXPECT_EQ(maxInArray(values, 0), 0);
    const int32_t negatives[] = {-1, -5};
    EXPECT_EQ(maxInArray(negatives, 2), 0);  // the search starts from 0
}

}  // namespace
