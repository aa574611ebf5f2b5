// The block of one raw data file in memory, as the loader fills it and the
// kernels read it.
#pragma once

#include <cstdint>

// One raw data file in memory: a table of row-count rows, each allocated on
// its own, of row-length signed 64-bit slots. Row r holds line r of the file;
// slot 0 is the timestamp, slot c the channel c. Every slot starts at 0.
using RawDataArray = int64_t**;

// A new array of rowCount rows of rowLength slots, every slot 0, or null when
// memory runs out (nothing is then left allocated). Negative counts count as 0.
RawDataArray get(int32_t rowCount, int32_t rowLength);

// Releases rows 0 to rowCount - 1, then the table. A null array is ignored.
void freeArray(RawDataArray array, int32_t rowCount);
