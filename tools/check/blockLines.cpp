#include "blockLines.hpp"

#include "average.hpp"
#include "fileGestion.hpp"
#include "power.hpp"
#include "settings.hpp"

namespace {

constexpr int32_t channelCount = 8;

std::string lineOf(const double* values)
{
    char text[channelCount * resultValueRoom];
    size_t length = formatResultLine(text, values, channelCount);
    // The line is compared without its newline.
    return std::string(text, length > 0 ? length - 1 : 0);
}

}  // namespace

BlockLines blockLines(RawDataArray block)
{
    // As power and average do: eight values, the rows of nCol slots.
    double powers[channelCount] = {};
    powerCalculation(block, powers, nRow, nCol, period, invTimeBandWidth);
    double averages[channelCount] = {};
    averageCalculation(block, averages, nRow, nCol);
    return {lineOf(powers), lineOf(averages)};
}
