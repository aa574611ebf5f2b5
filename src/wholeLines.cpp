#include "wholeLines.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int writeWholeLines(int fd, const char* data, size_t length)
{
    size_t done = 0;
    while (done < length) {
        const ssize_t wrote = write(fd, data + done, length - done);
        if (wrote > 0) {
            done += static_cast<size_t>(wrote);
            continue;
        }
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        // A write that takes nothing and reports nothing is a failure too.
        const int err = wrote < 0 ? errno : EIO;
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
