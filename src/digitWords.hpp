// Decimal digits read eight at a time: a 64-bit word holds eight characters,
// the first in its lowest byte, as a little-endian load gives them. One
// kernel for the block loader's fields and the tools' row reader.
#pragma once

#include <bit>
#include <cstdint>

// The powers of ten that join a value to the digits after it.
inline constexpr uint64_t powersOfTen[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// How many of the eight characters of `chars`, from the first, are decimal
// digits. A byte below '0' borrows in the subtraction, one above '9' carries
// in the addition; either sets its top bit, and no digit before it does.
inline int leadingDigitCount(uint64_t chars)
{
    const uint64_t nonDigits =
        ((chars + 0x4646464646464646ULL) | (chars - 0x3030303030303030ULL)) & 0x8080808080808080ULL;
    return nonDigits == 0 ? 8 : std::countr_zero(nonDigits) / 8;
}

// The number spelled by eight digits, the most significant in the lowest
// byte; only the low four bits of each byte count, so a byte may hold a
// digit's character or its value. Pairs, quadruples and octets are joined by
// multiplications in parallel lanes.
inline uint64_t eightDigits(uint64_t digits)
{
    digits = ((digits & 0x0F0F0F0F0F0F0F0FULL) * 2561) >> 8;
    digits = ((digits & 0x00FF00FF00FF00FFULL) * 6553601) >> 16;
    return ((digits & 0x0000FFFF0000FFFFULL) * 42949672960001ULL) >> 32;
}

// The number spelled by the first `count` (1 to 8) digits of `chars`: they
// move to the top bytes, and the bytes below become leading zeros.
inline uint64_t leadingDigitsValue(uint64_t chars, int count)
{
    return eightDigits(chars << (8 * (8 - count)));
}
