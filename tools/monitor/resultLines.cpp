/*
 * Clears the whole line first, so that an unreadable or overlong one keeps just its number, and
 * fills it once the parser accepts the text.
 */
#include "resultLines.hpp"

bool readResultLine(std::string_view text, bool overlong, long long number, ResultLine& line)
{
    line = ResultLine{};
    line.number = number;
    ResultLineFields fields;
    line.readable = !overlong && parseResultLine(text, fields);
    if (line.readable) {
        line.values = fields.values;
        for (size_t c = 0; c < fields.texts.size(); ++c) {
            line.texts[c] = fields.texts[c];
        }
    }
    return line.readable;
}
