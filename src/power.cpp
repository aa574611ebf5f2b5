#include "power.hpp"

#include <algorithm>
#include <cmath>

#include "fileGestion.hpp"

namespace {

constexpr int32_t channelCount = 8;

}  // namespace

// The order of the operations fixes the rounding of every value written:
// each interval is scaled by the period on its own, the scale comes last.
void powerCalculation(RawDataArray block, double* result, int32_t rowCount, int32_t rowLength, double samplingPeriod,
                      double scale)
{
    for (int32_t k = 0; k < rowLength - 1; ++k) {
        result[k] = 0.0;
        for (int32_t r = 0; r + 1 < rowCount; ++r) {
            const double square = std::pow(static_cast<double>(block[r][k + 1]), 2.0);
            const double nextSquare = std::pow(static_cast<double>(block[r + 1][k + 1]), 2.0);
            result[k] += ((nextSquare + square) / 2.0) * samplingPeriod;
        }
        result[k] *= scale;
    }
}

int32_t power(const char* path, int32_t rowCount, int32_t rowLength, double samplingPeriod, double scale)
{
    RawDataArray block = getRawDataArray(path, rowCount, rowLength);
    if (block == nullptr) {
        return 0;
    }
    // The line always holds the eight channels; a shorter row leaves zeros.
    double result[channelCount] = {};
    powerCalculation(block, result, rowCount, std::min(rowLength, channelCount + 1), samplingPeriod, scale);
    writeDataInFile("powerData.csv", result, channelCount);
    freeArray(block, rowCount);
    return 1;
}
