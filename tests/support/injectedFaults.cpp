/*
 * Swaps the entries of the fileIo call table for wrappers that count each call and then fail it,
 * shorten it or follow it with a signal, as planned. withFaults sets the plan, zeroes the counters
 * and arms the table before it runs the body. The wrappers ask planned what to do, and most leave
 * the rest to made. Plan, counters and saved table are file-wide, so one armed run must end before
 * the next begins. signalAtCall does the same in a forked child, so that the signal hits that
 * process and not the test's.
 */
#include "injectedFaults.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <iterator>

#include <sys/wait.h>
#include <unistd.h>

#include "fileIo.hpp"

namespace testing_support {

namespace {

std::vector<Fault> plan;
// Indexed by Call. The slot of Call::any is the last and holds the total, so `any` must stay the
// last enumerator.
long counts[static_cast<int>(Call::any) + 1] = {};

// What to do at this call: -1 to make it, 0 to make a write stop short, or
// the error to fail with. A planned signal is raised at once when the call
// is made for real: it waits if the layer holds the stop signals back.
struct Planned {
    int err = -1;
    int signal = 0;
};

// Advances two counters per call, so a call that is made to fail uses up a number too. The first
// match in the plan wins: if write 2 is also overall call 5 and both are planned, the earlier
// entry decides.
Planned planned(Call call)
{
    const long n = ++counts[static_cast<int>(call)];
    const long overall = ++counts[static_cast<int>(Call::any)];
    for (const Fault& f : plan) {
        if ((f.call == call && f.nth == n) || (f.call == Call::any && f.nth == overall)) {
            // A signal fault ignores its `err`, whose default 0 would otherwise cut a write short.
            return f.signal != 0 ? Planned{-1, f.signal} : Planned{f.err, 0};
        }
    }
    return {};
}

// Makes the call `real` unless the plan says otherwise. `failed` is what the
// call returns on a failure.
template <typename Result, typename Real>
Result made(Call call, Result failed, Real real)
{
    const Planned p = planned(call);
    // An `err` of 0 passes as no fault here; only the write wrapper gives it a meaning.
    if (p.err > 0) {
        errno = p.err;
        return failed;
    }
    const Result result = real();
    if (p.signal != 0) {
        // A signal handler may change errno, and the caller must see what the real call left.
        const int saved = errno;
        raise(p.signal);
        errno = saved;
    }
    return result;
}

SystemCalls real;

void armTable()
{
    // Saved before any entry is replaced: the wrappers call through this copy and would call
    // themselves if it were taken later.
    real = systemCalls;
    systemCalls.open = [](const char* path, int flags, mode_t mode) {
        return made(Call::open, -1, [&] { return real.open(path, flags, mode); });
    };
    systemCalls.close = [](int fd) {
        // made would skip the real call on a planned error, so this wrapper asks planned itself.
        const Planned p = planned(Call::close);
        // The descriptor is released all the same, as close does on Linux.
        const int result = real.close(fd);
        if (p.err > 0) {
            errno = p.err;
            return -1;
        }
        if (p.signal != 0) {
            raise(p.signal);
        }
        return result;
    };
    systemCalls.read = [](int fd, void* buffer, size_t length) {
        return made(Call::read, ssize_t{-1}, [&] { return real.read(fd, buffer, length); });
    };
    systemCalls.write = [](int fd, const void* data, size_t length) {
        const Planned p = planned(Call::write);
        // Half is rounded down: 7 bytes become 3, and 1 becomes 0. The caller gets the shorter
        // count, not an error.
        if (p.err == 0) {
            return real.write(fd, data, length / 2);
        }
        if (p.err > 0) {
            errno = p.err;
            return ssize_t{-1};
        }
        const ssize_t result = real.write(fd, data, length);
        if (p.signal != 0) {
            raise(p.signal);
        }
        return result;
    };
    systemCalls.pread = [](int fd, void* buffer, size_t length, off_t offset) {
        return made(Call::pread, ssize_t{-1}, [&] { return real.pread(fd, buffer, length, offset); });
    };
    systemCalls.pwrite = [](int fd, const void* data, size_t length, off_t offset) {
        return made(Call::pwrite, ssize_t{-1}, [&] { return real.pwrite(fd, data, length, offset); });
    };
    systemCalls.stat = [](const char* path, struct stat* st) {
        return made(Call::stat, -1, [&] { return real.stat(path, st); });
    };
    systemCalls.fstat = [](int fd, struct stat* st) {
        return made(Call::fstat, -1, [&] { return real.fstat(fd, st); });
    };
    systemCalls.ftruncate = [](int fd, off_t length) {
        return made(Call::ftruncate, -1, [&] { return real.ftruncate(fd, length); });
    };
    systemCalls.fchmod = [](int fd, mode_t mode) {
        return made(Call::fchmod, -1, [&] { return real.fchmod(fd, mode); });
    };
    systemCalls.mkostemp = [](char* pattern, int flags) {
        return made(Call::mkostemp, -1, [&] { return real.mkostemp(pattern, flags); });
    };
    systemCalls.rename = [](const char* from, const char* to) {
        return made(Call::rename, -1, [&] { return real.rename(from, to); });
    };
    systemCalls.unlink = [](const char* path) { return made(Call::unlink, -1, [&] { return real.unlink(path); }); };
    systemCalls.opendir = [](const char* path) {
        return made(Call::opendir, static_cast<DIR*>(nullptr), [&] { return real.opendir(path); });
    };
    systemCalls.readdir = [](DIR* dir) {
        return made(Call::readdir, static_cast<dirent*>(nullptr), [&] { return real.readdir(dir); });
    };
    systemCalls.poll = [](pollfd* fds, nfds_t count, int timeout) {
        return made(Call::poll, -1, [&] { return real.poll(fds, count, timeout); });
    };
}

}  // namespace

long withFaults(std::vector<Fault> faults, const std::function<void()>& body)
{
    plan = std::move(faults);
    std::fill(std::begin(counts), std::end(counts), 0);
    armTable();
    body();
    resetSystemCalls();
    plan.clear();
    // The counters outlive the reset. With an empty plan the total tells how far `nth` can
    // usefully go.
    return counts[static_cast<int>(Call::any)];
}

int signalAtCall(long nth, int signal, const std::function<void()>& body)
{
    const pid_t child = fork();
    if (child == 0) {
        withFaults({{Call::any, nth, 0, signal}}, body);
        // _exit skips the flush of stdio buffers copied from the parent, whose text could
        // otherwise appear twice.
        _exit(0);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) {
        return -1;
    }
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
}

}  // namespace testing_support
