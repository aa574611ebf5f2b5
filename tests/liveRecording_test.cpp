// End-to-end tests of sensor-pipeline on a live input: a pipe that the test
// writes in pieces, as a board on a serial port would, and stopped the ways
// a recording is stopped. Every case checks the exit status, what standard
// error says, and that every row that arrived whole is kept.
#include <fcntl.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testSupport.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

std::string frames(int count, int first = 0)
{
    return testStream(count, first);
}

// Waits for the run to end and checks that it ended as a clean end of input
// does: status 0, nothing on standard error, every one of `count` frames in
// its raw data file and the result lines of every finished file.
void expectCleanEnd(LiveRun& run, const Workspace& ws, int count)
{
    const RunResult result = finish(run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    expectRunOutput(ws, testFrames(count));
}

TEST(LiveRecording, SignalStopsLikeTheEndOfInput)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        Workspace ws;
        LiveRun run = startLive(ws);
        feed(run, frames(1000));
        ASSERT_TRUE(eventually([&] { return lineCount(ws.work / "averageData.csv") == 2; }));
        feed(run, frames(234, 1000));
        // The rows of the unfinished file are on disk while the input waits.
        ASSERT_TRUE(eventually([&] { return lineCount(ws.rawFile(3)) == 234; }));
        signalRun(run, signal);
        expectCleanEnd(run, ws, 1234);
    }
}

TEST(LiveRecording, SignalBeforeAnyInput)
{
    Workspace ws;
    LiveRun run = startLive(ws);
    ASSERT_TRUE(eventually([&] { return fs::exists(ws.rawFile(1)); }));
    signalRun(run, SIGINT);
    expectCleanEnd(run, ws, 0);
}

TEST(LiveRecording, HangUpIgnoredAtStartDoesNotStopTheRun)
{
    Workspace ws;
    LiveRun run = startLive(ws, {}, false, -1, ignoreHangUp);
    feed(run, frames(700));
    ASSERT_TRUE(eventually([&] { return lineCount(ws.rawFile(2)) == 200; }));
    signalRun(run, SIGHUP);
    feed(run, frames(300, 700));
    endInput(run);
    expectCleanEnd(run, ws, 1000);
}

TEST(LiveRecording, SecondSignalEndsAStuckStopAtOnce)
{
    // RawData1.csv is a FIFO whose buffer is already full: acquisition waits
    // for ever to write its rows, and the stop cannot complete. SIGHUP was
    // ignored at the start and stays so.
    Workspace ws;
    ASSERT_EQ(mkfifo(ws.rawFile(1).c_str(), 0644), 0);
    const int fifo = open(ws.rawFile(1).c_str(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(fifo, 0);
    const std::string filler(4096, 'x');
    while (write(fifo, filler.data(), filler.size()) > 0) {
    }
    while (write(fifo, filler.data(), 1) > 0) {
    }
    LiveRun run = startLive(ws, {}, false, -1, ignoreHangUp);
    feed(run, frames(10));
    // The frames have left the pipe: their rows are on their way to the FIFO.
    ASSERT_TRUE(eventually([&] {
        int unread = 0;
        return ioctl(run.input, FIONREAD, &unread) == 0 && unread == 0;
    }));
    RunResult result;
    for (const int ignored : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(ignored));
        signalRun(run, ignored);
        usleep(200 * 1000);
        ASSERT_FALSE(hasEnded(run, result)) << "the signal ended the process";
    }
    signalRun(run, SIGINT);
    result = finish(run);
    EXPECT_EQ(result.signal, SIGINT);
    close(fifo);
}

TEST(LiveRecording, NonBlockingPipeIsWaitedOnThroughItsPauses)
{
    Workspace ws;
    LiveRun run = startLive(ws, {}, true);
    for (int piece = 0; piece < 12; ++piece) {
        feed(run, frames(100, piece * 100));
        usleep(20 * 1000);
    }
    endInput(run);
    expectCleanEnd(run, ws, 1200);
}

TEST(LiveRecording, ReadErrorIsAFailure)
{
    Workspace ws;
    const RunResult run = runIn(ws, SENSOR_PIPELINE_BIN, "<'" + ws.root.string() + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "sensor-pipeline: cannot read standard input: Is a directory\n");
    expectRunOutput(ws, {});
}

TEST(LiveRecording, SecondRunInTheSameWorkspaceIsRefused)
{
    Workspace ws;
    LiveRun first = startLive(ws);
    feed(first, frames(700));
    ASSERT_TRUE(eventually([&] { return lineCount(ws.work / "averageData.csv") == 1; }));
    const RunResult second = runPipeline(ws, frames(900, 5000));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.errors, "sensor-pipeline: cannot use ../RawDataFiles: another run is using it\n");
    feed(first, frames(300, 700));
    endInput(first);
    expectCleanEnd(first, ws, 1000);
}

