// The portable conversion of a raw data line's fields: the commas of a line
// found a window at a time, then each field converted on its own. It
// fulfils the contract of convertLineFields (fieldConversion.hpp).
#pragma once

#include <cstdint>

void convertLineFieldsPortable(int64_t* row, int32_t rowLength, const char* line, const char* end, const char* limit);
