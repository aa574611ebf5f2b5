#include "childProcess.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include "fileIo.hpp"

namespace {

// The signals the recorder ignores or blocks that a child must find as a
// program started from a shell finds them.
void restoreChildSignals()
{
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    std::signal(SIGPIPE, SIG_DFL);
    std::signal(SIGXFSZ, SIG_DFL);
}

// In the child, between fork and exec: only async-signal-safe calls. On a
// failure the error goes up `report` and the child ends.
[[noreturn]] void becomeChild(const ChildProgram& child, char* const* argv, pid_t parent, int report)
{
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The recorder may have died before the line above took effect.
    if (getppid() != parent) {
        _exit(127);
    }
    restoreChildSignals();
    int err = 0;
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    const int input = child.input >= 0 ? child.input : null;
    const int output = child.output >= 0 ? child.output : null;
    if (null < 0 || dup2(input, STDIN_FILENO) < 0 || dup2(output, STDOUT_FILENO) < 0 ||
        chdir(child.workDir.c_str()) != 0) {
        err = errno;
    } else {
        execv(argv[0], argv);
        err = errno;
    }
    [[maybe_unused]] const ssize_t told = write(report, &err, sizeof err);
    _exit(127);
}

}  // namespace

std::string siblingProgram(const char* program)
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return "";
    }
    const std::string path(self, static_cast<size_t>(length));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1) + program;
}

int startChild(const ChildProgram& child, pid_t& pid)
{
    // Everything the child needs is made before the fork.
    std::vector<char*> argv(child.argv.size() + 1, nullptr);
    std::transform(child.argv.begin(), child.argv.end(), argv.begin(),
                   [](const std::string& a) { return const_cast<char*>(a.c_str()); });
    // A failed exec is told through this pipe; a successful one closes it.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) {
        return errno;
    }
    const pid_t parent = getpid();
    const pid_t started = fork();
    if (started < 0) {
        const int err = errno;
        closeFile(report[0]);
        closeFile(report[1]);
        return err;
    }
    if (started == 0) {
        close(report[0]);
        becomeChild(child, argv.data(), parent, report[1]);
    }
    closeFile(report[1]);
    int err = 0;
    size_t got = 0;
    const int readErr = readSome(report[0], reinterpret_cast<char*>(&err), sizeof err, got);
    closeFile(report[0]);
    if (readErr == 0 && got == sizeof err) {
        waitpid(started, nullptr, 0);
        return err;
    }
    pid = started;
    return 0;
}

int takeStopSignalsAsEvents()
{
    sigset_t events;
    sigemptyset(&events);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        sigaddset(&events, s);
    }
    return sigprocmask(SIG_BLOCK, &events, nullptr) == 0 ? 0 : errno;
}

namespace {

// True once `pid` has ended; `end` then says how.
bool hasEnded(pid_t pid, ChildEnd& end)
{
    int status = 0;
    pid_t got = 0;
    do {
        got = waitpid(pid, &status, WNOHANG);
    } while (got < 0 && errno == EINTR);
    if (got == 0) {
        return false;
    }
    end = {};
    if (got < 0) {
        // Already reaped, or never ours: nothing more will come of it.
        end.exited = true;
        end.status = 127;
    } else if (WIFEXITED(status)) {
        end.exited = true;
        end.status = WEXITSTATUS(status);
    } else {
        end.signal = WTERMSIG(status);
    }
    return true;
}

}  // namespace

bool waitForChild(pid_t pid, ChildEnd& end, int& stops, int giveUpAt)
{
    sigset_t events;
    sigemptyset(&events);
    for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD}) {
        sigaddset(&events, s);
    }
    // SIGCHLD stays pending while blocked: an end between the look and the
    // wait still wakes the wait. The timeout only bounds a lost wake-up.
    const timespec aWhile{1, 0};
    while (!hasEnded(pid, end)) {
        if (stops >= giveUpAt) {
            kill(pid, SIGTERM);
            for (int tries = 0; tries < 10 && !hasEnded(pid, end); ++tries) {
                const timespec tenth{0, 100'000'000};
                sigtimedwait(&events, nullptr, &tenth);
            }
            return false;
        }
        const int got = sigtimedwait(&events, nullptr, &aWhile);
        if (got == SIGINT || got == SIGTERM || got == SIGHUP) {
            ++stops;
        }
    }
    return true;
}

std::string childEndText(const ChildEnd& end)
{
    if (end.exited) {
        return "status " + std::to_string(end.status);
    }
    const char* name = sigabbrev_np(end.signal);
    return std::string("signal ") + (name != nullptr ? std::string("SIG") + name : std::to_string(end.signal));
}