TEST(LiveRecording, FinishedFileThatCannotBeLoadedIsAFailure)
{
    // Seven descriptors: the standard streams, the stop pipe, the lock and
    // the raw data file being written. The processing worker finds none
    // free while acquisition holds the next file open; acquisition may also
    // be the one refused. Either way the loss is named and the status is 1.
    Workspace ws;
    LiveRun run = startLive(ws, {"/usr/bin/prlimit", "--nofile=7", SENSOR_PIPELINE_BIN});
    feed(run, frames(500));
    ASSERT_TRUE(eventually([&] { return !readFile(run.errors).empty(); }));
    endInput(run);
    const RunResult result = finish(run);
    EXPECT_EQ(result.status, 1);
    const std::string loadFailed = "sensor-pipeline: cannot load ../RawDataFiles/RawData1.csv: Too many open files\n";
    const std::string createFailed =
        "sensor-pipeline: cannot create ../RawDataFiles/RawData2.csv: Too many open files\n";
    EXPECT_TRUE(result.errors == loadFailed || result.errors == createFailed) << result.errors;
    EXPECT_EQ(lineCount(ws.work / "powerData.csv"), result.errors == loadFailed ? 0U : 1U);
}

// In the child: standard error a pipe whose reader has gone.
void deadStandardErrorReader()
{
    int ends[2];
    if (pipe(ends) != 0 || dup2(ends[1], STDERR_FILENO) < 0) {
        _exit(126);
    }
    close(ends[0]);
    close(ends[1]);
}

TEST(LiveRecording, DeadStandardErrorReaderDoesNotEndTheRun)
{
    // Every average line fails and its message has nowhere to go: the run
    // goes on, writes every row and power line, and its status tells the loss.
    Workspace ws;
    fs::create_directory(ws.work / "averageData.csv");
    LiveRun run = startLive(ws, {}, false, -1, deadStandardErrorReader);
    feed(run, frames(2200));
    endInput(run);
    const RunResult result = finish(run);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.status, 1);
    const auto all = testFrames(2200);
    for (int f = 1; f <= 5; ++f) {
        expectRawFile(ws, f, all, static_cast<size_t>(f - 1) * 500, f <= 4 ? 500 : 200);
    }
    EXPECT_EQ(readFile(ws.work / "powerData.csv"), expectedResultLines(all, true));
}

TEST(LiveRecording, PipeClosedWithinTheFrameOfAMarker)
{
    // A marker and 8 bytes of its frame, then the writer goes: the hang-up
    // is the end of the input, and the cut frame is told.
    Workspace ws;
    LiveRun run = startLive(ws);
    feed(run, frames(3));
    ASSERT_TRUE(eventually([&] { return lineCount(ws.rawFile(1)) == 3; }));
    feed(run, syncMarker + std::string(8, '\x01'));
    endInput(run);
    const RunResult result = finish(run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, markerCutMessage);
    expectRawFile(ws, 1, testFrames(3), 0, 3);
}

TEST(LiveRecording, ResultFileOfOneByteGetsItsNewline)
{
    Workspace ws;
    writeFile(ws.work / "averageData.csv", "7");
    ASSERT_EQ(runPipeline(ws, frames(500)).status, 0);
    EXPECT_EQ(readFile(ws.work / "averageData.csv"), "7\n" + expectedResultLines(testFrames(500), false));
}

TEST(LiveRecording, FullDiskLeavesWholeRows)
{
    Workspace ws;
    const SmallDisk disk(ws.raw, "96k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.reason();
    }
    const RunResult run = runPipeline(ws, frames(3000));
    EXPECT_EQ(run.status, 1);
    // 96 KiB hold two finished files of these rows and part of the third.
    EXPECT_EQ(run.errors, "sensor-pipeline: cannot write ../RawDataFiles/RawData3.csv: No space left on device\n");
    const auto all = testFrames(3000);
    const size_t kept = lineCount(ws.rawFile(3));
    EXPECT_GT(kept, 0U);
    EXPECT_LT(kept, 500U);
    expectRawFile(ws, 3, all, 1000, kept);
    expectRawFile(ws, 1, all, 0, 500);
    expectRawFile(ws, 2, all, 500, 500);
    EXPECT_EQ(readFile(ws.work / "powerData.csv"), expectedResultLines(testFrames(1000), true));
}

TEST(LiveRecording, FullDiskLeavesWholeResultLines)
{
    Workspace ws;
    const SmallDisk disk(ws.work, "8k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.reason();
    }
    // Each result file ends 40 bytes before a page boundary, in a line torn
    // by an earlier crash, and no page is left: the next line cannot fit.
    const std::string earlier = std::string(4000, '1') + "\n" + std::string(4096 - 4001 - 40, '2');
    writeFile(ws.work / "powerData.csv", earlier);
    writeFile(ws.work / "averageData.csv", earlier);
    disk.fill();
    const RunResult run = runPipeline(ws, frames(500));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors,
              "sensor-pipeline: cannot append to powerData.csv the line of ../RawDataFiles/RawData1.csv: No space "
              "left on device\n"
              "sensor-pipeline: cannot append to averageData.csv the line of ../RawDataFiles/RawData1.csv: No space "
              "left on device\n");
    // The newline that ends the torn line fits; nothing of the new line is left.
    EXPECT_EQ(readFile(ws.work / "powerData.csv"), earlier + "\n");
    EXPECT_EQ(readFile(ws.work / "averageData.csv"), earlier + "\n");
}

