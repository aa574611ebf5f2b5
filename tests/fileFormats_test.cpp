// The formats of the workspace's files: the result line written and read
// back by the same unit, and the raw row's bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileFormats.hpp"

namespace {

// Both directions are checked against one literal: the eight doubles are formatted, the text is
// compared, and the same text without its newline is parsed back.
TEST(FileFormats, AResultLineReadsBackAsWritten)
{
    // Values that strain six decimals: 1e6 must come out in full, without an exponent, and 1e-7
    // rounds to 0.000000, while -0.0000004 rounds to zero but keeps its sign as -0.000000.
    const double values[resultLineValues] = {0, -1.5, 2.25, 1e6, -0.0000004, 123456.789, 1e-7, -8388608};
    char line[resultLineValues * resultValueRoom];
    const size_t length = formatResultLine(line, values, resultLineValues);
    // Stops the test on a zero length, since length - 1 would wrap around below.
    ASSERT_GT(length, 0U);
    ASSERT_EQ(line[length - 1], '\n');
    const std::string_view text(line, length - 1);
    EXPECT_EQ(text,
              "0.000000 , -1.500000 , 2.250000 , 1000000.000000 , -0.000000 , 123456.789000 , 0.000000 , "
              "-8388608.000000");
    ResultLineFields fields;
    ASSERT_TRUE(parseResultLine(text, fields));
    const std::vector<std::string> texts(fields.texts.begin(), fields.texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"0.000000", "-1.500000", "2.250000", "1000000.000000", "-0.000000",
                                               "123456.789000", "0.000000", "-8388608.000000"}));
    // Exact comparison holds because -1.5 and -8388608 have exact binary forms and lose nothing in
    // six decimals.
    EXPECT_EQ(fields.values[1], -1.5);
    EXPECT_EQ(fields.values[7], -8388608.0);
}

TEST(FileFormats, WhatIsNoResultLine)
{
    // The one line that must be read; the refused ones mostly depart from it in a single point,
    // such as a last value ending in a bare decimal point.
    const std::string eight = "1 , 2 , 3 , 4 , 5 , 6 , 7 , 8";
    const struct {
        const char* what;
        std::string line;
        bool read;
    } cases[] = {
        {"eight values", eight, true},
        {"seven values", "1 , 2 , 3 , 4 , 5 , 6 , 7", false},
        {"nine values", eight + " , 9", false},
        {"a value torn", "1 , 2 , 3 , 4 , 5 , 6 , 7 , 8.", false},
        {"a separator without its spaces", "1, 2 , 3 , 4 , 5 , 6 , 7 , 8", false},
        {"nan", "nan , 2 , 3 , 4 , 5 , 6 , 7 , 8", false},
        {"a plus sign", "+1 , 2 , 3 , 4 , 5 , 6 , 7 , 8", false},
        {"an exponent", "1e3 , 2 , 3 , 4 , 5 , 6 , 7 , 8", false},
        {"an empty value", " , 2 , 3 , 4 , 5 , 6 , 7 , 8", false},
        {"a carriage return", eight + "\r", false},
        {"nothing", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResultLineFields fields;
        EXPECT_EQ(parseResultLine(c.line, fields), c.read);
    }
}

}  // namespace
