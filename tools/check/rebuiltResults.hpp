// The result files rebuilt from the raw data files, as a clean run on them
// would have written them: each under a temporary name, renamed over its
// own once complete.
#pragma once

#include <string>

struct RebuiltFile {
    std::string output;     // OUTDIR/powerData.csv
    std::string temporary;  // beside it while it is written
    std::string pending;    // lines not yet written
    int fd = -1;
    int err = 0;  // the first error; the file is then abandoned
};

// Starts `file` at `output`. Returns 0 or the error.
int beginRebuiltFile(RebuiltFile& file, const std::string& output);

// Adds one line (without its newline).
void appendRebuiltLine(RebuiltFile& file, const std::string& line);

// Writes what is held, closes the file and renames it over its output; on a
// failure, the temporary file is removed and the output left as it was.
// Returns 0 or the first error.
int commitRebuiltFile(RebuiltFile& file);

// Removes the temporary file, when the check stops without committing.
void abandonRebuiltFile(RebuiltFile& file);
