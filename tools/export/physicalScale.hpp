// What one count is worth, as `--scale FACTOR --unit UNIT` tell it to the
// tools that show values in a unit (sensor-export, sensor-monitor): the one
// reading and the one set of checks of those two options.
#pragma once

#include <string>

#include "physicalRange.hpp"

struct PhysicalScale {
    double scale = 1.0;          // units per count
    std::string unit = "count";  // 1 to 8 printable ASCII characters
    bool scaleGiven = false;
    bool unitGiven = false;
};

// Takes the value of --scale: a finite positive number. False otherwise,
// with `problem` saying so in a line naming the option and the value.
bool takeScale(const std::string& value, PhysicalScale& scale, std::string& problem);

// Takes the value of --unit: 1 to 8 printable ASCII characters, no space.
// False otherwise, with `problem` saying so.
bool takeUnit(const std::string& value, PhysicalScale& scale, std::string& problem);

// Whether --scale and --unit were given together or not at all.
bool scaleComplete(const PhysicalScale& scale);

// Whether the 24-bit range at this scale fits the 8-character fields of an
// export's header (choosePhysicalRange), so that what one tool shows the
// other can write. False with `problem` saying which scales would work.
bool scaleWritable(const PhysicalScale& scale, PhysicalRange& range, std::string& problem);
