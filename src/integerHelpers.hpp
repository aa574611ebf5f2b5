// Integers in arrays and as text: helpers of the acquisition's first
// interface, kept for the tests that hold their behaviour.
#pragma once

#include <cstdint>

// n in decimal as "%d" writes it (the digits, after a minus sign when n is
// negative; "0" for 0) in a new string owned by the caller (release it with
// free), or null when memory runs out.
char* convertIntegerToChar(int32_t n);

// 0 when `value` equals one of the first `count` entries of `array`, else -1.
int32_t intInArray(int32_t value, const int32_t* array, int32_t count);

// The largest of the first `count` entries of `array`, or 0 when none is
// greater than 0.
int32_t maxInArray(const int32_t* array, int32_t count);
