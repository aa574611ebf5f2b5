// The text of one raw data row: a frame's timestamp and the samples of the
// selected channels, decoded from the frame's bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileFormats.hpp"

// The sample of channel c (1 to 8) of a 26-byte frame: the 24-bit
// two's-complement number at offsets 3c-2 to 3c, most significant byte first.
int32_t decodeSample(const unsigned char* frame, int32_t channel);

// Writes the row of `frame` stamped `stamp` at `out`: the timestamp, then the
// channels of selectedChannels in increasing channel number, separated by ","
// and ended by "\n" (also when no channel is selected), every number as "%d"
// writes it. `out` has room for maxRawRowBytes; returns the length.
size_t formatRawRow(const unsigned char* frame, int32_t stamp, char* out);