TEST(LiveRecording, TornResultLineGetsItsNewlineBeforeTheNextLine)
{
    Workspace ws;
    writeFile(ws.work / "powerData.csv", "1.000000 , 2.0");
    ASSERT_EQ(runPipeline(ws, frames(500)).status, 0);
    EXPECT_EQ(readFile(ws.work / "powerData.csv"), "1.000000 , 2.0\n" + expectedResultLines(testFrames(500), true));
}

// In the child: a new session whose controlling terminal is the pty slave
// named in ptySlave.
char ptySlave[64];
void takeTerminal()
{
    setsid();
    const int fd = open(ptySlave, O_RDWR);  // the session's first terminal becomes its controlling one
    if (fd < 0 || dup2(fd, STDIN_FILENO) < 0) {
        _exit(126);
    }
}

void newSessionWithoutTerminal()
{
    setsid();
}

TEST(LiveRecording, ControllingTerminalGetsAHint)
{
    Workspace ws;
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, ptySlave, nullptr, nullptr), 0);
    LiveRun run = startLive(ws, {}, false, slave, takeTerminal);
    close(slave);
    const RunResult result = finish(run);
    close(master);
    EXPECT_EQ(result.status, 2);
    EXPECT_NE(result.errors.find("standard input is the terminal"), std::string::npos) << result.errors;
    EXPECT_NE(result.errors.find("see sensor-pipeline(1)"), std::string::npos);
    EXPECT_TRUE(fs::is_empty(ws.raw));
    EXPECT_TRUE(fs::is_empty(ws.work));
}

TEST(LiveRecording, SerialPortLeftCookedIsReadRawAndGivenBack)
{
    // A pseudo-terminal as a serial port nobody set up: cooked, with echo,
    // signals, CR/NL mapping and flow control. Its slave is standard input,
    // not the controlling terminal. The frames carry every byte that cooked
    // mode would act on.
    Workspace ws;
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0U);
    const unsigned char special[] = {0x03, 0x04, 0x0A, 0x0D, 0x11, 0x13, 0x7F, 0x1A, 0x1C,
                                     0x15, 0x17, 0x12, 0x16, 0x0F, 0x00, 0xFF, 0x08, 0x1B};
    std::string bytes;
    std::vector<Samples> sent;
    for (size_t i = 0; i < 700; ++i) {
        std::string frame(26, '\0');
        for (size_t j = 0; j < frame.size(); ++j) {
            frame[j] = static_cast<char>(special[(i + j * 5) % sizeof special]);
        }
        bytes += frame;
        sent.push_back(decodeFrame(reinterpret_cast<const unsigned char*>(frame.data())));
    }
    LiveRun run = startLive(ws, {}, false, slave, newSessionWithoutTerminal);
    termios during{};
    ASSERT_TRUE(eventually([&] { return tcgetattr(slave, &during) == 0 && (during.c_lflag & ICANON) == 0; }));
    EXPECT_EQ(cfgetispeed(&during), cfgetispeed(&before));
    run.input = master;
    feed(run, bytes);
    ASSERT_TRUE(eventually([&] { return lineCount(ws.rawFile(2)) == 200; }));
    signalRun(run, SIGTERM);
    // The settings are read before the master is closed, which hangs up the
    // terminal.
    RunResult result;
    ASSERT_TRUE(eventually([&] { return hasEnded(run, result); }));
    termios after{};
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    close(slave);
    endInput(run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "");
    expectRunOutput(ws, sent);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(std::memcmp(after.c_cc, before.c_cc, sizeof before.c_cc), 0);
}

TEST(LiveRecording, PortWhoseDeviceWentIsANoteWhenItsSettingsCannotBeRestored)
{
    // The other end of the pseudo-terminal closes, as an adapter pulled out:
    // the port hangs up, which ends its input, and its settings can no longer
    // be given back (EIO). Every row was kept: the status stays 0.
    Workspace ws;
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    LiveRun run = startLive(ws, {}, false, slave, newSessionWithoutTerminal);
    termios during{};
    ASSERT_TRUE(eventually([&] { return tcgetattr(slave, &during) == 0 && (during.c_lflag & ICANON) == 0; }));
    close(slave);
    run.input = master;
    feed(run, testStream(700));
    ASSERT_TRUE(eventually([&] { return lineCount(ws.rawFile(2)) == 200; }));
    endInput(run);
    const RunResult result = finish(run);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.errors, "sensor-pipeline: cannot restore the settings of standard input: Input/output error\n");
    expectRunOutput(ws, testFrames(700));
}

}  // namespace
