#include "printableText.hpp"

#include <cstring>

size_t utf8SequenceAt(std::string_view text, size_t at, char32_t& code)
{
    if (at >= text.size()) {
        return 0;
    }
    const auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0U; };
    const auto within = [&](size_t i, unsigned low, unsigned high) { return byte(i) >= low && byte(i) <= high; };
    const unsigned lead = byte(0);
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

namespace {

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
        char32_t code = 0;
        const size_t length = utf8SequenceAt(text, at, code);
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
