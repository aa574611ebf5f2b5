#include "power.hpp"

#include <algorithm>
#include <cmath>

#include "fileGestion.hpp"
#include "getArray.hpp"
#include "workspace.hpp"

namespace {

constexpr int32_t channelCount = 8;

// Sums the intervals of `width` channels (at most eight) from slot `first`
// + 1 on. Each row's squares are computed once and kept for the next
// interval. Inlined, so that with all eight channels the sums stay in
// registers.
[[gnu::always_inline]] inline void sumIntervals(RawDataArray block, double* sums, int32_t rowCount, int32_t first,
                                                int32_t width, double samplingPeriod)
{
    double squares[channelCount] = {};
    for (int32_t k = 0; k < width; ++k) {
        squares[k] = std::pow(static_cast<double>(block[0][first + k + 1]), 2.0);
    }
    for (int32_t r = 0; r + 1 < rowCount; ++r) {
        const int64_t* nextRow = block[r + 1] + first + 1;
        for (int32_t k = 0; k < width; ++k) {
            const double nextSquare = std::pow(static_cast<double>(nextRow[k]), 2.0);
            sums[k] += ((nextSquare + squares[k]) / 2.0) * samplingPeriod;
            squares[k] = nextSquare;
        }
    }
}

}  // namespace

// The order of the operations fixes the rounding of every value written:
// each interval is scaled by the period on its own, the scale comes last.
// Each channel's sum takes its terms in row order. Up to eight channels are
// summed side by side, row by row, so that their additions overlap instead
// of each waiting for the one before.
void powerCalculation(RawDataArray block, double* result, int32_t rowCount, int32_t rowLength, double samplingPeriod,
                      double scale)
{
    const int32_t channels = rowLength - 1;
    for (int32_t first = 0; first < channels; first += channelCount) {
        const int32_t width = std::min(channelCount, channels - first);
        double sums[channelCount] = {};
        if (rowCount > 0 && width == channelCount) {
            // A constant width: the eight sums stay in registers.
            sumIntervals(block, sums, rowCount, first, channelCount, samplingPeriod);
        } else if (rowCount > 0) {
            sumIntervals(block, sums, rowCount, first, width, samplingPeriod);
        }
        for (int32_t k = 0; k < width; ++k) {
            result[first + k] = sums[k] * scale;
        }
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
    writeDataInFile(powerFileName, result, channelCount, path);
    freeArray(block, rowCount);
    return 1;
}
