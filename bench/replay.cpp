// replay: the end-to-end benchmark. Generates a recorded stream once with
// sensor-stream, replays it through sensor-pipeline several times, each in a
// fresh workspace, checks each run's workspace with sensor-check, exports its
// raw data files with sensor-export (where it is built), and prints the
// median of each measure.
//
//   replay [--runs R] [--dir D] [BIG_FRAMES]
//
// The base size is 1,000,000 frames with a sync marker every 1,000. With
// BIG_FRAMES (say 20000000) it replays that size too and prints how the cost
// per frame grew.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Holds the figures of one run, or in replay() the medians of several. replay() fills it by
// position, so the order of the fields must match the list there. The two export fields stay 0
// when SENSOR_EXPORT_BIN is not defined.
struct Measure {
    double wall = 0;          // seconds
    double cpu = 0;           // user + system seconds
    double peakMb = 0;        // maximum resident set, MB
    double lag = 0;           // seconds from the last finished raw data file to the last result line
    double exportWall = 0;    // seconds sensor-export takes for the raw data files of the run
    double exportPeakMb = 0;  // its maximum resident set, MB
    double checkWall = 0;     // seconds sensor-check takes for the workspace of the run
    double checkPeakMb = 0;   // its maximum resident set, MB
};

// Runs `program` with `args` in `dir`, its output thrown away; the wall
// time in seconds and the peak memory in MB go to `wall` and `peakMb`.
void timeProgram(const char* program, const std::vector<std::string>& args, const fs::path& dir, double& wall,
                 double& peakMb)
{
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        // Two slots more than the arguments: the program's name in front and the null pointer that
        // execv needs at the end.
        std::vector<char*> argv(args.size() + 2, nullptr);
        argv[0] = const_cast<char*>(program);
        std::transform(args.begin(), args.end(), argv.begin() + 1,
                       [](const std::string& a) { return const_cast<char*>(a.c_str()); });
        const int null = open("/dev/null", O_WRONLY);
        // Only standard output is discarded, so the program's error messages still reach the
        // terminal.
        if (chdir(dir.c_str()) != 0 || null < 0 || dup2(null, STDOUT_FILENO) < 0) {
            _exit(127);
        }
        execv(program, argv.data());
        // Reached only when execv fails. _exit skips the flushing of stdio buffers copied from the
        // parent, which would print their text twice.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 reports the usage of this one child. RUSAGE_CHILDREN would give the largest peak among
    // all the children waited for so far, mixing the programs.
    wait4(child, &status, 0, &usage);
    wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        // The status printed is the raw wait status, so an exit code of 127 shows as 32512 (127 *
        // 256).
        std::fprintf(stderr, "replay: %s failed (status %d)\n", program, status);
        std::exit(1);
    }
    // Linux gives ru_maxrss in units of 1,024 bytes.
    peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

// Sorts its own copy, so the caller's order is kept. For 5, 1, 3 the result is 3, and for 4, 1, 3,
// 2 it is (2 + 3) / 2 = 2.5. The list must not be empty, which main ensures by running at least
// once.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double modified(const fs::path& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return 0;
    }
    return static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) * 1e-9;
}

void run(const std::string& command)
{
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "replay: failed: %s\n", command.c_str());
        std::exit(1);
    }
}

Measure replayOnce(const fs::path& stream, const fs::path& scratch, long frames)
{
    fs::remove_all(scratch);
    // The pipeline runs in work and writes its raw data to ../RawDataFiles, so both directories
    // must exist side by side before it starts.
    fs::create_directories(scratch / "work");
    fs::create_directories(scratch / "RawDataFiles");
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int in = open(stream.c_str(), O_RDONLY);
        // The stream is opened before the change of directory, so a relative path is still
        // resolved from where replay was started.
        if (in < 0 || dup2(in, 0) < 0 || chdir((scratch / "work").c_str()) != 0) {
            _exit(127);
        }
        execl(SENSOR_PIPELINE_BIN, "sensor-pipeline", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "replay: sensor-pipeline failed (status %d)\n", status);
        std::exit(1);
    }
    Measure m;
    m.wall = std::chrono::duration<double>(end - start).count();
    // Seconds and microseconds are summed apart and then joined: 1.7 s user and 0.6 s system give
    // 1 + 1.3 = 2.3 s.
    m.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    m.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    // A finished file holds 500 rows, so 1,000,000 frames end with RawData2000.csv. The division
    // drops an unfinished file: 1,000,700 frames give 2001.
    const fs::path lastRaw = scratch / "RawDataFiles" / ("RawData" + std::to_string(frames / 500) + ".csv");
    const double lastResult =
        std::max(modified(scratch / "work" / "powerData.csv"), modified(scratch / "work" / "averageData.csv"));
    m.lag = lastResult - modified(lastRaw);
    // The check and the export start after the replay's end time was taken, so they do not count
    // in its wall time. Both need the run's files, so they come before the scratch directory is
    // removed.
    timeProgram(SENSOR_CHECK_BIN, {}, scratch / "work", m.checkWall, m.checkPeakMb);
