/*
 * Rows gather in the caller's buffer and reach the descriptor through flushRawDataFile, which
 * closeRawDataFile also runs before closing. openRawDataFile must come first, because it resets
 * the whole struct. Neither the name nor the buffer is copied, so both must outlive the open file.
 */
#include "rawDataFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "failure.hpp"
#include "fileIo.hpp"
#include "wholeLines.hpp"
#include "workspace.hpp"

bool openRawDataFile(RawDataFile& file, const char* name, char* buffer, size_t capacity)
{
    file = RawDataFile{};
    if (const int err = openFile(name, O_RDWR | O_CREAT | O_TRUNC, file.fd); err != 0) {
        reportFailure("create", name, err);
        // The first file of a run started from the wrong directory: say
        // where the raw data files go and how to get there.
        struct stat dir {};
        if (err == ENOENT && statPath(rawDataDirectory, dir) == ENOENT) {
            std::fprintf(stderr,
                         "%s: the raw data files go to %s beside the working directory; "
                         "create it (mkdir %s) or start from the working directory of a workspace\n",
                         programName(), rawDataDirectory, rawDataDirectory);
        }
        return false;
    }
    file.name = name;
    file.rows = buffer;
    file.capacity = capacity;
    return true;
}

bool flushRawDataFile(RawDataFile& file)
{
    if (file.held == 0) {
        return true;
    }
    const int err = writeWholeLines(file.fd, file.rows, file.held);
    // Emptied even after a failed write, so the close that follows finds nothing held and does not
    // write or report the same rows again.
    file.held = 0;
    if (err != 0) {
        reportFailure("write", file.name, err);
        return false;
    }
    return true;
}

bool closeRawDataFile(RawDataFile& file)
{
    bool whole = flushRawDataFile(file);
    // closeFile runs whatever the flush returned; its error is reported only if the flush
    // succeeded.
    if (const int err = closeFile(file.fd); err != 0 && whole) {
        reportFailure("write", file.name, err);
        whole = false;
    }
    file.fd = -1;
    return whole;
}
