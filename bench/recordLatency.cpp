// recordLatency: the live latency of a row, from the port to its raw data
// file, with sensor-pipeline reading the port itself and with sensor-record
// in front of it, side by side. The port is a pseudo-terminal in raw mode,
// as a board's serial port is read; frames are written into it one at a
// time at the sensor's rate, and each is timed until the write of its row
// reaches the raw data directory (inotify). The hand-made way that the
// recorder replaces, `tee -p recording.bin < PORT | sensor-pipeline`, is
// timed beside them. Rounds rotate the three ways, so that the machine's
// drift falls on each.
//
//   recordLatency [--rounds R] [--frames N]
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "reference.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The sensor's pace: one frame every 4 ms.
constexpr auto framePeriod = std::chrono::microseconds(4000);

struct Run {
    pid_t pid = -1;
    pid_t tee = -1;   // tee in front of the pipeline, in the hand-made way
    int master = -1;  // the port's other end, where the board writes
    int watch = -1;   // inotify on the raw data directory
    int output = -1;  // the recorder's standard output, when it runs
};

// Starts `argv` in `workDir` with `terminal` (the port's terminal end, or a
// pipe) on standard input and standard output into `output` (or /dev/null).
pid_t startOn(const std::vector<std::string>& argv, const fs::path& workDir, int terminal, int output)
{
    std::vector<char*> args(argv.size() + 1, nullptr);
    std::transform(argv.begin(), argv.end(), args.begin(),
                   [](const std::string& a) { return const_cast<char*>(a.c_str()); });
    const pid_t pid = fork();
    if (pid == 0) {
        // A session of its own: the port is not its controlling terminal.
        setsid();
        const int null = open("/dev/null", O_RDWR);
        if (chdir(workDir.c_str()) != 0 || dup2(terminal, STDIN_FILENO) < 0 ||
            dup2(output >= 0 ? output : null, STDOUT_FILENO) < 0 || dup2(null, STDERR_FILENO) < 0) {
            _exit(127);
        }
        execv(args[0], args.data());
        _exit(127);
    }
    return pid;
}

bool openPort(int& master, int& terminal)
{
    if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) {
        std::perror("recordLatency: openpty");
        return false;
    }
    termios raw{};
    tcgetattr(terminal, &raw);
    cfmakeraw(&raw);
    tcsetattr(terminal, TCSANOW, &raw);
    return true;
}

int watchDirectory(const fs::path& dir)
{
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || inotify_add_watch(watch, dir.c_str(), IN_MODIFY) < 0) {
        std::perror("recordLatency: inotify");
        return -1;
    }
    return watch;
}

