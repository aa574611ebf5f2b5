/*
 * Checks the values of --scale and --unit and stores each with a flag that it was given, leaving
 * the scale untouched on a refusal; whether the two fit a header is left to choosePhysicalRange.
 */
#include "physicalScale.hpp"

#include <charconv>
#include <cmath>

bool takeScale(const std::string& value, PhysicalScale& scale, std::string& problem)
{
    double read = 0;
    const char* end = value.data() + value.size();
    const auto [stop, ec] = std::from_chars(value.data(), end, read);
    // from_chars also reads "inf" and "nan", hence the test for finite; comparing `stop` with
    // `end` refuses trailing text, as in "2x".
    if (ec != std::errc{} || stop != end || !std::isfinite(read) || read <= 0) {
        problem = "--scale needs a positive number, not " + value;
        return false;
    }
    scale.scale = read;
    scale.scaleGiven = true;
    return true;
}

bool takeUnit(const std::string& value, PhysicalScale& scale, std::string& problem)
{
    bool printable = !value.empty() && value.size() <= 8;
    for (const char c : value) {
        // Starting at 0x21 leaves out the space.
        printable = printable && c >= 0x21 && c <= 0x7E;
    }
    if (!printable) {
        problem = "--unit needs 1 to 8 printable ASCII characters, not " + value;
        return false;
    }
    scale.unit = value;
    scale.unitGiven = true;
    return true;
}

bool scaleComplete(const PhysicalScale& scale)
{
    return scale.scaleGiven == scale.unitGiven;
}

bool scaleWritable(const PhysicalScale& scale, PhysicalRange& range, std::string& problem)
{
    return choosePhysicalRange(scale.scale, scale.unit, range, problem);
}
