#include "fileFormats.hpp"

#include <bit>
#include <charconv>
#include <cstring>

#include "digitWords.hpp"

namespace {

uint64_t loadWord(const char* p)
{
    uint64_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The end of a field whose digits end at p: `after` must follow (the end of
// the line when 0), and the value lie within [low, high]. Returns p, or
// null.
[[gnu::always_inline]] inline const char* fieldEnd(const char* p, const char* end, char after, bool negative,
                                                   uint64_t value, int64_t low, int64_t high, int32_t& out)
{
    const bool ended = after == 0 ? p == end : p < end && *p == after;
    const int64_t signedValue = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
    if (!ended || signedValue < low || signedValue > high) {
        return nullptr;
    }
    out = static_cast<int32_t>(signedValue);
    return p;
}

// One decimal field at p: an optional minus sign and digits, at most eleven
// characters in all (enough for any 32-bit value), followed by `after` (a
// comma), or by the end of the line when `after` is 0; its value within
// [low, high]. Returns the end of the field, or null when it is anything
// else. No '+' and no blanks: the files never hold them. Reads up to 16
// bytes from p, which the buffer's room after its bytes allows.
[[gnu::always_inline]] inline const char* field(const char* p, const char* end, char after, int64_t low, int64_t high,
                                                int32_t& out)
{
    const bool negative = *p == '-';
    if (negative) {
        ++p;
    }
    const uint64_t word = loadWord(p);
    const int count = leadingDigitCount(word);
    if (count == 0) {
        return nullptr;
    }
    uint64_t value = leadingDigitsValue(word, count);
    p += count;
    if (count == 8) {
        // Up to 11 characters: at most 3 more digits, or 2 after a sign.
        const uint64_t more = loadWord(p);
        const int extra = leadingDigitCount(more);
        if (extra > (negative ? 2 : 3)) {
            return nullptr;
        }
        if (extra > 0) {
            value = value * powersOfTen[extra] + leadingDigitsValue(more, extra);
            p += extra;
        }
    }
    return fieldEnd(p, end, after, negative, value, low, high, out);
}

// The portable reading of the same field, one byte at a time: where words
// are not little-endian, and in the portable build.
[[maybe_unused]] const char* fieldByBytes(const char* p, const char* end, char after, int64_t low, int64_t high,
                                          int32_t& out)
{
    const char* const first = p;
    const bool negative = p < end && *p == '-';
    p += static_cast<int>(negative);
    const char* const digits = p;
    uint64_t value = 0;
    while (p < end && static_cast<unsigned char>(*p - '0') < 10) {
        value = value * 10 + static_cast<unsigned char>(*p - '0');
        ++p;
    }
    if (p == digits || p - first > 11) {
        return nullptr;
    }
    return fieldEnd(p, end, after, negative, value, low, high, out);
}

// Parses one line [begin, end), its newline at `end`: a timestamp within
// 32 bits and eight channels within 24 bits, in decimal with an optional
// minus sign, separated by single commas. False when it is anything else.
bool parseRow(const char* begin, const char* end, ExportRow& row)
{
    // One pass over the bytes: each field is read up to the comma after it.
    // The portable build (PIPELINE_SIMD off) reads bytes too, so that both
    // readings are tested.
#ifdef PIPELINE_ROWS_BY_BYTES
    constexpr bool byBytes = true;
#else
    constexpr bool byBytes = std::endian::native != std::endian::little;
#endif
    if constexpr (byBytes) {
        const char* p = fieldByBytes(begin, end, ',', INT32_MIN, INT32_MAX, row.stamp);
        for (int c = 0; c < 8; ++c) {
            if (p == nullptr) {
                return false;
            }
            p = fieldByBytes(p + 1, end, c < 7 ? ',' : 0, sampleMin, sampleMax, row.samples[c]);
        }
        return p != nullptr;
    }
    const char* p = field(begin, end, ',', INT32_MIN, INT32_MAX, row.stamp);
    for (int c = 0; c < 8; ++c) {
        if (p == nullptr) {
            return false;
        }
        p = field(p + 1, end, c < 7 ? ',' : 0, sampleMin, sampleMax, row.samples[c]);
    }
    return p != nullptr;
}

// A result value as the pipeline writes it: an optional minus, digits, and
// optionally a point followed by digits.
bool plainNumber(std::string_view text, double& value)
{
    size_t i = text.starts_with('-') ? 1 : 0;
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
    }
    if (i == digits) {
        return false;
    }
    if (i < text.size() && text[i] == '.') {
        const size_t fraction = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        if (i == fraction) {
            return false;
        }
    }
    if (i != text.size()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

bool parseRawRowLine(const char* begin, const char* end, ExportRow& row)
{
    return parseRow(begin, end, row);
}

size_t formatResultLine(char* line, const double* values, int32_t count)
{
    char* p = line;
    for (int32_t i = 0; i < count; ++i) {
        p = std::to_chars(p, p + resultValueRoom - 3, values[i], std::chars_format::fixed, 6).ptr;
        if (i < count - 1) {
            *p++ = ' ';
            *p++ = ',';
            *p++ = ' ';
        } else {
            *p++ = '\n';
        }
    }
    return static_cast<size_t>(p - line);
}

bool parseResultLine(std::string_view line, ResultLineFields& fields)
{
    std::string_view rest = line;
    for (size_t c = 0; c < resultLineValues; ++c) {
        const size_t sep = rest.find(resultSeparator);
        const bool lastValue = c + 1 == resultLineValues;
        if (lastValue != (sep == std::string_view::npos)) {
            return false;
        }
        fields.texts[c] = rest.substr(0, sep);
        if (!plainNumber(fields.texts[c], fields.values[c])) {
            return false;
        }
        rest = lastValue ? std::string_view() : rest.substr(sep + resultSeparator.size());
    }
    return true;
}
