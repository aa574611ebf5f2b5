#include "plainDecimal.hpp"

#include <algorithm>
#include <numeric>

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
    value = std::accumulate(text.begin(), text.end(), int64_t{0},
                            [](int64_t read, char c) { return read * 10 + (c - '0'); });
    return true;
}
