// The two result lines of one block, recomputed as the pipeline computes
// them: its own functions in its own order, its own "%f" line.
#pragma once

#include <string>

#include "getArray.hpp"

struct BlockLines {
    std::string power;    // the line of powerData.csv, without its newline
    std::string average;  // the line of averageData.csv, without its newline
};

// The lines of `block`, nRow rows of nCol slots.
BlockLines blockLines(RawDataArray block);
