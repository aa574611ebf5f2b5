#include "fieldConversion.hpp"

#if defined(PIPELINE_SSE2)
#include "fieldConversionSse2.hpp"
#else
#include "fieldConversionPortable.hpp"
#endif

// The build chooses: PIPELINE_SSE2 is defined when the SIMD kernels are built
// (the CMake option PIPELINE_SIMD, on where the compiler targets SSE2).
void convertLineFields(int64_t* row, int32_t rowLength, const char* line, const char* end, const char* limit)
{
#if defined(PIPELINE_SSE2)
    convertLineFieldsSse2(row, rowLength, line, end, limit);
#else
    convertLineFieldsPortable(row, rowLength, line, end, limit);
#endif
}
