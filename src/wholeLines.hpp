// Appending whole lines: a raw data file gains whole rows and a result file
// whole lines, or nothing of a line whose write failed.
#pragma once

#include <cstddef>

// Writes the `length` bytes of whole lines at `data` at the end of the file
// open on `fd`. When a write fails or stops short (a full disk, a quota), the
// file is cut back to the end of the last line that reached it, so that no
// part of a line is left, and the error of the write is returned. Should the
// cut-back itself fail (fstat or ftruncate), the part of a line stays at the
// end of the file; the error returned is still the write's. 0 when every
// byte was written.
int writeWholeLines(int fd, const char* data, size_t length);
