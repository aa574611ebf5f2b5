/*
 * Decodes UTF-8 one character at a time, and builds on that a cut that splits no character and an
 * escape for bytes that form none. Both loops ask utf8SequenceAt for the length at an offset and
 * step on by it. A length of 0 would leave them standing still, so each takes such a byte alone.
 */
#include "jsonText.hpp"

namespace {

void appendEscape(std::string& out, unsigned char byte)
{
    constexpr char hex[] = "0123456789ABCDEF";
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 0x0F];
}

}  // namespace

size_t utf8SequenceAt(std::string_view text, size_t at, char32_t& code)
{
    // Past the end this gives 0, which no continuation range admits, so a sequence cut short fails
    // its range test without a length check of its own.
    const auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0U; };
    const auto within = [&](size_t i, unsigned low, unsigned high) { return byte(i) >= low && byte(i) <= high; };
    const unsigned lead = byte(0);
    // A NUL byte in the text also reads as 0, so the end is told by position, before the ASCII
    // case.
    if (at >= text.size()) {
        return 0;
    }
    if (lead < 0x80) {
        code = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF && within(1, 0x80, 0xBF)) {
        code = static_cast<char32_t>(((lead & 0x1FU) << 6) | (byte(1) & 0x3FU));
        return 2;
    }
    // The second byte's range rules out overlong forms and surrogates.
    const unsigned low = lead == 0xE0 ? 0xA0 : lead == 0xF0 ? 0x90 : 0x80;
    const unsigned high = lead == 0xED ? 0x9F : lead == 0xF4 ? 0x8F : 0xBF;
    if (lead >= 0xE0 && lead <= 0xEF && within(1, low, high) && within(2, 0x80, 0xBF)) {
        code = static_cast<char32_t>(((lead & 0x0FU) << 12) | ((byte(1) & 0x3FU) << 6) | (byte(2) & 0x3FU));
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4 && within(1, low, high) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF)) {
        code = static_cast<char32_t>(((lead & 0x07U) << 18) | ((byte(1) & 0x3FU) << 12) | ((byte(2) & 0x3FU) << 6) |
                                     (byte(3) & 0x3FU));
        return 4;
    }
    return 0;
}

std::string_view wholeCharactersWithin(std::string_view text, size_t most)
{
    size_t end = 0;
    while (end < text.size()) {
        char32_t code = 0;
        const size_t length = utf8SequenceAt(text, end, code);
        // A byte that starts no character counts as one of its own.
        const size_t taken = length == 0 ? 1 : length;
        if (end + taken > most) {
            break;
        }
        end += taken;
    }
    return text.substr(0, end);
}

std::string jsonSafeText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t code = 0;
        const size_t length = utf8SequenceAt(text, at, code);
        if (length == 0) {
            appendEscape(out, static_cast<unsigned char>(text[at]));
            // Only the one byte is passed over, as the next may start a character: E2 41 becomes
            // \xE2 and then A.
            ++at;
        } else if (text[at] == '\\' && at + 1 < text.size() && text[at + 1] == 'x') {
            // The x is left for the next turn, which copies it: the four characters \x41 become
            // \x5Cx41.
            appendEscape(out, '\\');
            ++at;
        } else {
            out.append(text, at, length);
            at += length;
        }
    }
    return out;
}
