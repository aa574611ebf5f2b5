// Reading a recording's raw data files, for the tools:
// RawData1.csv, RawData2.csv, ... in number order up to the first missing
// number, or one file alone, one row at a time, each checked to be a
// timestamp and eight 24-bit integers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fileFormats.hpp"
#include "fileIo.hpp"

struct RawRowReader {
    std::string directory;
    int fileNumber = 0;  // the file being read; 0 before the first
    std::string fileName;
    bool lastFile = false;   // no file follows this one
    bool oneFile = false;    // the file is read alone (openOneRawDataFile)
    std::string failedFile;  // the file whose open or read failed last
    // The lines of the current file, its line numbers among them; its
    // descriptor and buffer are the reader's own.
    LineReader lines;
};

enum class RowResult {
    row,           // a row was read
    end,           // no rows are left
    unterminated,  // the last line of the last file (or of a file read alone) has no newline: left out
    malformed,     // a line that is not a timestamp and eight 24-bit integers (a line
                   // longer than longestTextLine among them, which is never held whole)
    failed,        // a file could not be opened or read: `err` tells why
};

// Starts reading the files of `directory`. Fails (returns the error) when
// RawData1.csv cannot be opened.
int openRawRows(RawRowReader& reader, const std::string& directory);

// Starts reading raw data file `number` of `directory` alone: readRawRow
// gives its rows, then `end`. The buffer of an earlier file is kept.
// Returns 0, or the error that prevented opening the file.
int openOneRawDataFile(RawRowReader& reader, const std::string& directory, int number);

// Reads the next row into `row`. On `failed`, `err` holds the reason and
// `failedFile` names the file that could not be read or opened; `err` is
// an errno value or ioNotRegularFile (fileIo).
RowResult readRawRow(RawRowReader& reader, ExportRow& row, int& err);

void closeRawRows(RawRowReader& reader);
