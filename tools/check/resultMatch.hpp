// Matching the lines recomputed from the raw data files against one result
// file, in order. A line carries no block number: its place is its link to
// its raw data file. The match looks a few lines ahead on either side, so
// that after a missing line or a stray one it finds its place again and the
// files after it are not reported; it holds only those few lines.
#pragma once

#include <deque>
#include <string>

#include "checkReport.hpp"
#include "fileFormats.hpp"
#include "fileIo.hpp"

struct ExpectedLine {
    int file = 0;      // the number of the raw data file
    std::string text;  // its line, without the newline
};

struct ActualLine {
    long number = 0;  // from 1
    std::string text;
};

struct ResultMatch {
    ResultFileSummary* summary = nullptr;
    int fd = -1;  // -1 once read to its end, or when missing
    LineReader lines;
    char buffer[longestTextLine + 1];
    std::deque<ExpectedLine> expected;
    std::deque<ActualLine> actual;
    int err = 0;  // the error that stopped the reading
};

// Starts matching the result file at `path`, named `summary.name` in the
// findings, opened without blocking. A missing file holds no lines. Returns
// 0, the error of the open, or ioNotRegularFile for a FIFO, a device or a
// directory, which is not read. `match` must stay where it is until finished.
int openResultMatch(ResultMatch& match, const std::string& path, ResultFileSummary& summary);

// The line that raw data file `file` should have in the result file.
void expectResultLine(ResultMatch& match, int file, std::string text, CheckReport& report);

// Matches what is left: every line still expected is missing, every line
// of the file still unmatched is a stray. A line longer than
// longestTextLine is the finding "NAME line N is not a result line".
// Returns the error of a read that failed, or 0; the file is closed.
int finishResultMatch(ResultMatch& match, CheckReport& report);
