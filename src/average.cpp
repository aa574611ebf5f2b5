#include "average.hpp"

#include <algorithm>

#include "fileGestion.hpp"
#include "getArray.hpp"
#include "workspace.hpp"

namespace {

constexpr int32_t channelCount = 8;

}  // namespace

// Each channel's sum takes its values in row order; the channels are summed
// side by side, row by row, so that their additions overlap.
void averageCalculation(RawDataArray block, double* result, int32_t rowCount, int32_t rowLength)
{
    const int32_t channels = rowLength - 1;
    for (int32_t k = 0; k < channels; ++k) {
        result[k] = 0.0;
    }
    for (int32_t r = 0; r < rowCount; ++r) {
        const int64_t* row = block[r];
        for (int32_t k = 0; k < channels; ++k) {
            result[k] += static_cast<double>(row[k + 1]);
        }
    }
    for (int32_t k = 0; k < channels; ++k) {
        result[k] /= static_cast<double>(rowCount);
    }
}

void average(const char* path, int32_t rowCount, int32_t rowLength)
{
    RawDataArray block = getRawDataArray(path, rowCount, rowLength);
    if (block == nullptr) {
        return;
    }
    // The line always holds the eight channels; a shorter row leaves zeros.
    double result[channelCount] = {};
    averageCalculation(block, result, rowCount, std::min(rowLength, channelCount + 1));
    writeDataInFile(averageFileName, result, channelCount, path);
    freeArray(block, rowCount);
}
