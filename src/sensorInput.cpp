#include "sensorInput.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "stopSignals.hpp"

int waitForInput(int timeout)
{
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {stopSignalDescriptor(), POLLIN, 0}};
    for (;;) {
        if (stopRequested()) {
            return ECANCELED;
        }
        const int ready = poll(watched, 2, timeout);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready < 0) {
            return errno;
        }
        if (watched[1].revents != 0 || stopRequested()) {
            return ECANCELED;
        }
        return watched[0].revents != 0 ? 0 : EAGAIN;
    }
}

InputEvent readSensorInput(SensorInput& in, bool wait)
{
    const size_t held = in.filled - in.start;
    std::memmove(in.bytes, in.bytes + in.start, held);
    in.start = 0;
    in.filled = held;
    in.heldBeforeRead = held;
    for (;;) {
        const int waited = waitForInput(wait ? -1 : 0);
        if (waited == ECANCELED) {
            return InputEvent::stopped;
        }
        if (waited == EAGAIN) {
            return InputEvent::paused;
        }
        if (waited != 0) {
            in.error = waited;
            return InputEvent::failed;
        }
        const ssize_t got = read(STDIN_FILENO, in.bytes + in.filled, in.capacity - in.filled);
        if (got > 0) {
            in.filled += static_cast<size_t>(got);
            return InputEvent::arrived;
        }
        if (got == 0) {
            return InputEvent::ended;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // Ready was a false alarm, or input is non-blocking: wait.
            if (!wait) {
                return InputEvent::paused;
            }
            continue;
        }
        in.error = errno;
        return InputEvent::failed;
    }
}
