/*
 * Checks how a text file of comma-separated rows becomes a RawDataArray, and how the helpers that
 * create, check, print and free such an array behave. The loader tests write a file into the
 * workspace, pass getRawDataArray the row and column counts they expect, compare the slots, then
 * call freeArray with that same row count. A refused load is seen in three places at once: a null
 * result, the failure flag, and one line on standard error, which has to be captured before the
 * call. Reporting carries state from one load to the next, since a repeated failure of the same
 * path stays silent until another load comes between, so the order of loads and the choice of file
 * names matter.
 */
#include "getArray.hpp"
#include "failureFlag.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "failure.hpp"
#include "testSupport.hpp"

namespace {

using namespace testing_support;

class Loader : public InWorkspace {
protected:
    // Returns the full path as a string that must outlive the use of its c_str(). Passing the
    // temporary straight to getRawDataArray works because it lives until the end of that full
    // expression. With the default name a second call writes to the same file, so a test that
    // calls it twice needs the new content to replace the old.
    std::string write(const std::string& content, const std::string& name = "block.csv")
    {
        const auto path = (ws.root / name).string();
        writeFile(path, content);
        return path;
    }

    // `count` lines of 9 fields: timestamp 1000 + r, channel c holding
    // r * 10 + c, negated on odd rows.
    static std::string lines(int count, int first = 0)
    {
        std::string text;
        // `first` lets a block be spliced around a special row while the other rows keep their
        // values: lines(10), one row and lines(489, 11) make 500 rows with row 10 replaced.
        for (int r = first; r < first + count; ++r) {
            text += std::to_string(1000 + r);
            for (int c = 1; c <= 8; ++c) {
                // No two slots of channels share a value, so a field stored in the wrong row or
                // column shows up. Row 3, for example, reads 1003,-31,-32 and so on to -38.
                text += "," + std::to_string((r % 2 == 0 ? 1 : -1) * (r * 10 + c));
            }
            text += "\n";
        }
        return text;
    }
};

TEST_F(Loader, FullBlockHoldsEveryFieldInItsSlot)
{
    RawDataArray a = getRawDataArray(write(lines(500)).c_str(), 500, 9);
    // A fatal assertion, because the loops below would index a null array.
    ASSERT_NE(a, nullptr);
    for (int r = 0; r < 500; ++r) {
        ASSERT_EQ(a[r][0], 1000 + r);
        for (int c = 1; c <= 8; ++c) {
            ASSERT_EQ(a[r][c], (r % 2 == 0 ? 1 : -1) * (r * 10 + c)) << r << " " << c;
        }
    }
    freeArray(a, 500);
}

TEST_F(Loader, AcceptsEveryBlockOfWholeRowsWhateverItsTimestamps)
{
    // A block short of whole lines is reported; every block of whole lines is
    // handed out, also with a timestamp that reads 0 (the clock does once
    // every 2^32 ms).
    struct Case {
        const char* what;
        std::string content;
        // Drives the three checks of the loop below: the failure flag, the message and whether an
        // array is returned.
        bool accepted;
    };
    // Holds the text of 500 rows but only 499 newlines. A last line without its newline counts as
    // cut short, even though its digits are all there.
    const std::string lastWithoutNewline = lines(500).substr(0, lines(500).size() - 1);
    const Case cases[] = {
        {"500 lines", lines(500), true},
        {"499 lines", lines(499), false},
        {"501 lines: the last is not read", lines(500) + "0,0\n", true},
        {"empty file", "", false},
        {"last line without newline: cut short", lastWithoutNewline, false},
        {"empty line among them", lines(200) + "\n" + lines(299, 201), true},
        {"a zero timestamp", lines(10) + "0,1,2,3,4,5,6,7,8\n" + lines(489, 11), true},
        {"every timestamp 0",
         [] {
             std::string text;
             for (int r = 0; r < 500; ++r) {
                 text += "0,1,2,3,4,5,6,7,8\n";
             }
             return text;
         }(),
         true},
        {"a timestamp without digits", lines(10) + "x1,1,2,3,4,5,6,7,8\n" + lines(489, 11), true},
        {"negative timestamps", "-5,1\n" + lines(499, 1), true},
        {"lines of a timestamp alone",
         [] {
             std::string text;
             for (int r = 0; r < 500; ++r) {
                 text += "5\n";
             }
             return text;
         }(),
         true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own file name because a path that fails twice running is reported
        // once: the empty file and the cut-short one are refused back to back, and under one name
        // the second message could be missing.
        const std::string path = write(c.content, "case" + std::to_string(++number) + ".csv");
        testing::internal::CaptureStderr();
        RawDataArray a = nullptr;
        // The flag has to be set exactly when the block is refused. `a` is declared outside the
        // lambda so that the checks below can see the result.
        EXPECT_EQ(setsFailureFlag([&] { a = getRawDataArray(path.c_str(), 500, 9); }), !c.accepted);
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  c.accepted ? "" : "sensor-pipeline: cannot load " + path + ": incomplete\n");
        EXPECT_EQ(a != nullptr, c.accepted);
        // For a refused case `a` is null here, so the loop counts on freeArray accepting null.
        freeArray(a, 500);
    }
}

TEST_F(Loader, FileThatCannotBeReadIsReportedOnceForItsTwoLoads)
{
    // A FIFO would hold an open that waits for a writer: it is refused
    // without blocking, as any name that is not a regular file.
    const std::string absent = (ws.root / "absent.csv").string();
    const std::string directory = ws.raw.string();
    const std::string fifo = (ws.root / "fifo.csv").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    const std::string expected = "sensor-pipeline: cannot load " + absent + ": No such file or directory\n" +
                                 "sensor-pipeline: cannot load " + directory + ": not a regular file\n" +
                                 "sensor-pipeline: cannot load " + fifo + ": not a regular file\n";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(setsFailureFlag([&] {
        // The two loads of a path must be adjacent: six failing loads then give the three messages
        // of `expected`, in this order.
        for (const std::string& path : {absent, absent, directory, directory, fifo, fifo}) {
            EXPECT_EQ(getRawDataArray(path.c_str(), 500, 9), nullptr);
        }
    }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
}

TEST_F(Loader, FailureIsReportedAgainAfterAGoodLoad)
{
    const std::string absent = (ws.root / "absent.csv").string();
    const std::string good = write(lines(500));
    const std::string message = "sensor-pipeline: cannot load " + absent + ": No such file or directory\n";
    testing::internal::CaptureStderr();
    EXPECT_TRUE(setsFailureFlag([&] {
        EXPECT_EQ(getRawDataArray(absent.c_str(), 500, 9), nullptr);
        // The good load between the two failures is what makes the second one speak again, hence
        // the message twice for one path.
        RawDataArray a = getRawDataArray(good.c_str(), 500, 9);
        EXPECT_NE(a, nullptr);
        freeArray(a, 500);
        EXPECT_EQ(getRawDataArray(absent.c_str(), 500, 9), nullptr);
    }));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), message + message);
}

TEST_F(Loader, LineOfSixtyFourBytesLoadsItsNineValues)
{
    // 63 bytes and the newline: the edge of the loader's window of a line.
    const std::string line = "-807049093,-8388608,1234567,-123456,8388607,-1234567,7654,-76,1\n";
    // Guards the literal: a digit added or removed would move the line off the edge under test
    // without any other check failing.
    ASSERT_EQ(line.size(), 64U);
    std::string content;
    for (int r = 0; r < 4; ++r) {
        content += line;
    }
    RawDataArray a = getRawDataArray(write(content).c_str(), 4, 9);
    ASSERT_NE(a, nullptr);
    const int64_t expected[9] = {-807049093, -8388608, 1234567, -123456, 8388607, -1234567, 7654, -76, 1};
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 9; ++k) {
            EXPECT_EQ(a[r][k], expected[k]) << r << " " << k;
        }
    }
    freeArray(a, 4);
}

