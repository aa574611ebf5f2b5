#include "workspaceLock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr char rawDataDirectory[] = "../RawDataFiles";

}  // namespace

bool lockWorkspace()
{
    // The lock is on the directory itself, so that nothing new appears in
    // it. The descriptor stays open for the whole run: the lock ends with
    // the process.
    const int dir = open(rawDataDirectory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return true;
    }
    // A monitor tests the lock by taking a shared one for a moment: a lock
    // refused for 200 ms is another run's, one refused for a moment is not.
    int err = 0;
    for (int tries = 0; tries < 20; ++tries) {
        do {
            err = flock(dir, LOCK_EX | LOCK_NB) == 0 ? 0 : errno;
        } while (err == EINTR);
        if (err != EWOULDBLOCK) {
            break;
        }
        usleep(10 * 1000);
    }
    if (err == EWOULDBLOCK) {
        std::fprintf(stderr, "sensor-pipeline: cannot use %s: another run is using it\n", rawDataDirectory);
        close(dir);
        return false;
    }
    if (err != 0) {
        // A file system without locks: the run goes on, unguarded, and the
        // user is told. Nothing is lost, so the status does not change.
        char reason[256];
        std::fprintf(stderr, "sensor-pipeline: cannot lock %s: %s; a second run there would not be refused\n",
                     rawDataDirectory, strerror_r(err, reason, sizeof reason));
    }
    return true;
}
