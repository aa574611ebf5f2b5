#include "fieldConversionPortable.hpp"

#include "fieldScalars.hpp"

namespace {

// One bit per comma among the lineWindowSize bytes at `p`, bit i for p[i].
uint64_t portableCommaBits(const char* p)
{
    uint64_t bits = 0;
    for (size_t i = 0; i < lineWindowSize; ++i) {
        bits |= static_cast<uint64_t>(p[i] == ',') << i;
    }
    return bits;
}

}  // namespace

void convertLineFieldsPortable(int64_t* row, int32_t rowLength, const char* line, const char* end, const char* limit)
{
    convertFieldByField<portableCommaBits>(row, rowLength, line, end, limit);
}