TEST_F(Loader, FieldsConvertAsAtoiWithinTheThirtyTwoBitRange)
{
    struct Case {
        const char* field;
        int64_t value;
    };
    // The rules pinned here: leading blanks and a single sign are taken, reading stops at the
    // first character that is no digit, and a field without digits gives 0. A value out of range
    // is clamped, so 2147483648 becomes 2147483647.
    const Case cases[] = {
        {"-42", -42},
        {"   17", 17},
        {"\t+8", 8},
        {"+8", 8},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"- 5", 0},
        {"--5", 0},
        {"5-", 5},
        {"8388607", 8388607},
        {"-8388608", -8388608},
        {"99999999", 99999999},
        {"-99999999", -99999999},
        {"123456789", 123456789},
        {"2147483647", INT32_MAX},
        {"2147483646", INT32_MAX - 1},
        {"-2147483647", -INT32_MAX},
        {"-2147483648", INT32_MIN},
        {"2147483648", INT32_MAX},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999", INT32_MAX},
        {"-99999999999999999999999", INT32_MIN},
        {"00000000000000000000007", 7},
        {"00000042", 42},
        {"42\r", 42},
    };
    // Each case alone after a timestamp, and in every channel of a full line
    // whose other channels are plain numbers.
    const auto count = static_cast<int32_t>(std::size(cases));
    std::string shortLines;
    std::string fullLines;
    for (const Case& c : cases) {
        shortLines += std::string("1,") + c.field + "\n";
        for (int channel = 1; channel <= 8; ++channel) {
            fullLines += "-1694617071";
            for (int k = 1; k <= 8; ++k) {
                // The other channels hold -389, -278, -167, -56, 55, 166, 277 and 388, all
                // different and of both signs, so a conversion that spills into a neighbour is
                // caught.
                fullLines += "," + (k == channel ? std::string(c.field) : std::to_string(k * 111 - 500));
            }
            fullLines += "\n";
        }
    }
    RawDataArray a = getRawDataArray(write(shortLines).c_str(), count, 2);
    ASSERT_NE(a, nullptr);
    for (int32_t r = 0; r < count; ++r) {
        SCOPED_TRACE(cases[r].field);
        EXPECT_EQ(a[r][1], cases[r].value);
    }
    freeArray(a, count);

    a = getRawDataArray(write(fullLines).c_str(), count * 8, 9);
    ASSERT_NE(a, nullptr);
    for (int32_t r = 0; r < count * 8; ++r) {
        // Eight consecutive rows belong to one case, one for each channel. Row 19 is case 19 / 8 =
        // 2 with the field in channel 19 % 8 + 1 = 4.
        const Case& c = cases[r / 8];
        const int channel = r % 8 + 1;
        SCOPED_TRACE(std::string(c.field) + " in channel " + std::to_string(channel));
        EXPECT_EQ(a[r][0], -1694617071);
        for (int k = 1; k <= 8; ++k) {
            EXPECT_EQ(a[r][k], k == channel ? c.value : k * 111 - 500) << "slot " << k;
        }
    }
    freeArray(a, count * 8);
}

