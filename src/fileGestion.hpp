// Result files and raw-file trimming.
//
// A result line is the values of one block, each written as "%f" writes a
// double, separated by " , " and ended by "\n" (formatResultLine, in
// fileFormats).
#pragma once

#include <cstddef>
#include <cstdint>

#include "fileFormats.hpp"

// Appends one result line of `count` values to `fileName`, created when
// missing; a count of 0 or less appends nothing but still creates the file.
// The line reaches the file whole or not at all: a failed or short write
// cuts the file back to where it was. A file whose last byte is not a
// newline gets one before the line; a file this thread has already appended
// a whole line to is taken to end with it and is not looked at again, since
// during a run only the processing worker writes the result files. A file
// that cannot be opened, written or closed is reported on standard error,
// naming `lineOf`, the raw data file whose line was lost, when it is not
// null ("cannot append to <file> the line of <raw data file>: <reason>"),
// and the run is marked as failed.
void writeDataInFile(const char* fileName, const double* values, int32_t count, const char* lineOf = nullptr);

// Drops the first n reads of at most 255 bytes (each ending after a newline)
// from "rawData.csv". The kept bytes go to "newFile.csv", which replaces
// "rawData.csv" by a rename only once it is completely written; on any
// failure "rawData.csv" is left as it was and the failure is reported.
void clearRawData(int32_t n);
