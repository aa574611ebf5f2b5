// The physical range of the exported signals as the header's 8-character
// fields hold it. A count is `scale` units; the digital range -8388608 to
// 8388607 maps to the physical minimum and maximum. Each is written with as
// many significant digits as 8 characters hold, in the unit given or, where
// that holds more of them, the same unit with another SI prefix.
#pragma once

#include <string>
#include <string_view>

#include "failure.hpp"

struct PhysicalRange {
    std::string unit;         // the unit written, at most 8 ASCII characters
    std::string minimumText;  // the 8-character fields, as written
    std::string maximumText;
    double unitsPerCount = 0;  // one count in the unit written
};

// The largest error a sample may have, read back through the header: half
// a count plus this much of the range.
inline constexpr double rangePrecision = 3e-6;

// Where a scale and a unit were given, which a refusal names them as.
enum class ScaleSource {
    options,      // "--scale 5 --unit count: ..."
    description,  // recording.conf's keys: "scale = 5, unit = count: ...", after the caller's file and line
};

// Chooses the unit and the texts for `scale` units of `unit` a count; the
// unit chosen is ASCII (asciiUnit), the header's alphabet. When
// no unit holds the range that precisely, says why, naming the values as
// `source` gives them (the scale as it reads back) and which scales or
// units would work.
Refusal choosePhysicalRange(double scale, const std::string& unit, PhysicalRange& range,
                            ScaleSource source = ScaleSource::options);

// Reads a scale: a finite number above 0, in full. False otherwise.
bool parseScale(std::string_view text, double& scale);

// True when `unit` can name the unit of the signals: 1 to 8 characters,
// printable ASCII without a space, of which the first may be the micro
// sign U+00B5 or the Greek mu U+03BC, as a lab types micro (µV).
bool unitAccepted(std::string_view unit);

// The rule of unitAccepted, as messages end with it.
inline constexpr char unitRule[] = "1 to 8 printable ASCII characters without a space, or \u00B5 and up to 7 of them";

// `unit` as the header's ASCII holds it: a leading micro sign or Greek mu
// is the prefix u. Any other unit is returned as it is.
std::string asciiUnit(std::string_view unit);
