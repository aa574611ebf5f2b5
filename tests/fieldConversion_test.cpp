// The conversion of a line's fields, swept over the bytes around each digit
// run, against the independent atoi reference: both implementations where the
// SSE2 one is built, the portable one everywhere.
#include "fieldConversion.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fieldConversionPortable.hpp"
#include "reference.hpp"
#if defined(PIPELINE_SSE2)
#include "fieldConversionSse2.hpp"
#endif

namespace {

using testing_support::atoiReference;
using testing_support::splitFields;

using Conversion = void (*)(int64_t*, int32_t, const char*, const char*, const char*);

struct Implementation {
    const char* name;
    Conversion convert;
};

const std::vector<Implementation>& implementations()
{
    static const std::vector<Implementation> all = {
        {"portable", convertLineFieldsPortable},
#if defined(PIPELINE_SSE2)
        {"sse2", convertLineFieldsSse2},
#endif
        {"selected", convertLineFields},
    };
    return all;
}

// Converts `line` as the loader does: in a buffer of exactly the readable
// bytes the contract names (lineFrontRoom before, lineWindowSize of zeros
// after), `tail` bytes of which before `limit` belong to the data after the
// line. AddressSanitizer sees any read beyond them.
std::vector<int64_t> convert(Conversion f, const std::string& line, int32_t rowLength, size_t tail)
{
    std::vector<char> buffer(lineFrontRoom + line.size() + lineWindowSize, '\0');
    std::memcpy(buffer.data() + lineFrontRoom, line.data(), line.size());
    const char* start = buffer.data() + lineFrontRoom;
    const char* end = start + line.size();
    std::vector<int64_t> row(static_cast<size_t>(rowLength), -77);
    f(row.data(), rowLength, start, end, end + tail);
    return row;
}

// The slots the reference gives: each field's atoi value, slots past the last
// field untouched.
std::vector<int64_t> expected(const std::string& line, int32_t rowLength)
{
    std::string text = line;
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    const auto fields = splitFields(text);
    std::vector<int64_t> row(static_cast<size_t>(rowLength), -77);
    for (size_t k = 0; k < fields.size() && k < row.size(); ++k) {
        row[k] = atoiReference(fields[k]);
    }
    return row;
}

TEST(FieldConversion, BytesAroundTheDigitsAgainstTheReference)
{
    // The bytes next to the digit range ('/' and ':'), other stops, blanks,
    // a byte with its top bit set, and the bytes that end a field.
    const std::vector<std::string> after = {"", ",", "\n", ":", "/", " ", "a", "\x80", "\xff", "0x", "+", "-", "\t"};
    const std::vector<std::string> prefixes = {"", "-", "+", " ", " -", "\t+", "--", "- "};
    for (const Implementation& impl : implementations()) {
        SCOPED_TRACE(impl.name);
        for (int digits = 0; digits <= 10; ++digits) {
            std::string number;
            for (int d = 0; d < digits; ++d) {
                number += static_cast<char>('1' + (d * 7 + digits) % 9);
            }
            for (const std::string& prefix : prefixes) {
                for (const std::string& next : after) {
                    const std::string field = prefix + number + next;
                    for (int position = 0; position < 9; ++position) {
                        for (const bool newline : {true, false}) {
                            std::string line;
                            for (int k = 0; k < 9; ++k) {
                                line += (k > 0 ? "," : "");
                                line += k == position ? field : std::to_string(k * 1111 - 4000);
                            }
                            line += newline ? "\n" : "";
                            for (const size_t tail : {size_t{0}, size_t{3}, size_t{8}, lineWindowSize}) {
                                const auto want = expected(line, 9);
                                ASSERT_EQ(convert(impl.convert, line, 9, tail), want)
                                    << "field \"" << field << "\" at " << position << ", tail " << tail;
                            }
                        }
                    }
                }
            }
        }
    }
}

TEST(FieldConversion, EveryLengthOfTimestampAndRowLength)
{
    for (const Implementation& impl : implementations()) {
        SCOPED_TRACE(impl.name);
        for (int digits = 1; digits <= 17; ++digits) {
            for (const char* sign : {"", "-"}) {
                const std::string stamp = sign + std::string(static_cast<size_t>(digits), '9').replace(0, 1, "1");
                const std::string line = stamp + ",1,-2,3,-4,5,-6,7,-8\n";
                for (int32_t rowLength = 0; rowLength <= 11; ++rowLength) {
                    SCOPED_TRACE(line + " into " + std::to_string(rowLength));
                    ASSERT_EQ(convert(impl.convert, line, rowLength, lineWindowSize), expected(line, rowLength));
                }
            }
        }
    }
}

}  // namespace
