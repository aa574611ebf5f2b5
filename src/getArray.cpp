#include "getArray.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "main.hpp"

namespace {

// A raw data file is about 40 kB: one read brings in all of it.
constexpr size_t readCapacity = 1 << 16;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Eight digit values (0 to 9), the most significant in the lowest byte, as
// one number: pairs, then quadruples, then the whole, by multiplications.
uint64_t eightDigits(uint64_t digits)
{
    digits = digits * 10 + (digits >> 8);
    return (((digits & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
            (((digits >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
           32;
}

// Bytes holding a character xor '0': the top bit of each one that was not a
// decimal digit (a value above 9), and nothing else.
uint64_t nonDigitBytes(uint64_t values)
{
    return (((values & 0x7F7F7F7F7F7F7F7FULL) + 0x7676767676767676ULL) | values) & 0x8080808080808080ULL;
}

// A magnitude with its sign, saturated at the 32-bit bounds.
int64_t boundedValue(uint64_t magnitude, bool negative)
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
void parseField(const char* p, const char* end, const char* limit, int64_t& value)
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
            const uint64_t values = chunk ^ 0x3030303030303030ULL;  // digits become 0 to 9
            const uint64_t nonDigits = nonDigitBytes(values);
            const int count = nonDigits == 0 ? 8 : std::countr_zero(nonDigits) / 8;
            if (count > 0) {
                magnitude = eightDigits(values << (64 - 8 * count));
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

// Bytes that are always readable after the data in the read buffer: a line
// is scanned in windows of this many bytes, and a window that starts in the
// line may run past its end.
constexpr size_t windowSize = 64;

// Bytes that are always readable before the data: a field is read as the
// eight bytes that end it.
constexpr size_t frontRoom = 8;

// One bit per comma among the windowSize bytes at `p`, bit i for p[i].
uint64_t commaBits(const char* p)
{
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(',');
    uint64_t bits = 0;
    for (size_t i = 0; i < 4; ++i) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        const auto found = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, comma)));
        bits |= static_cast<uint64_t>(found) << (16 * i);
    }
    return bits;
#else
    uint64_t bits = 0;
    for (size_t i = 0; i < windowSize; ++i) {
        bits |= static_cast<uint64_t>(p[i] == ',') << i;
    }
    return bits;
#endif
}

// The commas of the window at `base` that lie before `end`.
uint64_t commasBefore(const char* base, const char* end)
{
    const uint64_t bits = commaBits(base);
    const auto span = static_cast<size_t>(end - base);
    return span >= windowSize ? bits : bits & ((uint64_t{1} << span) - 1);
}

// The next comma of a line that ends at `end`, taken from `commas`, the bits
// still unused of the window at `base`; the windows after it are looked at
// when it has none left. Null when the line has no more commas.
const char* nextComma(const char*& base, uint64_t& commas, const char* end)
{
    while (commas == 0 && end - base > static_cast<ptrdiff_t>(windowSize)) {
        base += windowSize;
        commas = commasBefore(base, end);
    }
    if (commas == 0) {
        return nullptr;
    }
    const char* comma = base + std::countr_zero(commas);
    commas &= commas - 1;
    return comma;
}

#if defined(__SSE2__)
// A line's first fields: the timestamp and the eight channels.
constexpr int leadingFields = 9;

constexpr uint64_t powersOfTen[9] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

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
    head ^= 0x3030303030303030ULL;
    // The tail's first 16 - count bytes are the head's last ones again.
    tail = (tail ^ 0x3030303030303030ULL) & topBytes[count - 8];
    if ((nonDigitBytes(head) | nonDigitBytes(tail)) != 0) {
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
#endif

// Stores the fields of one line into `row`, at most rowLength of them. The
// commas of the line are found first, so that each field's conversion starts
// from a known place and does not wait for the one before it to end. A
// conversion never passes a comma, so the next field starts after the first
// comma at or after the start of this one.
void fillFields(int64_t* row, int32_t rowLength, const char* p, const char* end, const char* limit)
{
    const char* base = p;
    uint64_t commas = commasBefore(base, end);
    for (int32_t k = 0; k < rowLength; ++k) {
        parseField(p, end, limit, row[k]);
        const char* comma = nextComma(base, commas, end);
        if (comma == nullptr) {
            return;
        }
        p = comma + 1;
    }
}

// Stores the fields of one line [p, end) into `row`, at most rowLength of
// them. A line of nine fields whose channels are in the form acquisition
// writes has them converted together; any other line goes field by field.
void fillRow(int64_t* row, int32_t rowLength, const char* p, const char* end, const char* limit)
{
#if defined(__SSE2__)
    if (rowLength >= leadingFields) {
        // The first eight commas give the first nine fields; the ninth is
        // taken to run to the newline. When the line has more fields, that
        // ninth holds a comma and is not in the expected form.
        const char* starts[leadingFields];
        const char* ends[leadingFields];
        starts[0] = p;
        const char* base = p;
        uint64_t commas = commasBefore(base, end);
        int fields = 1;
        while (fields < leadingFields) {
            const char* comma = nextComma(base, commas, end);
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
                    parseField(p, end, limit, row[0]);
                }
                return;
            }
        }
    }
#endif
    fillFields(row, rowLength, p, end, limit);
}

// Blocks of up to this many rows have their rows allocated before their
// table (see get).
constexpr size_t heldRows = 512;

// The file whose load failed last on this thread: the processing worker
// loads each file once per result, and a file is reported once.
thread_local char lastReported[4096];

// Reports `err`, or "incomplete" when it is 0.
void reportLoadFailure(const char* fileName, int err)
{
    if (std::strncmp(lastReported, fileName, sizeof lastReported) == 0) {
        return;
    }
    std::snprintf(lastReported, sizeof lastReported, "%s", fileName);
    if (err != 0) {
        reportFailure("load", fileName, err);
    } else {
        reportFailureReason("load", fileName, "incomplete");
    }
}

void releaseRows(int64_t* const* rows, size_t count)
{
    for (size_t r = 0; r < count; ++r) {
        std::free(rows[r]);
    }
}

}  // namespace

RawDataArray get(int32_t rowCount, int32_t rowLength)
{
    const size_t rows = rowCount > 0 ? static_cast<size_t>(rowCount) : 0;
    const size_t slots = rowLength > 0 ? static_cast<size_t>(rowLength) : 0;
    // At least one entry and one slot, so that an empty array is still a valid
    // allocation and not a null result.
    const size_t tableEntries = rows > 0 ? rows : 1;
    const size_t rowSlots = slots > 0 ? slots : 1;
    // The rows of a block are allocated before the table that lists them,
    // their addresses held here meanwhile. The rows of the block before wait,
    // freed, in the allocator's lists of small blocks; a request as large as
    // the table would first merge them all back together, and every row
    // would then be carved anew. A larger block has its table first.
    int64_t* held[heldRows];
    RawDataArray array = nullptr;
    int64_t** rowsAt = held;
    if (rows > heldRows) {
        array = static_cast<RawDataArray>(std::calloc(tableEntries, sizeof(int64_t*)));
        if (array == nullptr) {
            return nullptr;
        }
        rowsAt = array;
    }
    for (size_t r = 0; r < rows; ++r) {
        rowsAt[r] = static_cast<int64_t*>(std::calloc(rowSlots, sizeof(int64_t)));
        if (rowsAt[r] == nullptr) {
            releaseRows(rowsAt, r);
            std::free(array);
            return nullptr;
        }
    }
    if (array == nullptr) {
        array = static_cast<RawDataArray>(std::calloc(tableEntries, sizeof(int64_t*)));
        if (array == nullptr) {
            releaseRows(held, rows);
            return nullptr;
        }
        std::copy(held, held + rows, array);
    }
    return array;
}

RawFileRead fillArrayWithRawData(const char* fileName, RawDataArray array, int32_t rowCount, int32_t rowLength)
{
    RawFileRead outcome;
    if (array == nullptr) {
        return outcome;
    }
    const int in = open(fileName, O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        outcome.err = errno;
        return outcome;
    }
    // Lines are read through one buffer that holds many of them and are
    // converted in place; reads go straight into it from the file, so a
    // whole raw data file takes one read. A line longer than the buffer
    // makes it grow. The window after the data is kept zeroed: a zero byte
    // ends a number, and a scan may read that far.
    size_t capacity = readCapacity;
    auto* block = static_cast<char*>(std::malloc(frontRoom + capacity + windowSize));
    if (block == nullptr) {
        close(in);
        outcome.err = ENOMEM;
        return outcome;
    }
    std::memset(block, 0, frontRoom);
    char* buffer = block + frontRoom;
    size_t start = 0;   // first byte of the next line
    size_t filled = 0;  // bytes read into the buffer
    bool atEnd = false;
    for (int32_t r = 0; r < rowCount;) {
        char* const line = buffer + start;
        const auto* newline = static_cast<const char*>(std::memchr(line, '\n', filled - start));
        if (newline != nullptr) {
            fillRow(array[r++], rowLength, line, newline + 1, buffer + filled + windowSize);
            ++outcome.wholeLines;
            start = static_cast<size_t>(newline + 1 - buffer);
            continue;
        }
        if (atEnd) {
            // A last line without a newline; nothing at all is no line.
            if (start < filled) {
                fillRow(array[r], rowLength, line, buffer + filled, buffer + filled + windowSize);
            }
            break;
        }
        std::memmove(buffer, line, filled - start);
        filled -= start;
        start = 0;
        if (filled == capacity) {
            auto* larger = static_cast<char*>(std::realloc(block, frontRoom + capacity * 2 + windowSize));
            if (larger == nullptr) {
                outcome.err = ENOMEM;
                break;
            }
            block = larger;
            buffer = block + frontRoom;
            capacity *= 2;
        }
        ssize_t got = 0;
        do {
            got = read(in, buffer + filled, capacity - filled);
        } while (got < 0 && errno == EINTR);
        // A failed read ends the lines as the end of the file does, and
        // is told.
        if (got < 0) {
            outcome.err = errno;
        }
        filled += got > 0 ? static_cast<size_t>(got) : 0;
        std::memset(buffer + filled, 0, windowSize);
        atEnd = got <= 0;
    }
    std::free(block);
    close(in);
    return outcome;
}

bool checkArrayFullyFill(RawDataArray array, int32_t rowCount, int32_t /*rowLength*/)
{
    if (array == nullptr) {
        return false;
    }
    for (int32_t r = 0; r < rowCount; ++r) {
        if (array[r][0] == 0) {
            return false;
        }
    }
    return true;
}

RawDataArray getRawDataArray(const char* fileName, int32_t rowCount, int32_t rowLength)
{
    RawDataArray array = get(rowCount, rowLength);
    if (array == nullptr) {
        reportLoadFailure(fileName, ENOMEM);
        return nullptr;
    }
    const RawFileRead read = fillArrayWithRawData(fileName, array, rowCount, rowLength);
    if (read.err != 0 || read.wholeLines < rowCount) {
        reportLoadFailure(fileName, read.err);
        freeArray(array, rowCount);
        return nullptr;
    }
    lastReported[0] = '\0';
    if (!checkArrayFullyFill(array, rowCount, rowLength)) {
        freeArray(array, rowCount);
        return nullptr;
    }
    return array;
}

void freeArray(RawDataArray array, int32_t rowCount)
{
    if (array == nullptr) {
        return;
    }
    for (int32_t r = 0; r < rowCount; ++r) {
        std::free(array[r]);
    }
    std::free(array);
}

void printArrayData(RawDataArray array, int32_t rowCount, int32_t rowLength)
{
    for (int32_t r = 0; r < rowCount; ++r) {
        std::printf("line n\xc2\xb0%d : ", r);
        for (int32_t k = 0; k < rowLength; ++k) {
            std::printf("%" PRId64 " , ", array[r][k]);
        }
        if (rowLength > 0) {
            std::printf("\n");
        }
    }
}
