// Files that replace their name only once complete: written under a
// temporary name beside the output, then renamed over it in one step, so
// that a failure leaves the old file, or none, and never half a new one.
#pragma once

#include <string>

// Creates an empty temporary file beside `output` (output.XXXXXX) with the
// mode a new file gets (0666 less the umask) and gives its name in
// `temporary`. Until forgetTemporary, a SIGINT, SIGTERM or SIGHUP removes it
// before the signal ends the program. Returns 0 or the error.
int createTemporaryBeside(const std::string& output, std::string& temporary);

// The temporary file has been renamed over its output, or removed: a stop
// signal leaves it alone.
void forgetTemporary(const std::string& temporary);
