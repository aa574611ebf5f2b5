#include "getArray.hpp"

#include <sys/types.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "main.hpp"

namespace {

constexpr size_t initialLineCapacity = 200;

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Converts the number at the start of [p, end) as atoi does: blanks skipped,
// an optional sign, then decimal digits up to the first other byte; no digits
// give 0. Values beyond the 32-bit range saturate at the nearest bound.
int32_t parseField(const char* p, const char* end)
{
    while (p != end && isBlank(*p)) {
        ++p;
    }
    bool negative = false;
    if (p != end && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    // Past 2^31 the value is out of range either way; stop growing there.
    constexpr int64_t ceiling = int64_t{1} << 31;
    int64_t magnitude = 0;
    for (; p != end && *p >= '0' && *p <= '9'; ++p) {
        if (magnitude < ceiling) {
            magnitude = magnitude * 10 + (*p - '0');
        }
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    if (value < std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    return static_cast<int32_t>(value);
}

// Stores the fields of one line into `row`, at most rowLength of them.
void fillRow(int64_t* row, int32_t rowLength, const char* line, const char* end)
{
    const char* field = line;
    for (int32_t k = 0; k < rowLength; ++k) {
        row[k] = parseField(field, end);
        const auto* comma = static_cast<const char*>(std::memchr(field, ',', static_cast<size_t>(end - field)));
        if (comma == nullptr) {
            return;
        }
        field = comma + 1;
    }
}

}  // namespace

RawDataArray get(int32_t rowCount, int32_t rowLength)
{
    const size_t rows = rowCount > 0 ? static_cast<size_t>(rowCount) : 0;
    const size_t slots = rowLength > 0 ? static_cast<size_t>(rowLength) : 0;
    // At least one entry and one slot, so that an empty array is still a valid
    // allocation and not a null result.
    auto* array = static_cast<RawDataArray>(std::calloc(rows > 0 ? rows : 1, sizeof(int64_t*)));
    if (array == nullptr) {
        return nullptr;
    }
    for (size_t r = 0; r < rows; ++r) {
        array[r] = static_cast<int64_t*>(std::calloc(slots > 0 ? slots : 1, sizeof(int64_t)));
        if (array[r] == nullptr) {
            freeArray(array, static_cast<int32_t>(r));
            return nullptr;
        }
    }
    return array;
}

void fillArrayWithRawData(const char* fileName, RawDataArray array, int32_t rowCount, int32_t rowLength)
{
    if (array == nullptr) {
        return;
    }
    FILE* in = std::fopen(fileName, "r");
    if (in == nullptr) {
        return;
    }
    // A raw data file is about 40 kB: one read brings in all of it.
    char streamBuffer[1 << 16];
    std::setvbuf(in, streamBuffer, _IOFBF, sizeof streamBuffer);
    size_t capacity = initialLineCapacity;
    auto* line = static_cast<char*>(std::malloc(capacity));
    if (line != nullptr) {
        for (int32_t r = 0; r < rowCount; ++r) {
            const ssize_t length = getline(&line, &capacity, in);
            if (length < 0) {
                break;
            }
            fillRow(array[r], rowLength, line, line + length);
        }
    }
    std::free(line);
    std::fclose(in);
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
        reportFileFailure("load", fileName, ENOMEM);
        return nullptr;
    }
    fillArrayWithRawData(fileName, array, rowCount, rowLength);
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
