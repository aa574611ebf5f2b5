// The SSE2 conversion of a raw data line's fields: a line of nine fields whose
// channels are an optional minus and at most eight digits (what acquisition
// writes) has its eight channels converted together with multiply-adds and
// its timestamp from two eight-byte reads; any other line goes field by
// field, its commas found with vector compares. It fulfils the contract of
// convertLineFields (fieldConversion.hpp) and is built only where the
// compiler targets SSE2.
#pragma once

#include <cstdint>

void convertLineFieldsSse2(int64_t* row, int32_t rowLength, const char* line, const char* end, const char* limit);
