#include "failure.hpp"

#include <cstdio>

#include "fileIo.hpp"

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

void writeCannot(const char* action, const char* what, const char* reason)
{
    std::fprintf(stderr, "%s: cannot %s %s: %s\n", programName(), action, what, reason);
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
    std::fprintf(stderr, "%s: %s\n", programName(), message.c_str());
}

void reportWarning(const std::string& message)
{
    std::fprintf(stderr, "%s: warning: %s\n", programName(), message.c_str());
}
