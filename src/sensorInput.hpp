// Standard input as acquisition reads it: large blocks read with read(2)
// into one buffer, where the frames are decoded in place. Waiting for input
// and waiting for a stop request (stopSignals) are one wait, so a recording
// can be stopped while its input is idle.
#pragma once

#include <cstddef>

struct SensorInput {
    unsigned char* bytes = nullptr;  // the buffer, `capacity` bytes
    size_t capacity = 0;
    size_t start = 0;   // the first byte not yet decoded
    size_t filled = 0;  // the end of the bytes read
    // Undecoded bytes that were already in the buffer before the last read.
    size_t heldBeforeRead = 0;
    int error = 0;  // the error of the read that failed
    // No more bytes will be read (the input ended, failed or was stopped):
    // what is held is decided on the bytes there are.
    bool closed = false;
};

enum class InputEvent {
    arrived,  // new bytes follow the undecoded ones
    paused,   // nothing is ready now (only when not asked to wait)
    ended,    // a read returned 0: the end of the input
    stopped,  // a stop was requested
    failed,   // a read failed; `error` tells why
};

// Waits up to `timeout` milliseconds (-1: without end) for standard input or
// a stop request. 0 when input is ready (or has ended, or failed: the read
// tells which), EAGAIN when nothing came in time, ECANCELED on a stop, or the
// error of poll itself.
int waitForInput(int timeout);

// Moves the undecoded bytes to the front of the buffer and reads what is
// ready after them. With `wait` false it returns `paused` when standard input
// has nothing ready; with `wait` true it waits until it has, or until a stop
// is requested. Interrupted calls and EAGAIN are not errors. The buffer must
// hold more than the undecoded bytes.
InputEvent readSensorInput(SensorInput& in, bool wait);
