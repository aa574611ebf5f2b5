// The raw data file being written: its rows are built in memory and reach
// the file in one write when the file is finished, or earlier, whenever the
// input pauses, so that a live recording shows its rows as they come and a
// replay still writes each file at once. A file only ever holds whole rows.
#pragma once

#include <cstddef>

#include "rawRow.hpp"

struct RawDataFile {
    int fd = -1;
    const char* name = nullptr;  // not owned
    char* rows = nullptr;        // rows held, not yet written: `held` bytes of `capacity`
    size_t held = 0;
    size_t capacity = 0;
    // The stream was realigned on a sync marker while this file was written,
    // and standard error was told.
    bool realignmentTold = false;
    // The stream was realigned, and standard error is told when the row at
    // the marker is written.
    bool realignmentPending = false;
};

// Creates `name` or empties it, mode 0666 before the umask, with `buffer`
// (at least maxRawRowBytes bytes) for the rows held. On failure the reason is
// reported ("cannot create <name>") and false returned.
bool openRawDataFile(RawDataFile& file, const char* name, char* buffer, size_t capacity);

// Writes the rows held. On failure the file keeps its whole rows only, the
// reason is reported ("cannot write <name>") and false returned.
bool flushRawDataFile(RawDataFile& file);

// Writes the rows held and closes the file; false, reported, when rows could
// not be written or the close failed. The file is closed either way.
bool closeRawDataFile(RawDataFile& file);
