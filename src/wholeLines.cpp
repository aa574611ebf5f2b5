#include "wholeLines.hpp"

#include <sys/stat.h>

#include "fileIo.hpp"

int writeWholeLines(int fd, const char* data, size_t length)
{
    size_t done = 0;
    const int err = writeAll(fd, data, length, done);
    if (err != 0) {
        size_t whole = done;
        while (whole > 0 && data[whole - 1] != '\n') {
            --whole;
        }
        // The file now ends with the `done` bytes written; the size it had
        // before them is only looked up on this rare path.
        struct stat st {};
        if (statOpenFile(fd, st) == 0) {
            // A failed cut-back leaves the part of a line; the write's error
            // is the one reported either way.
            truncateFile(fd, st.st_size - static_cast<off_t>(done - whole));
        }
        return err;
    }
    return 0;
}
