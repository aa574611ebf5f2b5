// The description a session keeps in work/recording.conf: the one it was
// given, byte for byte, with the subject of --subject in place of its own.
#pragma once

#include <string>
#include <string_view>

// `text` (the lines of a recording.conf) with every `subject` line left out
// and "subject = SUBJECT" added at the end; `text` itself when `subject` is
// empty. Comments, blank lines and the other keys stay as they were.
std::string withSubject(std::string_view text, const std::string& subject);

// Reads the whole file at `path`, at most `most` bytes, into `text`.
// Returns 0; EFBIG for a longer file; or the error of the open
// (ioNotRegularFile for anything but a regular file) or of the read.
int readWholeFile(const char* path, size_t most, std::string& text);
