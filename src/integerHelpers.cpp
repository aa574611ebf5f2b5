/*
 * Converts one integer to decimal text and scans integer arrays in order; a count of zero or less
 * skips both scans.
 */
#include "integerHelpers.hpp"

#include <charconv>
#include <cstdlib>
#include <cstring>

char* convertIntegerToChar(int32_t n)
{
    // Eleven characters, as in -2147483648, are the most an int32_t needs, so to_chars always has
    // room here.
    char text[12];
    const char* end = std::to_chars(text, text + sizeof text, n).ptr;
    const auto length = static_cast<size_t>(end - text);
    auto* digits = static_cast<char*>(std::malloc(length + 1));
    if (digits == nullptr) {
        return nullptr;
    }
    std::memcpy(digits, text, length);
    digits[length] = '\0';
    return digits;
}

int32_t intInArray(int32_t value, const int32_t* array, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        if (array[i] == value) {
            return 0;
        }
    }
    return -1;
}

int32_t maxInArray(const int32_t* array, int32_t count)
{
    int32_t largest = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (array[i] > largest) {
            largest = array[i];
        }
    }
    return largest;
}
