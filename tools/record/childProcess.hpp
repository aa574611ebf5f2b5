// The programs a session runs beside the recorder: the pipeline, the check,
// the export and the monitor, each started from a path with an argument
// vector (never through a shell), in a working directory of the session,
// with the descriptors the recorder gives it for standard input and output.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A program to start: argv[0] is the path of the program itself.
struct ChildProgram {
    std::vector<std::string> argv;
    std::string workDir;
    int input = -1;   // its standard input; -1 for /dev/null
    int output = -1;  // its standard output; -1 for /dev/null
};

// The path of `program` in the directory of the running binary, where the
// programs of the project are installed and built side by side; "" when
// the running binary cannot be found.
std::string siblingProgram(const char* program);

// Starts `child` in a process group of its own, so that a Ctrl-C at the
// terminal reaches the recorder alone, which then decides how each child
// ends; the child gets SIGTERM should the recorder die first. Its standard
// error is the recorder's. Sets `pid` and returns 0, or the error of fork,
// chdir, dup2 or exec (no child is left then).
int startChild(const ChildProgram& child, pid_t& pid);

// How a child ended.
struct ChildEnd {
    bool exited = false;  // by exit, with `status`
    int status = 0;
    int signal = 0;  // the signal that ended it otherwise
};

// Blocks the stop signals (SIGINT, SIGTERM, SIGHUP) and SIGCHLD in the
// recorder, so that from now on waitForChild sees each of them as it comes
// instead of their handlers or default actions. Returns 0 or the error of
// sigprocmask.
int takeStopSignalsAsEvents();

// Waits for `pid` to end and fills `end`; true then. Every stop signal that
// arrives meanwhile adds one to `stops`; once `stops` reaches `giveUpAt`, the
// child gets SIGTERM, is waited for at most a second more, and false is
// returned. Call takeStopSignalsAsEvents first.
bool waitForChild(pid_t pid, ChildEnd& end, int& stops, int giveUpAt);

// "status N" or "signal NAME": how `end` is told in a message.
std::string childEndText(const ChildEnd& end);
