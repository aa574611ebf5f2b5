// Channel averages: the mean of each channel over the rows of one finished
// raw data file, appended as one line to "averageData.csv".
#pragma once

#include <cstdint>

#include "rawDataArray.hpp"

// Writes into result[k], for k from 0 to rowLength - 2, the mean of slot k + 1
// over the rowCount rows: the values added in row order, then divided once.
void averageCalculation(RawDataArray block, double* result, int32_t rowCount, int32_t rowLength);

// Loads `path` and appends its eight channel means to "averageData.csv"; a
// rejected block writes nothing.
void average(const char* path, int32_t rowCount, int32_t rowLength);
