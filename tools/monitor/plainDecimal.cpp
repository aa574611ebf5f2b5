#include "plainDecimal.hpp"

#include <algorithm>

namespace {

// 18 digits always fit in 63 bits, so no value can overflow.
constexpr size_t mostDigits = 18;

}  // namespace

bool readPlainDecimal(std::string_view text, int64_t& value)
{
    if (text.empty() || text.size() > mostDigits ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    int64_t read = 0;
    for (const char c : text) {
        read = read * 10 + (c - '0');
    }
    value = read;
    return true;
}
