/*
 * Checks the steps that turn blocks of samples into result lines: averages and powers over blocks
 * in memory, the text written to the result files, and the trimming of rawData.csv. Block tests
 * build an array with get, fill it, compute, and release it with the same row count. File tests
 * run in a workspace and use bare relative names. They share pipelineFailed, which their fixture
 * clears around each test because several of them cause failures on purpose. Expected results are
 * either literals worked out by hand or sums recomputed beside the code under test and compared
 * without tolerance.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "average.hpp"
#include "failure.hpp"
#include "failureFlag.hpp"
#include "fileGestion.hpp"
#include "power.hpp"
#include "testSupport.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// A 500-row block whose timestamps are 1 + r and whose channel 3 (slot 3)
// holds value(r); the other channels hold 0.
RawDataArray blockWithChannel3(const std::function<int64_t(int)>& value)
{
    // Only slots 0 and 3 are assigned below, so the zeros in the other slots come from get. The
    // caller owns the block and has to release it.
    RawDataArray a = get(500, 9);
    for (int r = 0; r < 500; ++r) {
        a[r][0] = 1 + r;
        a[r][3] = value(r);
    }
    return a;
}

std::string formatted(double v)
{
    // The last character cut off is the newline, so "2.000000\n" becomes "2.000000" and the case
    // tables can leave it out.
    return resultLine({v}).substr(0, resultLine({v}).size() - 1);
}

// Takes over the block and frees it, so a caller must not use it afterwards. Slot 0 is the
// timestamp, which shifts results down by one: slot 3 of a row ends up in result[2].
std::string thirdAverage(RawDataArray a)
{
    double result[8] = {};
    averageCalculation(a, result, 500, 9);
    freeArray(a, 500);
    return formatted(result[2]);
}

std::string thirdPower(RawDataArray a)
{
    double result[8] = {};
    // The 500 rows make 499 intervals of 0.004 each, and the scale is 0.5. A constant v therefore
    // gives v * v * 499 * 0.004 * 0.5, which is 0.998 times its square.
    powerCalculation(a, result, 500, 9, 1.0 / 250.0, 0.5);
    freeArray(a, 500);
    return formatted(result[2]);
}

TEST(Average, EdgeValues)
{
    struct Case {
        const char* what;
        std::function<int64_t(int)> value;
        const char* expected;
    };
    // A single 1000 among 500 rows gives 1000 / 500 = 2 wherever it stands, so the first, a middle
    // and the last row are each shown to count once. The ramp sums to 124750, and 124750 / 500 =
    // 249.5. The extremes pair up to -1 each, so 250 pairs give -250 / 500 = -0.5.
    const Case cases[] = {
        {"1000 everywhere", [](int) { return 1000; }, "1000.000000"},
        {"-1000 everywhere", [](int) { return -1000; }, "-1000.000000"},
        {"1000 in row 0", [](int r) { return r == 0 ? 1000 : 0; }, "2.000000"},
        {"1000 in row 250", [](int r) { return r == 250 ? 1000 : 0; }, "2.000000"},
        {"1000 in row 499", [](int r) { return r == 499 ? 1000 : 0; }, "2.000000"},
        {"0 to 499", [](int r) { return r; }, "249.500000"},
        {"24-bit extremes", [](int r) { return r % 2 == 0 ? 8388607 : -8388608; }, "-0.500000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(thirdAverage(blockWithChannel3(c.value)), c.expected);
    }
}

TEST(Power, EdgeValues)
{
    struct Case {
        const char* what;
        std::function<int64_t(int)> value;
        const char* expected;
    };
    // An interval contributes the mean of the squares at its two ends. A lone 10 in an end row
    // touches one interval: 100 / 2 * 0.004 * 0.5 = 0.1. In an inner row it touches two and gives
    // 0.2. Alternating signs match the constant case because squaring comes before the mean.
    const Case cases[] = {
        {"10 everywhere", [](int) { return 10; }, "99.800000"},
        {"-10 everywhere", [](int) { return -10; }, "99.800000"},
        {"alternating 10, -10", [](int r) { return r % 2 == 0 ? 10 : -10; }, "99.800000"},
        {"1000 everywhere: 0.998 v^2", [](int) { return 1000; }, "998000.000000"},
        {"0 everywhere", [](int) { return 0; }, "0.000000"},
        {"10 in row 0 only", [](int r) { return r == 0 ? 10 : 0; }, "0.100000"},
        {"10 in row 499 only", [](int r) { return r == 499 ? 10 : 0; }, "0.100000"},
        {"10 in row 1 only", [](int r) { return r == 1 ? 10 : 0; }, "0.200000"},
        {"10 in row 321 only", [](int r) { return r == 321 ? 10 : 0; }, "0.200000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(thirdPower(blockWithChannel3(c.value)), c.expected);
    }
}

TEST(Power, ScaleIsAppliedOnceToTheWholeSum)
{
    // With a scale that is not a power of two, scaling each interval gives
    // other bits than scaling the sum once.
    RawDataArray a = blockWithChannel3([](int r) { return (r * 7919) % 10007 - 5000; });
    // This sum repeats the grouping expected of powerCalculation: halve the two squares' sum,
    // multiply by the step, add, and apply 0.3 only at the end. The final comparison is exact, so
    // regrouping either side can change the last bits and fail the test.
    double sum = 0.0;
    for (int r = 0; r + 1 < 500; ++r) {
        const auto x = static_cast<double>(a[r][3]);
        const auto y = static_cast<double>(a[r + 1][3]);
        sum += ((y * y + x * x) / 2.0) * 0.004;
    }
    double result[8] = {};
    powerCalculation(a, result, 500, 9, 0.004, 0.3);
    freeArray(a, 500);
    EXPECT_EQ(result[2], sum * 0.3);
}

TEST(Power, SingleRowHasNoInterval)
{
    RawDataArray a = get(1, 9);
    a[0][0] = 1;
    for (int k = 1; k < 9; ++k) {
        // The samples are large and not zero, so an interval formed from the row and itself, or
        // from a row past the end, would show up in the result.
        a[0][k] = 12345;
    }
    double result[8];
    // Starting from -1 proves that the zeros are written by the call and are not just left over.
    std::fill(std::begin(result), std::end(result), -1.0);
    powerCalculation(a, result, 1, 9, 0.004, 0.5);
    for (double v : result) {
        EXPECT_EQ(v, 0.0);
    }
    freeArray(a, 1);
}

TEST(BlockComputations, TimestampsPlayNoPartAndOnlyChannelSlotsAreWritten)
{
    for (const bool useAverage : {true, false}) {
        SCOPED_TRACE(useAverage ? "average" : "power");
        RawDataArray a = blockWithChannel3([](int r) { return r * 37 - 9000; });
        // Nine entries for eight channels: the ninth is a guard that shows a write past the
        // channel results.
        double first[9];
        double second[9];
        std::fill(std::begin(first), std::end(first), -7.0);
        std::fill(std::begin(second), std::end(second), -7.0);
        const auto compute = [&](double* result) {
            if (useAverage) {
                averageCalculation(a, result, 500, 9);
            } else {
                powerCalculation(a, result, 500, 9, 0.004, 0.5);
            }
        };
        compute(first);
        for (int r = 0; r < 500; ++r) {
            // The new timestamps start at -2000, -1081, -1162, so they are negative and go
            // backwards. Identical results before and after show that the interval length comes
            // from the argument and not from slot 0.
            a[r][0] = (r * 7919) % 1000 - 2000;  // neither 4 ms apart nor ordered
        }
        compute(second);
        for (int k = 0; k < 8; ++k) {
            EXPECT_EQ(first[k], second[k]);
        }
        EXPECT_EQ(first[8], -7.0);  // one past the channels: untouched
        freeArray(a, 500);
    }
}

// The sums as written: one channel after the other, rows in order. The
// computations must give the very same bits, whatever order they work in.
void channelByChannel(RawDataArray a, double* average, double* power, int32_t rows, int32_t rowLength)
{
    // A row of rowLength slots has rowLength - 1 channels, so a length of 1 writes nothing and
    // leaves both outputs as they were.
    for (int32_t k = 0; k < rowLength - 1; ++k) {
        average[k] = 0.0;
        power[k] = 0.0;
        for (int32_t r = 0; r < rows; ++r) {
            average[k] += static_cast<double>(a[r][k + 1]);
        }
        average[k] /= static_cast<double>(rows);
        // The bound is on r + 1 because each step reads the following row as well. With one row
        // the loop does not run and the power stays 0.
        for (int32_t r = 0; r + 1 < rows; ++r) {
            const double square = std::pow(static_cast<double>(a[r][k + 1]), 2.0);
            const double nextSquare = std::pow(static_cast<double>(a[r + 1][k + 1]), 2.0);
            power[k] += ((nextSquare + square) / 2.0) * 0.004;
        }
        power[k] *= 0.5;
    }
}

// Compares both computations with channelByChannel over several block shapes, among them a single
// row, rows without channels, and sizes that are not multiples of each other. Floating-point
// addition is not associative, so a change that adds a channel's rows in another order can fail
// here even when the result looks equal in print.
TEST(BlockComputations, SameBitsAsChannelByChannelSums)
{
    uint64_t state = 12345;
    const auto next = [&state] {
        // The unsigned product wraps modulo 2^64, which is well defined, so every run sees the
        // same samples. The shift by 33 keeps the top 31 bits, a value from 0 to 2^31 - 1.
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int64_t>(state >> 33);
    };
    for (const int32_t rows : {1, 2, 3, 500, 733}) {
        for (const int32_t rowLength : {1, 2, 5, 9, 12, 18}) {
            SCOPED_TRACE(std::to_string(rows) + " rows of " + std::to_string(rowLength));
            RawDataArray a = get(rows, rowLength);
            for (int32_t r = 0; r < rows; ++r) {
                for (int32_t k = 0; k < rowLength; ++k) {
                    // Full 32-bit values: their squares and sums round.
                    a[r][k] = next() - (int64_t{1} << 30) * (k % 3);
                }
            }
            // The longest row has 17 channels, so at least one of the 18 entries is never a
            // result. Those entries keep -7 on both sides, and a write past the channels breaks
            // the comparison.
            std::vector<double> expectedAverage(18, -7.0);
            std::vector<double> expectedPower(18, -7.0);
            std::vector<double> average(18, -7.0);
            std::vector<double> power(18, -7.0);
            channelByChannel(a, expectedAverage.data(), expectedPower.data(), rows, rowLength);
            averageCalculation(a, average.data(), rows, rowLength);
            powerCalculation(a, power.data(), rows, rowLength, 0.004, 0.5);
            for (size_t k = 0; k < 18; ++k) {
                // Comparing bytes is stricter than ==, which would take 0.0 and -0.0 for equal.
                EXPECT_EQ(std::memcmp(&average[k], &expectedAverage[k], sizeof(double)), 0) << "average " << k;
                EXPECT_EQ(std::memcmp(&power[k], &expectedPower[k], sizeof(double)), 0) << "power " << k;
            }
            freeArray(a, rows);
        }
    }
}

// Tests in a workspace that start and end with the failure flag clear.
class ResetsFailureFlag : public InWorkspace {
protected:
    void SetUp() override
    {
        InWorkspace::SetUp();
        // Cleared after the workspace is ready and again before it is taken down, so a failure
        // provoked in one test cannot be seen by the next one in the same process.
        pipelineFailed = false;
    }
    void TearDown() override
    {
        pipelineFailed = false;
        InWorkspace::TearDown();
    }
};

class ResultFiles : public ResetsFailureFlag {};

TEST_F(ResultFiles, LineFormat)
{
    struct Case {
        std::vector<double> values;
        std::string line;
    };
    // Rounding to six decimals follows the exact value of the double: 0.0000005 is stored just
    // below the half and gives 0.000000, while 2.0000005 is stored just above it and gives
    // 2.000001. A negative value that rounds to zero keeps its sign.
    const Case cases[] = {
        {{1, 2.5, -3, 0.125, 0, 12.3456789, 250, 0.0000004},
         "1.000000 , 2.500000 , -3.000000 , 0.125000 , 0.000000 , 12.345679 , 250.000000 , 0.000000\n"},
        {{42}, "42.000000\n"},
        {{-0.0000004, -0.0}, "-0.000000 , -0.000000\n"},
        {{0.0000005, 0.0000015, 2.0000005}, "0.000000 , 0.000002 , 2.000001\n"},
        {{1e20, -123456789012.5}, "100000000000000000000.000000 , -123456789012.500000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // Lines are appended, so without this removal the file would still hold the lines of the
        // earlier cases.
        fs::remove("out.csv");
        writeDataInFile("out.csv", c.values.data(), static_cast<int32_t>(c.values.size()));
        EXPECT_EQ(readFile("out.csv"), c.line);
    }
}

TEST_F(ResultFiles, EveryDoubleAsPrintfWritesIt)
{
    const std::vector<double> values = {DBL_MAX,
                                        -DBL_MAX,
                                        DBL_MIN,
                                        std::numeric_limits<double>::denorm_min(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::quiet_NaN(),
                                        -std::numeric_limits<double>::quiet_NaN(),
                                        0.1,
                                        2.675,
                                        1e15 + 0.3,
                                        9007199254740993.0};
    writeDataInFile("out.csv", values.data(), static_cast<int32_t>(values.size()));
    EXPECT_EQ(readFile("out.csv"), resultLine(values));

    // A line of some 7 kB is written whole, in several pieces.
    std::vector<double> wide;
    for (int i = 0; i < 64; ++i) {
        // Of the 64 values, 22 are -DBL_MAX, each printed with 317 characters: a sign, 309 digits,
        // the point and six decimals. They alone make up 6974 bytes.
        wide.push_back(i % 3 == 0 ? -DBL_MAX : 1.5 * i);
    }
    writeDataInFile("wide.csv", wide.data(), static_cast<int32_t>(wide.size()));
    EXPECT_EQ(readFile("wide.csv"), resultLine(wide));
}

TEST_F(ResultFiles, CreatesThenAppendsAndCountZeroOnlyCreates)
{
    const double values[] = {1.5, -2.25};
    writeDataInFile("r.csv", values, 0);
    ASSERT_TRUE(fs::exists("r.csv"));
    EXPECT_EQ(readFile("r.csv"), "");
    // A negative count behaves like zero: no field and no newline is added.
    writeDataInFile("r.csv", values, -3);
    EXPECT_EQ(readFile("r.csv"), "");
    writeDataInFile("r.csv", values, 2);
    writeDataInFile("r.csv", values, 1);
    EXPECT_EQ(readFile("r.csv"), "1.500000 , -2.250000\n1.500000\n");
}

TEST_F(ResultFiles, FileThatCannotBeWrittenIsReported)
{
    struct Case {
        const char* name;
        void (*make)(const char* name);
        const char* message;
    };
    // The two cases fail at different stages. A directory under the file's name cannot be opened
    // for appending, while /dev/full opens normally and refuses the data, so the second error
    // appears only when the bytes are written out.
    const Case cases[] = {
        {"averageData.csv", [](const char* name) { fs::create_directory(name); },
         "sensor-pipeline: cannot append to averageData.csv: Is a directory\n"},
        {"powerData.csv", [](const char* name) { fs::create_symlink("/dev/full", name); },
         "sensor-pipeline: cannot append to powerData.csv: No space left on device\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(c.name);
        const double values[8] = {};
        testing::internal::CaptureStderr();
        EXPECT_TRUE(setsFailureFlag([&] { writeDataInFile(c.name, values, 8); }));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
}

TEST_F(ResultFiles, AverageAndPowerAppendOneLinePerAcceptedBlock)
{
    std::vector<Samples> block;
    std::string content;
    for (int r = 0; r < 500; ++r) {
        block.push_back(testSamples(r));
        // The timestamps run from -250 to 249 with 0 replaced by 1, so no row carries 0, and rows
        // 250 and 251 both carry 1.
        content += std::to_string(r - 250 == 0 ? 1 : r - 250);
        for (int32_t v : block.back()) {
            content += "," + std::to_string(v);
        }
        content += "\n";
    }
    writeFile("good.csv", content);
    // Half of the bytes hold fewer than 500 rows, so this block is incomplete. The calls on it
    // must not even create a result file, and power returns 0 instead of 1.
    writeFile("short.csv", content.substr(0, content.size() / 2));

    EXPECT_EQ(power("short.csv", 500, 9, 1.0 / 250.0, 0.5), 0);
    average("short.csv", 500, 9);
    EXPECT_FALSE(fs::exists("powerData.csv"));
    EXPECT_FALSE(fs::exists("averageData.csv"));

    EXPECT_EQ(power("good.csv", 500, 9, 1.0 / 250.0, 0.5), 1);
    average("good.csv", 500, 9);
    EXPECT_EQ(readFile("powerData.csv"), resultLine(expectedPower(block)));
    EXPECT_EQ(readFile("averageData.csv"), resultLine(expectedAverage(block)));
}

class Trimming : public ResetsFailureFlag {};

TEST_F(Trimming, DropsLeadingReads)
{
    const std::string longLine = std::string(299, 'L') + "\n";  // 300 bytes
    struct Case {
        const char* what;
        std::string content;
        int32_t n;
        std::string kept;
    };
    // The first case gives the string's length because it contains a NUL byte, at which a plain
    // literal would end. In the last case one read takes 255 bytes, so dropping one read from the
    // 300-byte line leaves 44 letters and the newline.
    const Case cases[] = {
        {"n of 0 keeps every byte", std::string("a,1\nb\0,2\nc", 10), 0, std::string("a,1\nb\0,2\nc", 10)},
        {"negative n drops nothing", "a\nb\n", -4, "a\nb\n"},
        {"n of 1", "a\nb\nc\n", 1, "b\nc\n"},
        {"n beyond the lines", "a\nb\n", 5, ""},
        {"a 300-byte line takes two reads", longLine + "next\n", 1, longLine.substr(255) + "next\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile("rawData.csv", c.content);
        // A stale newFile.csv must neither leak into the result nor remain after the call.
        writeFile("newFile.csv", "left over from before\n");
        clearRawData(c.n);
        EXPECT_EQ(readFile("rawData.csv"), c.kept);
        EXPECT_FALSE(fs::exists("newFile.csv"));
        EXPECT_FALSE(pipelineFailed.load());
    }
}

TEST_F(Trimming, FailuresLeaveRawDataAsItWas)
{
    testing::internal::CaptureStderr();
    clearRawData(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sensor-pipeline: cannot read rawData.csv: No such file or directory\n");
    EXPECT_FALSE(fs::exists("rawData.csv"));
    EXPECT_FALSE(fs::exists("newFile.csv"));

    writeFile("rawData.csv", "a\nb\n");
    fs::create_directory("newFile.csv");
    testing::internal::CaptureStderr();
    clearRawData(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sensor-pipeline: cannot create newFile.csv: Is a directory\n");
    EXPECT_EQ(readFile("rawData.csv"), "a\nb\n");
    // The directory has to go before a symlink can be created under the same name.
    fs::remove("newFile.csv");

    fs::create_symlink("/dev/full", "newFile.csv");
    testing::internal::CaptureStderr();
    clearRawData(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sensor-pipeline: cannot write newFile.csv: No space left on device\n");
    EXPECT_EQ(readFile("rawData.csv"), "a\nb\n");
    // Looks at the name itself, since the link has to be gone and not merely what it points to.
    EXPECT_FALSE(fs::is_symlink("newFile.csv"));
    EXPECT_TRUE(pipelineFailed.load());
}

}  // namespace
