#include "temporaryFile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace {

// The temporary files a stop signal removes. A slot is written before it is
// marked in use, and the handler reads only marked slots.
constexpr size_t slots = 4;
char paths[slots][4096];
volatile sig_atomic_t inUse[slots] = {};

// Only async-signal-safe calls: unlink, then the signal's default action
// (SA_RESETHAND restored it), which ends the program with the signal.
void onStopSignal(int signal)
{
    for (size_t i = 0; i < slots; ++i) {
        if (inUse[i] != 0) {
            unlink(paths[i]);
        }
    }
    raise(signal);
}

void catchStopSignals()
{
    static bool caught = false;
    if (caught) {
        return;
    }
    caught = true;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int s : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous {};
        // A signal ignored at the start (nohup) stays ignored.
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(s, &action, nullptr);
        }
    }
}

void remember(const std::string& temporary)
{
    catchStopSignals();
    for (size_t i = 0; i < slots; ++i) {
        if (inUse[i] == 0 && temporary.size() < sizeof paths[i]) {
            std::memcpy(paths[i], temporary.c_str(), temporary.size() + 1);
            // The path is whole before the handler may look at it.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            inUse[i] = 1;
            return;
        }
    }
}

}  // namespace

void forgetTemporary(const std::string& temporary)
{
    for (size_t i = 0; i < slots; ++i) {
        if (inUse[i] != 0 && temporary == paths[i]) {
            inUse[i] = 0;
        }
    }
}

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
    remember(temporary);
    return 0;
}
