// Faults injected into the OS layer (fileIo) at run time: the table of its
// system calls is replaced by one that counts the calls of each kind and
// makes a planned one fail, stop short or be followed by a signal, in
// whichever unit makes it: the pipeline's, the check's rebuild, the
// export's, the monitor's.
#pragma once

#include <functional>
#include <vector>

namespace testing_support {

enum class Call {
    open,
    close,
    read,
    write,
    pread,
    pwrite,
    stat,
    fstat,
    ftruncate,
    fchmod,
    mkostemp,
    rename,
    unlink,
    opendir,
    readdir,
    poll,
    any,  // every call of the kinds above, counted together
};

// One planned fault: call number `nth` (from 1) of `call` after arming fails
// with `err`; a write with `err` 0 stops short, after half its bytes. With
// `signal` set the call is made and then the signal raised, as if it had
// come at that moment.
struct Fault {
    Call call;
    long nth;
    int err = 0;
    int signal = 0;
};

// Runs `body` with the faults of `faults` armed, then puts the system's
// calls back. Returns the count of calls the body made through the layer.
long withFaults(std::vector<Fault> faults, const std::function<void()>& body);

// Runs `body` in a child process with `signal` raised right after the
// child's call number `nth` (from 1) through the layer. Returns the signal
// that ended the child, or 0 when it ended of itself.
int signalAtCall(long nth, int signal, const std::function<void()>& body);

}  // namespace testing_support
