// The scalar pieces that both field conversions share: blanks, the bounded
// value, the conversion of one field, and
// the comma windows of a line (given the function that finds the commas of
// one window). They are inline, in this header alone, so that each
// conversion has them compiled into its own loops; the two conversions never
// call each other.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "digitWords.hpp"
#include "fieldConversionLimits.hpp"

inline bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// A magnitude with its sign, saturated at the 32-bit bounds.
inline int64_t boundedValue(uint64_t magnitude, bool negative)
{
    constexpr auto largest = static_cast<uint64_t>(std::numeric_limits<int32_t>::max());
    if (magnitude > largest) {
        return negative ? std::numeric_limits<int32_t>::min() : std::numeric_limits<int32_t>::max();
    }
    const auto signedMagnitude = static_cast<int64_t>(magnitude);
    return negative ? -signedMagnitude : signedMagnitude;
}

// Converts the number at the start of [p, end) as atoi does: blanks skipped,
// an optional sign, then decimal digits up to the first other byte; no digits
// give 0. Values beyond the 32-bit range saturate at the nearest bound.
// Bytes up to `limit` (at or after `end`) may be read but are never taken
// into the number: a line ends with a newline, which is not a digit, or at
// `limit`.
inline void parseField(const char* p, const char* end, const char* limit, int64_t& value)
{
    // Digits and signs lie above the blank characters: one comparison passes
    // over the common case.
    while (p != end && static_cast<unsigned char>(*p) <= ' ' && isBlank(*p)) {
        ++p;
    }
    const char first = p != end ? *p : '\0';
    const bool negative = first == '-';
    p += static_cast<int>(negative || first == '+');

    uint64_t magnitude = 0;
    bool more = true;
    // Up to eight digits at once, when eight readable bytes are left: the
    // first byte that is not a digit ends the number, found without a branch
    // per digit.
    if constexpr (std::endian::native == std::endian::little) {
        if (p != end && limit - p >= 8) {
            uint64_t chunk;
            std::memcpy(&chunk, p, 8);
            const int count = leadingDigitCount(chunk);
            if (count > 0) {
                magnitude = leadingDigitsValue(chunk, count);
            }
            p += count;
            more = count == 8;
        }
    }
    // Past 2^31 the value is out of range either way; stop growing there.
    constexpr uint64_t ceiling = uint64_t{1} << 31;
    for (; more && p != end && static_cast<unsigned char>(*p - '0') < 10; ++p) {
        if (magnitude < ceiling) {
            magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        }
    }
    value = boundedValue(magnitude, negative);
}

// The commas of the window at `base` that lie before `end`.
template <uint64_t (*commaBits)(const char*)>
inline uint64_t commasBefore(const char* base, const char* end)
{
    const uint64_t bits = commaBits(base);
    const auto span = static_cast<size_t>(end - base);
    return span >= lineWindowSize ? bits : bits & ((uint64_t{1} << span) - 1);
}

// The next comma of a line that ends at `end`, taken from `commas`, the bits
// still unused of the window at `base`; the windows after it are looked at
// when it has none left. Null when the line has no more commas.
template <uint64_t (*commaBits)(const char*)>
inline const char* nextComma(const char*& base, uint64_t& commas, const char* end)
{
    while (commas == 0 && end - base > static_cast<ptrdiff_t>(lineWindowSize)) {
        base += lineWindowSize;
        commas = commasBefore<commaBits>(base, end);
    }
    if (commas == 0) {
        return nullptr;
    }
    const char* comma = base + std::countr_zero(commas);
    commas &= commas - 1;
    return comma;
}

// Stores the fields of one line into `row`, at most rowLength of them. The
// commas of the line are found first, so that each field's conversion starts
// from a known place and does not wait for the one before it to end. A
// conversion never passes a comma, so the next field starts after the first
// comma at or after the start of this one.
template <uint64_t (*commaBits)(const char*)>
inline void convertFieldByField(int64_t* row, int32_t rowLength, const char* p, const char* end, const char* limit)
{
    const char* base = p;
    uint64_t commas = commasBefore<commaBits>(base, end);
    for (int32_t k = 0; k < rowLength; ++k) {
        parseField(p, end, limit, row[k]);
        const char* comma = nextComma<commaBits>(base, commas, end);
        if (comma == nullptr) {
            return;
        }
        p = comma + 1;
    }
}
