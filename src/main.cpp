// The process entry: checks what standard input is, takes the workspace,
// then starts the acquisition and the processing workers and waits for both.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include "failure.hpp"
#include "processingWorkers.hpp"
#include "sharedState.hpp"
#include "simulateFlux.hpp"
#include "stopSignals.hpp"
#include "terminalInput.hpp"
#include "workspaceLock.hpp"

namespace {

// A standard stream started closed gets /dev/null. Otherwise the first raw
// data file opened would take its descriptor, and messages meant for
// standard error would land among the rows, or the rows would be read back
// as sensor frames.
void openClosedStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            const int opened = open("/dev/null", O_RDWR);
            if (opened != fd && opened >= 0) {
                close(opened);
            }
        }
    }
}

// A long recording meets signals whose default action would end it without
// a word: a standard error whose reader has gone (SIGPIPE) and a file-size
// limit (SIGXFSZ). Ignored, they become EPIPE and EFBIG on the write, which
// the run reports and survives, or reports and ends as for a full disk.
void ignoreSilentEnds()
{
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
}

constexpr char terminalHint[] =
    "sensor-pipeline: standard input is the terminal; it reads 26-byte sensor frames from standard input.\n"
    "Redirect a board's serial port or a recorded stream into it, for example:\n"
    "    stty -F /dev/ttyUSB0 115200 && sensor-pipeline < /dev/ttyUSB0\n"
    "    sensor-pipeline < recording.bin\n"
    "see sensor-pipeline(1)\n";

}  // namespace

// Arguments are accepted and ignored: the settings are compiled in.
int main(int /*argc*/, char** /*argv*/)
{
    openClosedStandardStreams();
    if (inputIsControllingTerminal()) {
        std::fputs(terminalHint, stderr);
        return 2;
    }
    ignoreSilentEnds();
    if (!lockWorkspace()) {
        return 1;
    }
    const int signalsErr = installStopSignals();
    if (signalsErr != 0) {
        reportFailure("catch", "the stop signals", signalsErr);
        return 1;
    }
    const int rawErr = makeInputRaw();
    if (rawErr != 0) {
        reportFailure("put", "standard input in raw mode", rawErr);
        return 1;
    }
    initSharedState();
    pthread_t acquisition{};
    int err = pthread_create(&acquisition, nullptr, threadSimulateFlux, nullptr);
    if (err != 0) {
        reportFailure("start", "the acquisition worker", err);
        restoreInputSettings();
        return 1;
    }
    pthread_t processing{};
    err = pthread_create(&processing, nullptr, threadCalculBoth, nullptr);
    if (err != 0) {
        // Nothing is lost: this thread follows the queue itself.
        threadCalculBoth(nullptr);
    }
    pthread_join(acquisition, nullptr);
    // Acquisition is over: the serial port gets its settings back.
    const int restoreErr = restoreInputSettings();
    if (restoreErr != 0) {
        reportFailure("restore", "the settings of standard input", restoreErr);
    }
    if (err == 0) {
        pthread_join(processing, nullptr);
    }
    return pipelineFailed.load() ? 1 : 0;
}