// The first line the recorder writes: its session's folder.
std::string firstLine(int fd)
{
    std::string line;
    char c = 0;
    while (read(fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

bool startPipeline(const fs::path& root, Run& run)
{
    fs::create_directories(root / "work");
    fs::create_directories(root / "RawDataFiles");
    int terminal = -1;
    if (!openPort(run.master, terminal)) {
        return false;
    }
    run.watch = watchDirectory(root / "RawDataFiles");
    run.pid = startOn({SENSOR_PIPELINE_BIN}, root / "work", terminal, -1);
    close(terminal);
    return run.watch >= 0;
}

bool startTee(const fs::path& root, Run& run)
{
    fs::create_directories(root / "work");
    fs::create_directories(root / "RawDataFiles");
    int terminal = -1;
    int feed[2];
    if (!openPort(run.master, terminal) || pipe2(feed, O_CLOEXEC) != 0) {
        return false;
    }
    run.watch = watchDirectory(root / "RawDataFiles");
    run.tee = startOn({"/usr/bin/tee", "-p", "../recording.bin"}, root / "work", terminal, feed[1]);
    run.pid = startOn({SENSOR_PIPELINE_BIN}, root / "work", feed[0], -1);
    close(terminal);
    close(feed[0]);
    close(feed[1]);
    return run.watch >= 0;
}

bool startRecorder(const fs::path& root, Run& run)
{
    fs::create_directories(root);
    int terminal = -1;
    int out[2];
    if (!openPort(run.master, terminal) || pipe2(out, O_CLOEXEC) != 0) {
        return false;
    }
    run.pid = startOn({SENSOR_RECORD_BIN, (root / "sessions").string()}, root, terminal, out[1]);
    close(terminal);
    close(out[1]);
    run.output = out[0];
    const std::string session = firstLine(run.output);
    if (session.empty()) {
        std::fputs("recordLatency: sensor-record did not start\n", stderr);
        return false;
    }
    run.watch = watchDirectory(fs::path(session) / "RawDataFiles");
    return run.watch >= 0;
}

// Takes every event the watch holds; true when there was one.
bool drain(int watch)
{
    alignas(inotify_event) char buffer[4096];
    bool any = false;
    while (read(watch, buffer, sizeof buffer) > 0) {
        any = true;
    }
    return any;
}

// Writes `frames` frames at the sensor's pace and returns the latency of
// each in microseconds: from the write into the port to the write of its
// row into the raw data directory.
std::vector<double> timeRows(const Run& run, int frames)
{
    std::vector<double> latencies;
    auto next = Clock::now();
    for (int i = 0; i < frames; ++i) {
        std::this_thread::sleep_until(next);
        next += framePeriod;
        drain(run.watch);
        const std::string frame = testing_support::encodeFrame(testing_support::testSamples(i));
        const auto start = Clock::now();
        if (write(run.master, frame.data(), frame.size()) != static_cast<ssize_t>(frame.size())) {
            std::perror("recordLatency: write");
            break;
        }
        pollfd watched{run.watch, POLLIN, 0};
        if (poll(&watched, 1, 2000) != 1) {
            std::fputs("recordLatency: a row did not come\n", stderr);
            break;
        }
        const auto end = Clock::now();
        latencies.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    }
    return latencies;
}

void stop(Run& run)
{
    if (run.tee > 0) {
        kill(run.tee, SIGTERM);
        waitpid(run.tee, nullptr, 0);
    }
    kill(run.pid, SIGINT);
    if (run.output >= 0) {
        // The recorder's closing line, once its check and export are done.
        char buffer[4096];
        while (read(run.output, buffer, sizeof buffer) > 0) {
        }
        close(run.output);
    }
    waitpid(run.pid, nullptr, 0);
    close(run.master);
    close(run.watch);
}

// The CPU time `pid` has used so far, in nanoseconds (the scheduler's own
// count, not the clock ticks of /proc/PID/stat); 0 when it cannot be read.
double cpuNanoseconds(pid_t pid)
{
    FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/schedstat").c_str(), "r");
    char text[64] = {};
    if (f != nullptr) {
        if (std::fgets(text, sizeof text, f) == nullptr) {
            text[0] = '\0';
        }
        std::fclose(f);
    }
    return static_cast<double>(std::strtoull(text, nullptr, 10));
}

double percentile(std::vector<double> values, double p)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    return values[static_cast<size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv)
{
    int rounds = 3;
    int frames = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const long value = std::strtol(argv[i + 1], nullptr, 10);
        if (value < 1 || value > 1000000) {
            std::fprintf(stderr, "recordLatency: %s needs 1 to 1000000, not %s\n", argv[i], argv[i + 1]);
            return 2;
        }
        if (std::strcmp(argv[i], "--rounds") == 0) {
            rounds = static_cast<int>(value);
        } else if (std::strcmp(argv[i], "--frames") == 0) {
            frames = static_cast<int>(value);
        }
    }
    std::signal(SIGPIPE, SIG_IGN);
    char pattern[] = "/tmp/recordLatency-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        std::perror("recordLatency: mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    // The three ways, in the order of the table.
    const char* const names[] = {"sensor-pipeline", "tee -p + sensor-pipeline", "sensor-record + pipeline"};
    bool (*const starts[])(const fs::path&, Run&) = {startPipeline, startTee, startRecorder};
    std::vector<double> latencies[3];
    double frontCpu[3] = {};  // the CPU of the process in front of the pipeline, per row (us)
    for (int r = 0; r < rounds; ++r) {
        for (int k = 0; k < 3; ++k) {
            const int way = (r + k) % 3;
            Run run;
            const fs::path root = dir / ("round" + std::to_string(r) + "-" + std::to_string(way));
            if (!starts[way](root, run)) {
                return 1;
            }
            // The first rows wait for the files to open; they are not timed.
            timeRows(run, 10);
            const pid_t front = way == 1 ? run.tee : run.pid;
            const double cpuBefore = cpuNanoseconds(front);
            const std::vector<double> got = timeRows(run, frames);
            frontCpu[way] += (cpuNanoseconds(front) - cpuBefore) / 1000.0 / frames / rounds;
            stop(run);
            latencies[way].insert(latencies[way].end(), got.begin(), got.end());
        }
    }
    fs::remove_all(dir);
    std::printf("live latency of a row, port to raw data file, %d rounds of %d frames at 250 per second (us)\n", rounds,
                frames);
    std::printf("%-28s %8s %8s %8s %8s %14s\n", "", "median", "p90", "p99", "max", "CPU a row");
    for (int way = 0; way < 3; ++way) {
        const std::vector<double>& values = latencies[way];
        std::printf("%-28s %8.1f %8.1f %8.1f %8.1f", names[way], percentile(values, 0.5), percentile(values, 0.9),
                    percentile(values, 0.99), percentile(values, 1.0));
        // The pipeline's own CPU is mostly its processing worker's polling.
        if (way == 0) {
            std::printf(" %14s\n", "");
        } else {
            std::printf(" %14.1f\n", frontCpu[way]);
        }
    }
    const double direct = percentile(latencies[0], 0.5);
    std::printf("the recorder adds %.1f us to the median row (%.2f times the pipeline's own); tee -p adds %.1f us\n",
                percentile(latencies[2], 0.5) - direct, percentile(latencies[2], 0.5) / direct,
                percentile(latencies[1], 0.5) - direct);
    return 0;
}
