/*
 * Tests header text for length and printable ASCII, and writes a subfield's spaces as underscores
 * once the text has passed.
 */
#include "headerText.hpp"

#include <algorithm>

bool printableAscii(std::string_view text, size_t most)
{
    // A byte from 0x80 up fails either way: as a signed char it is below 0x20, as an unsigned one
    // above 0x7E.
    return !text.empty() && text.size() <= most &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool subfieldText(const std::string& text, std::string& field)
{
    if (!printableAscii(text, 40)) {
        return false;
    }
    field = text;
    std::replace(field.begin(), field.end(), ' ', '_');
    return true;
}
