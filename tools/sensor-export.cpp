// sensor-export: writes a recording's raw data files as one BDF+ file that
// EDF+/BDF+ readers open: eight signals ch1 ... ch8 at the pipeline's
// sampling rate, the start date and time to the millisecond, and an
// annotation at every gap in the clock and at the end of the data.
//
//   sensor-export [--scale FACTOR --unit UNIT] OUTPUT.bdf [RAW_DATA_DIR]
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "bdfWriter.hpp"
#include "rawRowReader.hpp"
#include "recordingClock.hpp"
#include "settings.hpp"
#include "version.hpp"

namespace {

constexpr char usage[] = "usage: sensor-export [--scale FACTOR --unit UNIT] OUTPUT.bdf [RAW_DATA_DIR]\n";

constexpr char help[] =
    "Writes the raw data files RawData1.csv, RawData2.csv, ... of RAW_DATA_DIR\n"
    "(default ../RawDataFiles) as one BDF+ file: eight signals ch1 ... ch8, data\n"
    "records of one second, the start time of the first row, and annotations\n"
    "\"gap of N ms\" where the clock jumps by more than a second and \"end of data\"\n"
    "where the zeros that complete the last record begin.\n"
    "\n"
    "  --scale FACTOR --unit UNIT   one count is FACTOR UNITs (UNIT: at most 8\n"
    "                               characters); by default the physical values\n"
    "                               are the counts, unit \"count\"\n"
    "  --help                       this text\n"
    "  --version                    the version\n"
    "\n"
    "See sensor-export(1).\n";

// A clock step above this many milliseconds between two rows is a gap.
constexpr int64_t gapThresholdMs = 1000;

struct Arguments {
    std::string output;
    std::string directory = "../RawDataFiles";
    double scale = 1.0;          // physical units per count
    std::string unit = "count";  // at most 8 characters
    BdfSettings settings;
};

void failure(const char* action, const std::string& what, int err)
{
    std::fprintf(stderr, "sensor-export: cannot %s %s: %s\n", action, what.c_str(), rawRowErrorText(err).c_str());
}

bool positiveNumber(const char* text, double& value)
{
    const char* end = text + std::strlen(text);
    const auto [stop, ec] = std::from_chars(text, end, value);
    return ec == std::errc{} && stop == end && std::isfinite(value) && value > 0;
}

// 0 when the arguments are good, 1 after --help or --version, 2 after a
// usage error.
int parseArguments(int argc, char** argv, Arguments& args)
{
    int positional = 0;
    bool scaled = false;
    bool unitGiven = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            std::fputs(help, stdout);
            return 1;
        }
        if (arg == "--version") {
            std::printf("sensor-export %s\n", pipelineVersion);
            return 1;
        }
        if (arg == "--scale" && i + 1 < argc) {
            scaled = positiveNumber(argv[++i], args.scale);
            if (!scaled) {
                std::fprintf(stderr, "sensor-export: --scale needs a positive number, not %s\n", argv[i]);
                return 2;
            }
        } else if (arg == "--unit" && i + 1 < argc) {
            args.unit = argv[++i];
            unitGiven = true;
            bool printable = !args.unit.empty() && args.unit.size() <= 8;
            for (const char c : args.unit) {
                printable = printable && c >= 0x21 && c <= 0x7E;
            }
            if (!printable) {
                std::fprintf(stderr, "sensor-export: --unit needs 1 to 8 printable ASCII characters, not %s\n",
                             argv[i]);
                return 2;
            }
        } else if ((!arg.empty() && arg[0] == '-' && arg != "-") || positional == 2) {
            std::fputs(usage, stderr);
            return 2;
        } else {
            (positional == 0 ? args.output : args.directory) = arg;
            ++positional;
        }
    }
    if (positional == 0 || scaled != unitGiven) {
        std::fputs(usage, stderr);
        return 2;
    }
    // The header holds the physical range in fields of 8 characters.
    std::string refusal;
    if (!choosePhysicalRange(args.scale, args.unit, args.settings.range, refusal)) {
        std::fprintf(stderr, "sensor-export: %s\n", refusal.c_str());
        return 2;
    }
    return 0;
}

void reportMalformed(const RawRowReader& reader)
{
    std::fprintf(stderr, "sensor-export: %s line %ld: not a timestamp and eight 24-bit integers\n",
                 reader.fileName.c_str(), reader.lineNumber);
}

