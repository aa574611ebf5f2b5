// Text as UTF-8, in one home for every tool: the one reading of a UTF-8
// character, a text cut on a whole character, and text made fit for a JSON
// string, where a path or a message that is not valid UTF-8 keeps every
// byte, its bad bytes spelled out, so that the document is valid UTF-8 and
// no two texts read alike.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the well-formed UTF-8 sequence at text[at] (1 to 4), its
// code point in `code`; 0 when the bytes there are none (a continuation
// byte, an overlong form, a surrogate, beyond U+10FFFF, or cut short by the
// end of `text`). Never reads past `text`.
size_t utf8SequenceAt(std::string_view text, size_t at, char32_t& code);

// The longest start of `text` of at most `most` bytes that ends on a whole
// character: a character that the cut would split is left out whole.
std::string_view wholeCharactersWithin(std::string_view text, size_t most);

// `text` as valid UTF-8. Each byte that is not part of a well-formed UTF-8
// sequence (an overlong form, a surrogate, beyond U+10FFFF, or cut short)
// becomes the four characters \xHH, HH its value in upper-case hex; a
// backslash that the text holds right before an 'x' becomes \x5C, so that
// every \x in the result is such an escape. Any other text is returned as
// it is. Cannot fail.
std::string jsonSafeText(std::string_view text);
