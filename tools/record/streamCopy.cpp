#include "streamCopy.hpp"

#include <unistd.h>

#include <cerrno>

#include "fileIo.hpp"
#include "sensorInput.hpp"

namespace {

// One read of the port takes at most this much.
constexpr size_t readRoom = 65536;

void keepWaiting(StreamCopy& copy)
{
    if (copy.held == 0) {
        return;
    }
    if (copy.keepError == 0) {
        size_t written = 0;
        copy.keepError = writeAll(copy.kept, copy.waiting.data(), copy.held, written);
        copy.keptBytes += written;
    }
    copy.held = 0;
}

void passOn(StreamCopy& copy, const char* bytes, size_t length)
{
    if (copy.pipeline < 0) {
        return;
    }
    const int err = writeAll(copy.pipeline, bytes, length);
    if (err != 0) {
        copy.pipelineError = err;
        closeFile(copy.pipeline);
        copy.pipeline = -1;
    }
}

}  // namespace

CopyEnd copyStream(StreamCopy& copy)
{
    // Each read lands after the bytes that wait for recording.bin, so that
    // the recorder itself copies nothing.
    copy.waiting.assign(keepBlockBytes + readRoom, 0);
    copy.held = 0;
    CopyEnd end = CopyEnd::ended;
    for (;;) {
        const int waited = waitForInput(copy.held == 0 ? -1 : keepIdleMs);
        if (waited == EAGAIN) {
            keepWaiting(copy);
            continue;
        }
        if (waited == ECANCELED) {
            end = CopyEnd::stopped;
            break;
        }
        if (waited != 0) {
            copy.readError = waited;
            end = CopyEnd::failed;
            break;
        }
        size_t length = 0;
        char* const room = copy.waiting.data() + copy.held;
        const int err = readSome(STDIN_FILENO, room, readRoom, length);
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // Ready was a false alarm, or the input is non-blocking.
            continue;
        }
        if (err != 0) {
            copy.readError = err;
            end = CopyEnd::failed;
            break;
        }
        if (length == 0) {
            break;
        }
        copy.read += length;
        // The pipeline first: its rows wait for nothing else.
        passOn(copy, room, length);
        copy.held += length;
        if (copy.held >= keepBlockBytes) {
            keepWaiting(copy);
        }
    }
    keepWaiting(copy);
    return end;
}
