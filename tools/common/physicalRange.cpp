#include "physicalRange.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "fileFormats.hpp"

namespace {

// The two spellings of micro a unit may start with, in UTF-8.
constexpr std::string_view microSigns[] = {"\xC2\xB5", "\xCE\xBC"};

// The length of the micro sign `unit` starts with, or 0.
size_t microPrefix(std::string_view unit)
{
    const auto* sign = std::find_if(std::begin(microSigns), std::end(microSigns),
                                    [&](std::string_view s) { return unit.starts_with(s); });
    return sign == std::end(microSigns) ? 0 : sign->size();
}

constexpr double digitalMin = sampleMin;
constexpr double digitalMax = sampleMax;

struct Prefix {
    const char* text;
    int power;  // of ten
};
constexpr Prefix prefixes[] = {{"p", -12}, {"n", -9}, {"u", -6}, {"m", -3}, {"", 0}, {"k", 3}, {"M", 6}, {"G", 9}};

// Units that take an SI prefix; any other (a count, mmHg) is written as given.
constexpr const char* prefixable[] = {"V", "A", "Ohm", "W", "T", "Pa"};

// The power of ten of the prefix of `unit`, and its base unit; false when
// it is not an SI unit that takes a prefix.
bool splitUnit(const std::string& unit, int& power, std::string& base)
{
    for (const Prefix& p : prefixes) {
        const size_t n = std::strlen(p.text);
        if (unit.size() <= n || unit.compare(0, n, p.text) != 0) {
            continue;
        }
        for (const char* b : prefixable) {
            if (unit.compare(n, std::string::npos, b) == 0) {
                power = p.power;
                base = b;
                return true;
            }
        }
    }
    return false;
}

// `value` in at most 8 characters with as many decimals as fit, rounded;
// where it rounds to an integer of one character too many, the integer
// towards zero, which still fits (-9999999.6 is "-9999999"). False when not
// even the integer part of `value` fits.
bool eightCharacters(double value, std::string& text)
{
    char buffer[64];
    for (int decimals = 7; decimals >= 0; --decimals) {
        const int length = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
        if (length > 0 && length <= 8) {
            text = buffer;
            // "-0" and "-0.0..." read as 0 anyway; a range never holds them.
            return true;
        }
    }
    const int length = std::snprintf(buffer, sizeof buffer, "%.0f", std::trunc(value));
    text = buffer;
    return length > 0 && length <= 8;
}

// The largest error of a sample read back through `minimum` and `maximum`
// in place of the exact ones: the mapping is linear, so it is largest at an
// end of the digital range.
double largestError(double minimum, double maximum, double exactMin, double exactMax)
{
    return std::fmax(std::fabs(minimum - exactMin), std::fabs(maximum - exactMax));
}

}  // namespace

Refusal choosePhysicalRange(double scale, const std::string& unit, PhysicalRange& range, ScaleSource source)
{
    const std::string ascii = asciiUnit(unit);
    int givenPower = 0;
    std::string base;
    const bool prefixed = splitUnit(ascii, givenPower, base);
    // The given unit first, so that another wins only by holding more.
    std::vector<const Prefix*> order;
    for (const Prefix& p : prefixes) {
        if (p.power == (prefixed ? givenPower : 0)) {
            order.insert(order.begin(), &p);
        } else if (prefixed) {
            order.push_back(&p);
        }
    }
    bool found = false;
    double bestRelative = 0;
    for (const Prefix* prefix : order) {
        const Prefix& p = *prefix;
        const std::string candidate = prefixed ? p.text + base : ascii;
        if (candidate.size() > 8) {
            continue;
        }
        // One count in the candidate unit.
        const double perCount = prefixed ? scale * std::pow(10.0, givenPower - p.power) : scale;
        const double exactMin = digitalMin * perCount;
        const double exactMax = digitalMax * perCount;
        std::string minText;
        std::string maxText;
        if (!eightCharacters(exactMin, minText) || !eightCharacters(exactMax, maxText)) {
            continue;
        }
        const double minimum = std::strtod(minText.c_str(), nullptr);
        const double maximum = std::strtod(maxText.c_str(), nullptr);
        if (!(maximum > minimum)) {
            continue;
        }
        const double error = largestError(minimum, maximum, exactMin, exactMax);
        const double allowed = 0.5 * perCount + rangePrecision * (exactMax - exactMin);
        const double relative = error / (exactMax - exactMin);
        // The given unit unless another holds the range more precisely.
        if (error <= allowed && (!found || relative < bestRelative * 0.999)) {
            found = true;
            bestRelative = relative;
            range.unit = candidate;
            range.minimumText = minText;
            range.maximumText = maxText;
            range.unitsPerCount = perCount;
        }
    }
    if (!found) {
        // The scale as it reads back: six digits could name one that is
        // taken, beside a bound it seems to keep.
        char scaleText[32];
        *std::to_chars(scaleText, scaleText + sizeof scaleText - 1, scale).ptr = '\0';
        char given[128];
        std::snprintf(given, sizeof given,
                      source == ScaleSource::options ? "--scale %s --unit %s" : "scale = %s, unit = %s", scaleText,
                      unit.c_str());
        char text[512];
        std::snprintf(text, sizeof text,
                      prefixed ? "%s: the physical range %g to %g %s does not fit the header's 8 "
                                 "characters within half a count, in %s with any prefix from p to G"
                               : "%s: the physical range %g to %g %s does not fit the header's 8 "
                                 "characters within half a count; %s takes a scale below 1.1920928955078125 and "
                                 "not too small, an SI unit (uV, mV, V, ...) a far wider span",
                      given, digitalMin * scale, digitalMax * scale, unit.c_str(),
                      prefixed ? base.c_str() : unit.c_str());
        return std::string(text);
    }
    return {};
}

bool parseScale(std::string_view text, double& scale)
{
    double value = 0;
    const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || stop != text.data() + text.size() || !std::isfinite(value) || value <= 0) {
        return false;
    }
    scale = value;
    return true;
}

bool unitAccepted(std::string_view unit)
{
    const size_t micro = microPrefix(unit);
    const std::string_view rest = unit.substr(micro);
    const size_t characters = (micro > 0 ? 1 : 0) + rest.size();
    return characters >= 1 && characters <= 8 && (micro == 0 || !rest.empty()) &&
           std::all_of(rest.begin(), rest.end(), [](char c) { return c >= 0x21 && c <= 0x7E; });
}

std::string asciiUnit(std::string_view unit)
{
    const size_t micro = microPrefix(unit);
    return micro == 0 ? std::string(unit) : "u" + std::string(unit.substr(micro));
}
