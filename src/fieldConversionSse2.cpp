#include "fieldConversionSse2.hpp"

#include <emmintrin.h>

#include "fieldScalars.hpp"

namespace {

// One bit per comma among the lineWindowSize bytes at `p`, bit i for p[i].
uint64_t sse2CommaBits(const char* p)
{
    const __m128i comma = _mm_set1_epi8(',');
    uint64_t bits = 0;
    for (size_t i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const auto found = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, comma)));
        bits |= static_cast<uint64_t>(found) << (16 * i);
    }
    return bits;
}

// A line's first fields: the timestamp and the eight channels.
constexpr int leadingFields = 9;

// The top n bytes of eight, for n from 0 to 8.
constexpr uint64_t topBytes[9] = {
    0,
    0xFF00000000000000ULL,
    0xFFFF000000000000ULL,
    0xFFFFFF0000000000ULL,
    0xFFFFFFFF00000000ULL,
    0xFFFFFFFFFF000000ULL,
    0xFFFFFFFFFFFF0000ULL,
    0xFFFFFFFFFFFFFF00ULL,
    0xFFFFFFFFFFFFFFFFULL,
};

// The digits of field [start, end) as eight byte values 0 to 9 in the low
// half, right-aligned (the units in the top byte, zeros before the first
// digit), with its sign in `negative`; false when the field is not an
// optional minus sign and at most eight digits. Needs eight readable bytes
// before `end`.
bool fieldDigits(const char* start, const char* end, __m128i& digits, bool& negative)
{
    negative = *start == '-';
    const ptrdiff_t count = end - start - static_cast<int>(negative);
    if (count < 0 || count > 8) {
        return false;
    }
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(end - 8));
    digits = _mm_and_si128(_mm_xor_si128(bytes, _mm_set1_epi8('0')),
                           _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&topBytes[count])));
    return true;
}

// Converts a field [start, end) of an optional minus sign and 9 to 16
// digits, the form of a timestamp; false otherwise. The value saturates as
// parseField's does.
bool longField(const char* start, const char* end, int64_t& value)
{
    const bool negative = *start == '-';
    const char* digits = start + static_cast<int>(negative);
    const ptrdiff_t count = end - digits;
    if (count < 9 || count > 16) {
        return false;
    }
    uint64_t head;
    uint64_t tail;
    std::memcpy(&head, digits, 8);
    std::memcpy(&tail, end - 8, 8);
    // The tail's first 16 - count bytes are the head's last ones again: they
    // become '0', which adds nothing.
    tail = (tail & topBytes[count - 8]) | (0x3030303030303030ULL & ~topBytes[count - 8]);
    if (leadingDigitCount(head) != 8 || leadingDigitCount(tail) != 8) {
        return false;
    }
    value = boundedValue(eightDigits(head) * powersOfTen[count - 8] + eightDigits(tail), negative);
    return true;
}

// Eight digit values 0 to 9 per 64-bit half of each of two vectors, as the
// four numbers they spell, in 32-bit lanes: pairs, quadruples, then eights,
// by multiply-adds.
__m128i fourNumbers(__m128i first, __m128i second)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i tens = _mm_set1_epi32(0x0001000A);          // 10, 1
    const __m128i hundreds = _mm_set1_epi32(0x00010064);      // 100, 1
    const __m128i tenThousands = _mm_set1_epi32(0x00012710);  // 10000, 1
    const auto quadruples = [&](__m128i v) {
        const __m128i low = _mm_madd_epi16(_mm_unpacklo_epi8(v, zero), tens);
        const __m128i high = _mm_madd_epi16(_mm_unpackhi_epi8(v, zero), tens);
        return _mm_madd_epi16(_mm_packs_epi32(low, high), hundreds);
    };
    return _mm_madd_epi16(_mm_packs_epi32(quadruples(first), quadruples(second)), tenThousands);
}

// Converts the eight channel fields 1 to 8 into slots[0..7] when every one
// of them is an optional minus sign and at most eight digits, the form
// acquisition writes; false, with nothing stored, otherwise.
bool eightChannels(const char* const* starts, const char* const* ends, int64_t* slots)
{
    __m128i groups[4];
    bool negative[8];
    for (size_t j = 0; j < 4; ++j) {
        __m128i a;
        __m128i b;
        if (!fieldDigits(starts[1 + 2 * j], ends[1 + 2 * j], a, negative[2 * j]) ||
            !fieldDigits(starts[2 + 2 * j], ends[2 + 2 * j], b, negative[2 * j + 1])) {
            return false;
        }
        groups[j] = _mm_unpacklo_epi64(a, b);
    }
    // Every kept byte must have been a digit: a value above 9 was not.
    const __m128i nine = _mm_set1_epi8(9);
    __m128i over = _mm_subs_epu8(groups[0], nine);
    over = _mm_or_si128(over, _mm_subs_epu8(groups[1], nine));
    over = _mm_or_si128(over, _mm_subs_epu8(groups[2], nine));
    over = _mm_or_si128(over, _mm_subs_epu8(groups[3], nine));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(over, _mm_setzero_si128())) != 0xFFFF) {
        return false;
    }
    // Signs without a branch, then each value widened to 64 bits with it.
    const auto store = [&](__m128i magnitudes, const bool* signs, int64_t* out) {
        const __m128i flip = _mm_set_epi32(-static_cast<int>(signs[3]), -static_cast<int>(signs[2]),
                                           -static_cast<int>(signs[1]), -static_cast<int>(signs[0]));
        const __m128i values = _mm_sub_epi32(_mm_xor_si128(magnitudes, flip), flip);
        const __m128i high = _mm_srai_epi32(values, 31);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(values, high));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2), _mm_unpackhi_epi32(values, high));
    };
    store(fourNumbers(groups[0], groups[1]), negative, slots);
    store(fourNumbers(groups[2], groups[3]), negative + 4, slots + 4);
    return true;
}

}  // namespace

void convertLineFieldsSse2(int64_t* row, int32_t rowLength, const char* line, const char* end, const char* limit)
{
    if (rowLength >= leadingFields) {
        // The first eight commas give the first nine fields; the ninth is
        // taken to run to the newline. When the line has more fields, that
        // ninth holds a comma and is not in the expected form.
        const char* starts[leadingFields];
        const char* ends[leadingFields];
        starts[0] = line;
        const char* base = line;
        uint64_t commas = commasBefore<sse2CommaBits>(base, end);
        int fields = 1;
        while (fields < leadingFields) {
            const char* comma = nextComma<sse2CommaBits>(base, commas, end);
            if (comma == nullptr) {
                break;
            }
            ends[fields - 1] = comma;
            starts[fields] = comma + 1;
            ++fields;
        }
        if (fields == leadingFields) {
            ends[leadingFields - 1] = end - static_cast<int>(end[-1] == '\n');
            if (eightChannels(starts, ends, row + 1)) {
                if (!longField(starts[0], ends[0], row[0])) {
                    parseField(line, end, limit, row[0]);
                }
                return;
            }
        }
    }
    convertFieldByField<sse2CommaBits>(row, rowLength, line, end, limit);
}