int64_t modifiedMs(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return 0;
    }
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Streams every row into the open writer; 0 when all were written, else 1
// after the message.
int exportRows(RawRowReader& reader, BdfWriter& writer, const ExportRow& first)
{
    ExportRow row = first;
    int32_t previous = first.stamp;
    long long sample = 0;
    for (;;) {
        int err = appendSamples(writer, row.samples);
        const int64_t step = clockStep(previous, row.stamp);
        if (err == 0 && step > gapThresholdMs) {
            const std::string text = "gap of " + std::to_string(step) + " ms";
            err = annotate(writer, sample, text.c_str());
        }
        if (err != 0) {
            failure("write", writer.output, err);
            return 1;
        }
        previous = row.stamp;
        ++sample;
        const RowResult next = readRawRow(reader, row, err);
        if (next == RowResult::row) {
            continue;
        }
        if (next == RowResult::end) {
            return 0;
        }
        if (next == RowResult::unterminated) {
            std::fprintf(stderr,
                         "sensor-export: warning: %s line %ld has no newline (a recording cut short): left out\n",
                         reader.fileName.c_str(), reader.lineNumber);
            return 0;
        }
        if (next == RowResult::malformed) {
            reportMalformed(reader);
            return 1;
        }
        failure("read", reader.failedFile, err);
        return 1;
    }
}

// The raw data file that `output` names, whatever its spelling, or 0: an
// export must never write over what it reads.
int outputIsInput(const Arguments& args)
{
    struct stat out {};
    if (stat(args.output.c_str(), &out) != 0) {
        return 0;
    }
    for (int n = 1;; ++n) {
        struct stat in {};
        if (stat(rawDataPath(args.directory, n).c_str(), &in) != 0) {
            return 0;
        }
        if (in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
            return n;
        }
    }
}

int exportRecording(const Arguments& args)
{
    if (const int input = outputIsInput(args); input != 0) {
        std::fprintf(stderr, "sensor-export: cannot write %s: it is %s, one of the raw data files to export\n",
                     args.output.c_str(), rawDataPath(args.directory, input).c_str());
        return 1;
    }
    RawRowReader reader;
    const std::string firstFile = rawDataPath(args.directory, 1);
    int err = openRawRows(reader, args.directory);
    if (err != 0) {
        failure("read", reader.failedFile, err);
        closeRawRows(reader);
        return 1;
    }
    ExportRow first;
    const RowResult result = readRawRow(reader, first, err);
    int status = 1;
    if (result == RowResult::row) {
        StartTime start;
        const int64_t startMs = nearestFullTime(first.stamp, modifiedMs(firstFile));
        if (!localStartTime(startMs, start)) {
            failure("convert the start time of", firstFile, EOVERFLOW);
        } else {
            BdfWriter writer;
            std::string what;
            err = openBdf(writer, args.output, args.settings, start, what);
            if (err == 0) {
                if (exportRows(reader, writer, first) != 0) {
                    abandonBdf(writer);
                    err = -1;  // already reported
                } else {
                    err = finishBdf(writer, what);
                }
            }
            if (err == EOVERFLOW) {
                std::fprintf(stderr,
                             "sensor-export: cannot write %s: %lld annotations, more than the %d a second of signal "
                             "the file holds\n",
                             args.output.c_str(), writer.annotations, annotationSignals);
            } else if (err > 0) {
                failure(what.c_str(), args.output, err);
            }
            status = err == 0 ? 0 : 1;
        }
    } else if (result == RowResult::malformed) {
        reportMalformed(reader);
    } else if (result == RowResult::failed) {
        failure("read", reader.failedFile, err);
    } else {
        std::fprintf(stderr, "sensor-export: no rows to export in %s\n", args.directory.c_str());
    }
    closeRawRows(reader);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    const int parsed = parseArguments(argc, argv, args);
    if (parsed != 0) {
        return parsed == 1 ? 0 : 2;
    }
    // The rate of the pipeline's rows; EDF needs whole samples per record.
    args.settings.sampleRate = static_cast<int>(freqEch);
    if (static_cast<double>(args.settings.sampleRate) != freqEch || args.settings.sampleRate <= 0) {
        std::fprintf(stderr, "sensor-export: the sampling rate %g is not a whole number of samples a second\n",
                     freqEch);
        return 1;
    }
    tzset();
    return exportRecording(args);
}
