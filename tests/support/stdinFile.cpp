/*
 * Replaces descriptor 0 by a file opened read-only, and closes the extra descriptor the opening
 * took.
 */
#include "stdinFile.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace testing_support {

bool pointStdinAt(const char* path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    const bool moved = dup2(fd, STDIN_FILENO) == STDIN_FILENO;
    close(fd);
    return moved;
}

}  // namespace testing_support
