// The numbers a request's parameters carry: plain decimal digits, nothing
// else, so that "abc", "5abc", "-5", "+5", " 5" and "" are each refused
// rather than read as something else.
#pragma once

#include <cstdint>
#include <string_view>

// Reads `text` as 1 to 18 decimal digits into `value`. False, with `value`
// left alone, for anything else. This function never reads past `text`.
bool readPlainDecimal(std::string_view text, int64_t& value);