TEST_F(Loader, TimestampsOfEveryLength)
{
    struct Case {
        const char* field;
        int64_t value;
    };
    const Case cases[] = {
        {"7", 7},
        {"-1694617071", -1694617071},
        {"1694617071", 1694617071},
        {"123456789", 123456789},
        {"-000000001", -1},
        {"2147483648", INT32_MAX},
        {"-9999999999999999", INT32_MIN},
        {"12345678901234567", INT32_MAX},
        {" 1694617071", 1694617071},
        {"+1694617071", 1694617071},
        {"16946x7071", 16946},
    };
    std::string content;
    for (const Case& c : cases) {
        content += std::string(c.field) + ",1,-2,3,-4,5,-6,7,-8\n";
    }
    const auto count = static_cast<int32_t>(std::size(cases));
    RawDataArray a = getRawDataArray(write(content).c_str(), count, 9);
    ASSERT_NE(a, nullptr);
    for (int32_t r = 0; r < count; ++r) {
        SCOPED_TRACE(cases[r].field);
        EXPECT_EQ(a[r][0], cases[r].value);
        // The last slot shows that the fields after a timestamp of unusual length, or one with a
        // stray letter, are still split at their commas.
        EXPECT_EQ(a[r][8], -8);
    }
    freeArray(a, count);
}

