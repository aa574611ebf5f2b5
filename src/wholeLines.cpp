#include "wholeLines.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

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
        if (fstat(fd, &st) == 0) {
            // A failed cut-back leaves the part of a line; the write's error
            // is the one reported either way.
            [[maybe_unused]] const int cut = ftruncate(fd, st.st_size - static_cast<off_t>(done - whole));
        }
        // The error that matters to the user is the write's.
        errno = err;
        return err;
    }
    return 0;
}