#ifdef SENSOR_EXPORT_BIN
    timeProgram(SENSOR_EXPORT_BIN, {(scratch / "recording.bdf").string(), (scratch / "RawDataFiles").string()}, scratch,
                m.exportWall, m.exportPeakMb);
#endif
    fs::remove_all(scratch);
    return m;
}

Measure replay(const fs::path& dir, long frames, int runs)
{
    const fs::path stream = dir / ("stream-" + std::to_string(frames) + ".bin");
    if (!fs::exists(stream)) {
        run(std::string(SENSOR_STREAM_BIN) + " " + std::to_string(frames) + " --marker-every 1000 > '" +
            stream.string() + "'");
    }
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> peak;
    std::vector<double> lag;
    std::vector<double> exported;
    std::vector<double> exportPeak;
    std::vector<double> checked;
    std::vector<double> checkPeak;
    for (int i = 0; i < runs; ++i) {
        const Measure m = replayOnce(stream, dir / "run", frames);
        wall.push_back(m.wall);
        cpu.push_back(m.cpu);
        peak.push_back(m.peakMb);
        lag.push_back(m.lag);
        exported.push_back(m.exportWall);
        exportPeak.push_back(m.exportPeakMb);
        checked.push_back(m.checkWall);
        checkPeak.push_back(m.checkPeakMb);
    }
    // Each median is taken on its own, so the figures of one result may come from different runs.
    const Measure m{median(wall),     median(cpu),        median(peak),    median(lag),
                    median(exported), median(exportPeak), median(checked), median(checkPeak)};
    const double mb = static_cast<double>(fs::file_size(stream)) / 1e6;
    std::printf(
        "%10ld frames, median of %d runs: %.3f s wall, %.2f M frames/s, %.0f MB/s in, "
        "%.3f s CPU, %.1f MB peak, last result %.1f ms after the last raw data file\n",
        frames, runs, m.wall, static_cast<double>(frames) / m.wall / 1e6, mb / m.wall, m.cpu, m.peakMb, m.lag * 1e3);
    std::printf("%10s sensor-check of its workspace: %.3f s, %.2f times the replay, %.1f MB peak\n", "", m.checkWall,
                m.checkWall / m.wall, m.checkPeakMb);
#ifdef SENSOR_EXPORT_BIN
    std::printf("%10s sensor-export of its %ld raw data files: %.3f s, %.2f times the replay, %.1f MB peak\n", "",
                frames / 500, m.exportWall, m.exportWall / m.wall, m.exportPeakMb);
#else
    std::printf("%10s sensor-export is not built (EDFlib is missing): no export measured\n", "");
#endif
    std::fflush(stdout);
    // The stream goes as soon as its size is done, so the small and the big one never take up disk
    // space together.
    fs::remove(stream);
    return m;
}

// The whole text must be a number: "12x" stops early, while an empty text or one too large for a
// long gives an error code. Each of these ends the program with status 2. A leading minus is
// accepted.
long wholeNumber(const std::string& text)
{
    long value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size()) {
        std::fprintf(stderr, "replay: not a whole number: %s\n", text.c_str());
        std::exit(2);
    }
    return value;
}

}  // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    long big = 0;
    fs::path dir = fs::temp_directory_path();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--runs" && i + 1 < argc) {
            // Values below 1 become 1, since median needs at least one run. An option given last
            // without its value falls through to the usage message.
            runs = std::max(1, static_cast<int>(wholeNumber(argv[++i])));
        } else if (arg == "--dir" && i + 1 < argc) {
            dir = argv[++i];
        } else if (!arg.empty() && arg[0] != '-') {
            big = wholeNumber(arg);
        } else {
            std::fprintf(stderr, "usage: replay [--runs R] [--dir D] [BIG_FRAMES]\n");
            return 2;
        }
    }
    // A subdirectory named after the process keeps simultaneous runs apart, and the final
    // remove_all leaves everything else in the chosen directory alone.
    dir /= "pipeline-replay-" + std::to_string(getpid());
    fs::create_directories(dir);
    constexpr long base = 1000000;
    const Measure small = replay(dir, base, runs);
    if (big > base) {
        // The big size gets half the runs, at least one: the default 5 becomes 2, whose median is
        // their mean.
        const Measure large = replay(dir, big, std::max(1, runs / 2));
        // For 20,000,000 frames the proportional growth is 20 times. A replay that takes 19 times
        // as long prints 0.950, and a value above 1 means that the cost per frame rose.
        std::printf("growth: %ld frames took %.2f times as long as %ld (%.3f of the proportional %.0f times)\n", big,
                    large.wall / small.wall, base, (large.wall / small.wall) / (static_cast<double>(big) / base),
                    static_cast<double>(big) / base);
    }
    fs::remove_all(dir);
    return 0;
}
