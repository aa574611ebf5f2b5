// The process entry: checks what standard input is, takes the workspace,
// then starts the acquisition and the processing workers and waits for both.
#include "main.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "simulateFlux.hpp"
#include "stopSignals.hpp"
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

// Standard input is the terminal the program was typed at: keystrokes are not
// sensor frames. A serial port or a pseudo-terminal redirected to standard
// input is not the controlling terminal and is read as a stream.
bool inputIsControllingTerminal()
{
    return isatty(STDIN_FILENO) == 1 && tcgetsid(STDIN_FILENO) != -1;
}

constexpr char terminalHint[] =
    "sensor-pipeline: standard input is the terminal; it reads 26-byte sensor frames from standard input.\n"
    "Redirect a board's serial port or a recorded stream into it, for example:\n"
    "    stty -F /dev/ttyUSB0 115200 raw -echo && sensor-pipeline < /dev/ttyUSB0\n"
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
    if (!lockWorkspace()) {
        return 1;
    }
    const int signalsErr = installStopSignals();
    if (signalsErr != 0) {
        reportFailure("catch", "the stop signals", signalsErr);
        return 1;
    }
    initSharedState();
    pthread_t acquisition{};
    int err = pthread_create(&acquisition, nullptr, threadSimulateFlux, nullptr);
    if (err != 0) {
        reportFailure("start", "the acquisition worker", err);
        return 1;
    }
    pthread_t processing{};
    err = pthread_create(&processing, nullptr, threadCalculBoth, nullptr);
    if (err != 0) {
        // Nothing is lost: this thread follows the queue itself.
        threadCalculBoth(nullptr);
    }
    pthread_join(acquisition, nullptr);
    if (err == 0) {
        pthread_join(processing, nullptr);
    }
    return pipelineFailed.load() ? 1 : 0;
}
