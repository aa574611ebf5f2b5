// Channel power: for each channel of one finished raw data file, the
// trapezoidal integral of the squared signal over the block times a scale
// factor, appended as one line to "powerData.csv".
#pragma once

#include <cstdint>

#include "rawDataArray.hpp"

// Writes into result[k], for k from 0 to rowLength - 2, the value
// scale * sum over r of ((x(r+1)^2 + x(r)^2) / 2) * samplingPeriod, with x the
// slot k + 1 of each row, evaluated interval by interval in row order.
void powerCalculation(RawDataArray block, double* result, int32_t rowCount, int32_t rowLength, double samplingPeriod,
                      double scale);

// Loads `path` and appends its eight channel powers to "powerData.csv".
// Returns 1 when the block was loaded and its line written, or its loss
// reported (writeDataInFile tells the user and fails the run); 0 when the
// block was rejected.
int32_t power(const char* path, int32_t rowCount, int32_t rowLength, double samplingPeriod, double scale);
