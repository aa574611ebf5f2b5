// What the field conversion may read around a line: the room a caller's
// buffer keeps before a line's start and after its end.
#pragma once

#include <cstddef>

// Bytes that are always readable after a line's end: a line is scanned for
// commas in windows of this many bytes, and a window may run past its end.
constexpr size_t lineWindowSize = 64;

// Bytes that are always readable before a line's start: a field is read as
// the eight bytes that end it.
constexpr size_t lineFrontRoom = 8;
