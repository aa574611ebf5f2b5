// The wall clock in whole milliseconds since the Unix epoch, in one home for
// the pipeline and every tool: the clock that stamps the rows, and a file's
// modification time on the same scale.
#pragma once

#include <sys/stat.h>

#include <cstdint>

// The UTC wall clock now. This function can't fail.
int64_t millis();

// The modification time of the file whose status is `st`, truncated to the
// millisecond as millis() truncates the clock.
int64_t modificationMs(const struct stat& st);
