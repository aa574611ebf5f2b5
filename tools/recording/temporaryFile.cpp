#include "temporaryFile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

int createTemporaryBeside(const std::string& output, std::string& temporary)
{
    std::string pattern = output + ".XXXXXX";
    const int fd = mkstemp(pattern.data());
    if (fd < 0) {
        return errno;
    }
    // mkstemp gives 0600; the finished file gets what a new file would.
    const mode_t mask = umask(0);
    umask(mask);
    const int err = fchmod(fd, 0666 & ~mask) == 0 ? 0 : errno;
    close(fd);
    if (err != 0) {
        unlink(pattern.c_str());
        return err;
    }
    temporary = pattern;
    return 0;
}