TEST_F(Loader, LinesLongerThanTheReadBuffer)
{
    // Lines of 200,000 bytes, four times the first read buffer, between short
    // ones: the buffer grows, and every refill keeps the line begun.
    std::string content;
    for (int r = 0; r < 6; ++r) {
        // Only odd rows are padded. The blanks stand before the number, so row 1 is "101,",
        // 200,000 blanks, then "1,-7", and its value is reached only after all of them.
        const std::string padding(r % 2 == 1 ? 200000 : 0, ' ');
        content += std::to_string(100 + r) + "," + padding + std::to_string(r) + ",-" + std::to_string(r * 7) + "\n";
    }
    RawDataArray a = getRawDataArray(write(content).c_str(), 6, 3);
    ASSERT_NE(a, nullptr);
    for (int r = 0; r < 6; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(a[r][0], 100 + r);
        EXPECT_EQ(a[r][1], r);
        EXPECT_EQ(a[r][2], -r * 7);
    }
    freeArray(a, 6);
}

TEST_F(Loader, FieldCountsAndLongLines)
{
    // 5 fields, 12 fields, 10 short ones, and a line far longer than the
    // first buffer.
    const std::string longField = "7" + std::string(5000, ' ');
    const std::string content =
        "1,2,3,4,5\n2,1,2,3,4,5,6,7,8,9,10,11\n4,1,2,3,4,5,6,7,8,-9\n3,,-4," + longField + ",5,6,7,8,9\n";
    RawDataArray a = getRawDataArray(write(content).c_str(), 4, 9);
    ASSERT_NE(a, nullptr);
    // Missing fields read 0, an empty field reads 0, and fields past the ninth are dropped: the 9,
    // 10 and 11 of the second line and the -9 of the third appear nowhere.
    const int64_t expected[4][9] = {
        {1, 2, 3, 4, 5, 0, 0, 0, 0},
        {2, 1, 2, 3, 4, 5, 6, 7, 8},
        {4, 1, 2, 3, 4, 5, 6, 7, 8},
        {3, 0, -4, 7, 5, 6, 7, 8, 9},
    };
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 9; ++k) {
            EXPECT_EQ(a[r][k], expected[r][k]) << "row " << r << " slot " << k;
        }
    }
    freeArray(a, 4);
}

TEST_F(Loader, RowCountZeroIsCompleteAndEmpty)
{
    // No rows asked for means none can be missing, so the result is an array and not null, which
    // would mean failure. The same empty file is refused when 500 rows are asked for.
    RawDataArray a = getRawDataArray(write("").c_str(), 0, 9);
    EXPECT_NE(a, nullptr);
    freeArray(a, 0);
}

TEST(LoaderParts, NewArrayIsZeroAndCompletenessLooksOnlyAtTimestamps)
{
    RawDataArray a = get(3, 4);
    ASSERT_NE(a, nullptr);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(a[r][k], 0);
        }
    }
    EXPECT_FALSE(checkArrayFullyFill(a, 3, 4));
    a[0][0] = 1;
    a[1][0] = -1;
    // Row 2 still has 0 in slot 0, which alone makes the check fail; the -1 of row 1 counts as
    // filled. This is stricter than getRawDataArray, which accepts a timestamp of 0.
    EXPECT_FALSE(checkArrayFullyFill(a, 3, 4));
    a[2][0] = 5;
    // The result must not depend on the length: at 100, a check that walked the columns would
    // leave the 4 slots of each row.
    for (int32_t length : {0, 1, 4, 100}) {
        EXPECT_TRUE(checkArrayFullyFill(a, 3, length));
    }
    freeArray(a, 3);
}

TEST(LoaderParts, ListsAnArray)
{
    RawDataArray a = get(2, 3);
    a[0][0] = 7;
    a[0][1] = -2;
    a[1][2] = 9;
    testing::internal::CaptureStdout();
    printArrayData(a, 2, 3);
    // The literals are split after \xb0 because a hex escape takes every hex digit that follows:
    // written together, the row number 0 or 1 would become part of the escape.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "line n\xc2\xb0"
              "0 : 7 , -2 , 0 , \nline n\xc2\xb0"
              "1 : 0 , 0 , 9 , \n");
    testing::internal::CaptureStdout();
    printArrayData(a, 2, 0);
    // With no columns the line break is missing too, so both row headings run together on one
    // line.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "line n\xc2\xb0"
              "0 : line n\xc2\xb0"
              "1 : ");
    freeArray(a, 2);
}

}  // namespace
