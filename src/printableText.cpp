#include "printableText.hpp"

#include <cstring>

namespace {

// The length of the well-formed UTF-8 sequence at `at`, or 0 when the byte
// there starts none (the ranges of each byte as Unicode sets them out).
size_t sequenceLength(std::string_view text, size_t at)
{
    const auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0U; };
    const auto within = [&](size_t i, unsigned low, unsigned high) { return byte(i) >= low && byte(i) <= high; };
    const unsigned lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return within(1, 0x80, 0xBF) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        const unsigned low = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = lead == 0xED ? 0x9F : 0xBF;
        return within(1, low, high) && within(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned low = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned high = lead == 0xF4 ? 0x8F : 0xBF;
        return within(1, low, high) && within(2, 0x80, 0xBF) && within(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// Whether the well-formed sequence of `length` bytes at `at` is a control
// character: C0, DEL, or C1 (U+0080 to U+009F, lead byte 0xC2).
bool controlAt(std::string_view text, size_t at, size_t length)
{
    const auto lead = static_cast<unsigned char>(text[at]);
    if (length == 1) {
        return lead < 0x20 || lead == 0x7F;
    }
    return length == 2 && lead == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
}

// Calls put(bytes, count) for each piece of `text` as it is shown: an
// escape or a character of the text.
template <typename Put>
void escapePieces(std::string_view text, bool controls, const Put& put)
{
    constexpr char hex[] = "0123456789ABCDEF";
    const auto escape = [&](unsigned char byte) {
        const char e[4] = {'\\', 'x', hex[byte >> 4U], hex[byte & 0x0FU]};
        return put(e, sizeof e);
    };
    for (size_t at = 0; at < text.size();) {
        const size_t length = sequenceLength(text, at);
        // A bad byte, and a backslash that would read as the start of an
        // escape, are spelled out alone.
        const bool alone = length == 0 || (text[at] == '\\' && at + 1 < text.size() && text[at + 1] == 'x');
        const size_t count = alone ? 1 : length;
        bool going = true;
        if (alone || (controls && controlAt(text, at, length))) {
            for (size_t i = 0; i < count && going; ++i) {
                going = escape(static_cast<unsigned char>(text[at + i]));
            }
        } else {
            going = put(text.data() + at, length);
        }
        if (!going) {
            return;
        }
        at += count;
    }
}

std::string shown(std::string_view text, bool controls)
{
    std::string out;
    out.reserve(text.size());
    escapePieces(text, controls, [&](const char* bytes, size_t count) {
        out.append(bytes, count);
        return true;
    });
    return out;
}

}  // namespace

std::string jsonSafeText(std::string_view text)
{
    return shown(text, false);
}

std::string terminalText(std::string_view text)
{
    return shown(text, true);
}

size_t terminalTextInto(std::string_view text, char* room, size_t size)
{
    size_t used = 0;
    escapePieces(text, true, [&](const char* bytes, size_t count) {
        if (count >= size - used) {
            return false;
        }
        std::memcpy(room + used, bytes, count);
        used += count;
        return true;
    });
    room[used] = '\0';
    return used;
}
