#include "failure.hpp"

#include <cstdio>

#include "fileIo.hpp"
#include "printableText.hpp"

std::atomic<bool> pipelineFailed{false};

namespace {

std::atomic<const char*> runningProgram{"sensor-pipeline"};

}  // namespace

void setProgramName(const char* name)
{
    runningProgram.store(name, std::memory_order_relaxed);
}

const char* programName()
{
    return runningProgram.load(std::memory_order_relaxed);
}

namespace {

// Room for a path or a message as a terminal is shown it: a longer one is
// cut, which no name of the workspace comes near.
constexpr size_t shownRoom = 8192;

// A file's name and a value from a file are shown with their control bytes
// spelled out, as the terminal would otherwise act on them; the texts
// around them are the program's own.
void writeCannot(const char* action, const char* what, const char* reason)
{
    char shown[shownRoom];
    terminalTextInto(what, shown, sizeof shown);
    std::fprintf(stderr, "%s: cannot %s %s: %s\n", programName(), action, shown, reason);
}

void writeMessage(const char* label, const std::string& message)
{
    char shown[shownRoom];
    terminalTextInto(message, shown, sizeof shown);
    std::fprintf(stderr, "%s: %s%s\n", programName(), label, shown);
}

}  // namespace

void reportFailureReason(const char* action, const char* what, const char* reason)
{
    writeCannot(action, what, reason);
    pipelineFailed.store(true, std::memory_order_relaxed);
}

void reportNote(const char* action, const char* what, int err)
{
    char reason[errorTextRoom];
    writeCannot(action, what, errorText(err, reason));
}

void reportFailure(const char* action, const char* what, int err)
{
    char reason[errorTextRoom];
    reportFailureReason(action, what, errorText(err, reason));
}

void reportRefusal(const std::string& message)
{
    writeMessage("", message);
}

void reportWarning(const std::string& message)
{
    writeMessage("warning: ", message);
}
