// The texts of a BDF+ header: its fields hold printable ASCII only, and a
// subfield of the patient or recording field writes a space as '_'.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// True when `text` is 1 to `most` printable ASCII characters (space to '~').
bool printableAscii(std::string_view text, size_t most);

// `text` as an EDF+ subfield (the subject's code, the recording's text): 1
// to 40 printable ASCII characters, each space written as '_'. False, and
// `field` untouched, otherwise.
bool subfieldText(const std::string& text, std::string& field);
