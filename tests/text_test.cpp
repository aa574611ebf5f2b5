// Text as UTF-8: the one reading of a character, and a text cut on a whole
// character.
#include <gtest/gtest.h>

#include <string>

#include "printableText.hpp"

namespace {

// utf8SequenceAt returns the number of bytes of the character at an offset and puts its code point
// in the last argument; 0 stands for bytes that form no character.
TEST(Utf8, EachSequenceIsReadOrRefusedWhole)
{
    const struct {
        const char* what;
        // A std::string keeps its length, so the case of the zero byte is one byte long and not
        // empty.
        std::string text;
        size_t length;  // of the sequence at the start, 0 for none
        char32_t code;
    } cases[] = {
        {"ASCII", "a", 1, U'a'},
        {"a zero byte", std::string(1, '\0'), 1, 0},
        {"two bytes", "\xC3\xA9", 2, U'\u00E9'},
        {"three bytes", "\xE2\x82\xAC", 3, U'\u20AC'},
        {"four bytes", "\xF0\x9F\x98\x80", 4, U'\U0001F600'},
        {"the last code point", "\xF4\x8F\xBF\xBF", 4, U'\U0010FFFF'},
        {"a continuation byte", "\x80", 0, 0},
        {"an overlong two bytes", "\xC0\x80", 0, 0},
        {"an overlong three bytes", "\xE0\x80\x80", 0, 0},
        {"an overlong four bytes", "\xF0\x80\x80\x80", 0, 0},
        {"a surrogate", "\xED\xA0\x80", 0, 0},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
        {"cut short", "\xF0\x9F\x98", 0, 0},
        {"a lead byte that starts nothing", "\xFF", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char32_t code = 0;
        EXPECT_EQ(utf8SequenceAt(c.text, 0, code), c.length);
        // The test asks nothing of code after a refusal, so it is compared only when a character
        // was read.
        if (c.length != 0) {
            EXPECT_EQ(code, c.code);
        }
    }
    char32_t code = 0;
    // Offset 2 is the size of the text, the first position without a byte.
    EXPECT_EQ(utf8SequenceAt("ab", 2, code), 0U) << "nothing past the end";
}

TEST(Utf8, ACutEndsOnAWholeCharacter)
{
    // The lengths place the two-byte character: after 38 bytes it fills bytes 39 and 40 and is
    // kept, after 39 it would end at byte 41 and is dropped whole.
    const std::string x38(38, 'x');
    const std::string y39(39, 'y');
    const std::string z40(40, 'z');
    const struct {
        const char* what;
        std::string text;
        std::string kept;  // of the first 40 bytes
    } cases[] = {
        {"shorter", "abc", "abc"},
        {"exactly 40 bytes", z40, z40},
        {"a character ends at byte 40", x38 + "\xC3\xA9" + "more", x38 + "\xC3\xA9"},
        {"a character across byte 40", y39 + "\xC3\xA9", y39},
        {"a character of four bytes across byte 40", x38 + "\xF0\x9F\x98\x80", x38},
        {"characters of four bytes",
         [] {
             std::string s;
             // Eleven characters make 44 bytes; the limit of 40 falls right after the tenth, so
             // ten are kept.
             for (int i = 0; i < 11; ++i) {
                 s += "\xF0\x9F\x98\x80";
             }
             return s;
         }(),
         [] {
             std::string s;
             for (int i = 0; i < 10; ++i) {
                 s += "\xF0\x9F\x98\x80";
             }
             return s;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(std::string(wholeCharactersWithin(c.text, 40)), c.kept);
    }
}

}  // namespace
