// Text made fit for a JSON string: a path or a message that is not valid
// UTF-8 keeps every byte, its bad bytes spelled out, so that the document
// is valid UTF-8 and no two texts read alike.
#pragma once

#include <string>
#include <string_view>

// `text` as valid UTF-8. Each byte that is not part of a well-formed UTF-8
// sequence (an overlong form, a surrogate, beyond U+10FFFF, or cut short)
// becomes the four characters \xHH, HH its value in upper-case hex; a
// backslash that the text holds right before an 'x' becomes \x5C, so that
// every \x in the result is such an escape. Any other text is returned as
// it is. Cannot fail.
std::string jsonSafeText(std::string_view text);
