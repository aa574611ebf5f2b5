/*
 * Polls standard input together with the stop descriptor, then appends one read to the bytes still
 * undecoded. readSensorInput first compacts the buffer, then turns the error numbers of
 * waitForInput and of the read into events. Its position fields live in the caller's SensorInput
 * and carry over from call to call.
 */
#include "sensorInput.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fileIo.hpp"
#include "stopSignals.hpp"

int waitForInput(int timeout)
{
    // poll skips a negative descriptor, so without installStopSignals only standard input is
    // watched.
    pollfd watched[2] = {{STDIN_FILENO, POLLIN, 0}, {stopSignalDescriptor(), POLLIN, 0}};
    for (;;) {
        if (stopRequested()) {
            return ECANCELED;
        }
        // An interrupted wait goes round to look for a stop request.
        int ready = 0;
        const int err = waitForFiles(watched, 2, timeout, ready);
        if (err == EINTR) {
            continue;
        }
        if (err != 0) {
            return err;
        }
        // Tested before the input, so a stop wins when both are ready.
        if (watched[1].revents != 0 || stopRequested()) {
            return ECANCELED;
        }
        return watched[0].revents != 0 ? 0 : EAGAIN;
    }
}

InputEvent readSensorInput(SensorInput& in, bool wait)
{
    const size_t held = in.filled - in.start;
    // The ranges may overlap: with start 10 and filled 100, 90 bytes move to offset 0.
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
        size_t got = 0;
        // A request for 0 bytes would return 0 and pass for the end of input, hence the need for
        // free room.
        const int err =
            readSome(STDIN_FILENO, reinterpret_cast<char*>(in.bytes + in.filled), in.capacity - in.filled, got);
        if (err == 0 && got > 0) {
            in.filled += got;
            return InputEvent::arrived;
        }
        if (err == 0) {
            return InputEvent::ended;
        }
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // Ready was a false alarm, or input is non-blocking: wait.
            if (!wait) {
                return InputEvent::paused;
            }
            continue;
        }
        in.error = err;
        return InputEvent::failed;
    }
}
