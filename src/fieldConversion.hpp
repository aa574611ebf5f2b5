// Converting the fields of one raw data line into numbers: a line in, its
// fields' values out. Field k of the line (split at ",") goes to slot k, at
// most rowLength of them, converted as atoi converts (blanks skipped, an
// optional sign, the digits up to the first other byte, no digits giving 0),
// except that a value outside the 32-bit range becomes the nearest bound.
//
// What may be read: the conversion reads up to lineWindowSize bytes past the
// end of the line and lineFrontRoom bytes before its start, so the caller's
// buffer must hold readable bytes there. A line either ends with its newline
// or is followed by a byte that is not a digit (the loader keeps zeros after
// the data), so that no number runs past the line; no byte at or after
// `limit` is taken into a number.
//
// Two implementations, each complete in itself: a portable one, and one with
// SSE2 that converts the eight channels of a line as acquisition writes it
// together. convertLineFields is the one place that chooses between them.
#pragma once

#include <cstdint>

#include "fieldConversionLimits.hpp"

// Converts the fields of the line [line, end) (its newline included, if it
// has one) into row[0 .. rowLength - 1]; slots past the line's last field are
// left as they are.
void convertLineFields(int64_t* row, int32_t rowLength, const char* line, const char* end, const char* limit);
