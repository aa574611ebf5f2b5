// Text as UTF-8, in one home for every tool: the one reading of a UTF-8
// character, a text cut on a whole character, and text from files made fit
// to be shown: in a JSON string, or on a terminal and in a text report. A path, a label or an event's text that is not
// valid UTF-8 keeps every byte, its bad bytes spelled out, so that no two
// texts read alike; on a terminal its control bytes are spelled out too, so
// that a file can neither move the cursor nor ring the bell nor end a line.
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
// it is. The JSON writer escapes the control characters itself. Cannot
// fail.
std::string jsonSafeText(std::string_view text);

// `text` as jsonSafeText gives it, and each control character written as
// the escapes of its bytes too: C0 (tab and newline among them), DEL and
// C1 (U+0080 to U+009F, two bytes). What a terminal shows, or a report read
// line by line holds. Cannot fail.
std::string terminalText(std::string_view text);

// The same into `room` of `size` bytes, zero-terminated and cut at a whole
// escape or character where it would not fit; returns the length written.
// Needs no memory of its own, for the failure reports. `size` must be at
// least 1.
size_t terminalTextInto(std::string_view text, char* room, size_t size);
