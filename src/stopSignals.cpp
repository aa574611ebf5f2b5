#include "stopSignals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <iterator>

namespace {

constexpr int stopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<bool> stopFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

// The signals whose handler was installed: one that was ignored when the
// program started (nohup, a background job) stays ignored.
bool handled[std::size(stopSignals)] = {};

// Both ends of the wake-up pipe; the handler writes, acquisition polls.
int wakeRead = -1;
int wakeWrite = -1;

// Only async-signal-safe calls: sigaction, write. The three signals get their
// default action back first, so the next one ends the process.
void onStopSignal(int /*signal*/)
{
    const int savedErrno = errno;
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    for (size_t i = 0; i < std::size(stopSignals); ++i) {
        if (handled[i]) {
            sigaction(stopSignals[i], &fallback, nullptr);
        }
    }
    stopFlag.store(true, std::memory_order_release);
    const char wake = 1;
    // The pipe is non-blocking: a full pipe already wakes the reader.
    [[maybe_unused]] const ssize_t ignored = write(wakeWrite, &wake, 1);
    errno = savedErrno;
}

}  // namespace

int installStopSignals()
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) {
        return errno;
    }
    wakeRead = ends[0];
    wakeWrite = ends[1];
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int s : stopSignals) {
        sigaddset(&action.sa_mask, s);
    }
    // Interrupted reads and writes start again; waits that cannot (poll)
    // see EINTR and look at the flag.
    action.sa_flags = SA_RESTART;
    for (size_t i = 0; i < std::size(stopSignals); ++i) {
        struct sigaction previous {};
        if (sigaction(stopSignals[i], nullptr, &previous) != 0) {
            return errno;
        }
        if (previous.sa_handler == SIG_IGN) {
            continue;
        }
        handled[i] = true;
        if (sigaction(stopSignals[i], &action, nullptr) != 0) {
            return errno;
        }
    }
    return 0;
}

bool stopRequested()
{
    return stopFlag.load(std::memory_order_acquire);
}

int stopSignalDescriptor()
{
    return wakeRead;
}
