// The raw block loader: turns one raw data file into a RawDataArray and hands
// it out only when every row was filled.
#pragma once

#include <cstdint>

#include "rawDataArray.hpp"

// What reading a raw data file found: the error that stopped it (0 when it
// read to the end or to rowCount lines), whether the name was not a regular
// file (then nothing was read), and how many of the lines read were whole,
// ended by a newline.
struct RawFileRead {
    int err = 0;
    bool notRegular = false;
    int32_t wholeLines = 0;
};

// Reads up to rowCount lines of `fileName`, whatever their length, into rows
// 0 onward; field k of a line (split at ",") goes to slot k, converted as
// atoi converts, except that a value outside the 32-bit range becomes the
// nearest bound. Fields beyond rowLength are ignored; rows no line reached
// keep their zeros. A file that cannot be opened or read is read as far as
// it could be, and the error returned. A name that is not a regular file (a
// FIFO, a device, a directory) is opened without blocking and not read. A
// null array is left alone.
RawFileRead fillArrayWithRawData(const char* fileName, RawDataArray array, int32_t rowCount, int32_t rowLength);

// True when the timestamp slot of every row is non-zero. rowLength is not used.
bool checkArrayFullyFill(RawDataArray array, int32_t rowCount, int32_t rowLength);

// Loads `fileName`: the filled array when its first rowCount lines were all
// read whole, whatever their timestamps, owned by the caller (release it
// with freeArray); otherwise null and nothing is kept. A file that cannot be
// opened or read, that is not a regular file, or that holds fewer than
// rowCount whole lines, is reported on standard error ("cannot load <file>:
// <reason>", "not a regular file", "incomplete" when lines are missing) and
// the run marked as failed; a file already reported by the load just before
// is not reported again, since each result loads its file anew.
RawDataArray getRawDataArray(const char* fileName, int32_t rowCount, int32_t rowLength);

// Lists the array on standard output: "line n°<r> : " then every value
// followed by " , ", and a newline after the last value of a row.
void printArrayData(RawDataArray array, int32_t rowCount, int32_t rowLength);
