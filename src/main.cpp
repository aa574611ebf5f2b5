// The process entry: checks what standard input is, takes the workspace,
// then starts the acquisition and the processing workers and waits for both.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "failure.hpp"
#include "fileIo.hpp"
#include "processingWorkers.hpp"
#include "sharedState.hpp"
#include "simulateFlux.hpp"
#include "stopSignals.hpp"
#include "terminalInput.hpp"
#include "toolArguments.hpp"
#include "workspace.hpp"

namespace {

// A standard stream started closed gets /dev/null. Otherwise the first raw
// data file opened would take its descriptor, and messages meant for
// standard error would land among the rows, or the rows would be read back
// as sensor frames.
void openClosedStandardStreams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
            int opened = -1;
            if (openFile("/dev/null", O_RDWR, opened) == 0 && opened != fd) {
                closeFile(opened);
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

// The settings are compiled in: the program takes no operand, and no option
// but -h, --help and --version. The stream comes on standard input only: a
// run that took a file name for its input would record nothing and succeed.
constexpr ToolInterface tool{
    .program = "sensor-pipeline",
    .usage = "usage: sensor-pipeline < STREAM\n",
    .description =
        "Reads 26-byte sensor frames from standard input and writes them, stamped\n"
        "with the wall clock, as rows of 500-row raw data files\n"
        "../RawDataFiles/RawData1.csv, RawData2.csv, ...; for every finished file it\n"
        "appends the channel averages to averageData.csv and the channel power to\n"
        "powerData.csv in the working directory. A serial port on standard input is\n"
        "read raw. SIGINT, SIGTERM or SIGHUP stop it as the end of input would.\n"
        "The settings are compiled in: 250 frames per second, 500 rows per file, all\n"
        "eight channels; it takes no other arguments.\n",
    .footer =
        "See sensor-pipeline(1): man sensor-pipeline, or man -l man/sensor-pipeline.1\n"
        "in the sources.\n",
    .maxOperands = 0,
};

}  // namespace

// The arguments are answered or refused before anything is touched.
int main(int argc, char** argv)
{
    std::vector<std::string> operands;
    if (const Step step = readToolArguments(argc, argv, tool, {}, operands); step != Step::done) {
        return exitStatus(step);
    }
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
    // A port whose device has gone keeps no settings to give back: that is
    // told, but the status is decided by what was lost.
    const int restoreErr = restoreInputSettings();
    if (restoreErr != 0 && terminalIsGone(restoreErr)) {
        reportNote("restore", "the settings of standard input", restoreErr);
    } else if (restoreErr != 0) {
        reportFailure("restore", "the settings of standard input", restoreErr);
    }
    if (err == 0) {
        pthread_join(processing, nullptr);
    }
    return pipelineFailed.load() ? 1 : 0;
}
