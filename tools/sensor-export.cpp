// sensor-export: writes a recording's raw data files as one BDF+ file that
// EDF+/BDF+ readers open: eight signals ch1 ... ch8 at the pipeline's
// sampling rate, the start date and time to the millisecond, and an
// annotation at every gap in the clock and at the end of the data.
//
//   sensor-export [--scale FACTOR --unit UNIT] OUTPUT.bdf [RAW_DATA_DIR]
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "bdfWriter.hpp"
#include "physicalScale.hpp"
#include "rawRowReader.hpp"
#include "recordingClock.hpp"
#include "settings.hpp"
#include "version.hpp"

namespace {

constexpr char usage[] =
    "usage: sensor-export [--scale FACTOR --unit UNIT] [--start TIME] [--subject CODE] [--recording TEXT]\n"
    "                     OUTPUT.bdf [RAW_DATA_DIR]\n";

constexpr char help[] =
    "Writes the raw data files RawData1.csv, RawData2.csv, ... of RAW_DATA_DIR\n"
    "(default ../RawDataFiles) as one BDF+ file: eight signals ch1 ... ch8, data\n"
    "records of one second, the start time of the first row, and annotations\n"
    "\"gap of N ms\" where the clock jumps by more than a second and \"end of data\"\n"
    "where the zeros that complete the last record begin.\n"
    "\n"
    "  --scale FACTOR --unit UNIT   one count is FACTOR UNITs (UNIT: at most 8\n"
    "                               characters); by default the physical values\n"
    "                               are the counts, unit \"count\". An SI unit\n"
    "                               (uV, mV, V, ...) may be written with another\n"
    "                               prefix where that keeps more digits\n"
    "  --start YYYY-MM-DDTHH:MM:SS[.mmm]\n"
    "                               the local time of the first row, instead of\n"
    "                               the one its timestamp and RawData1.csv's\n"
    "                               modification time give\n"
    "  --subject CODE               the EDF+ patient code\n"
    "  --recording TEXT             the EDF+ recording's additional text\n"
    "  --help                       this text\n"
    "  --version                    the version\n"
    "\n"
    "See sensor-export(1).\n";

// A clock step above this many milliseconds between two rows is a gap.
constexpr int64_t gapThresholdMs = 1000;

struct Arguments {
    std::string output;
    std::string directory = "../RawDataFiles";
    PhysicalScale physical;   // --scale and --unit
    bool startGiven = false;  // --start: the start of the first row, local time
    StartTime start;
    int64_t startMs = 0;
    BdfSettings settings;
};

// The number of `count` digits at `text`, false when they are not all digits.
bool digitsAt(const std::string& text, size_t at, size_t count, int& value)
{
    if (at + count > text.size()) {
        return false;
    }
    const char* begin = text.data() + at;
    const auto [end, ec] = std::from_chars(begin, begin + count, value);
    return ec == std::errc{} && end == begin + count &&
           std::all_of(begin, begin + count, [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYY-MM-DDTHH:MM:SS[.mmm]" in local time; false when it is not one, or
// not a date EDF+ holds (1985 to 2084).
bool parseStart(const std::string& text, StartTime& start, int64_t& ms)
{
    StartTime t;
    const bool shape = (text.size() == 19 || (text.size() == 23 && text[19] == '.')) && text[4] == '-' &&
                       text[7] == '-' && text[10] == 'T' && text[13] == ':' && text[16] == ':';
    if (!shape || !digitsAt(text, 0, 4, t.year) || !digitsAt(text, 5, 2, t.month) || !digitsAt(text, 8, 2, t.day) ||
        !digitsAt(text, 11, 2, t.hour) || !digitsAt(text, 14, 2, t.minute) || !digitsAt(text, 17, 2, t.second) ||
        (text.size() == 23 && !digitsAt(text, 20, 3, t.millisecond))) {
        return false;
    }
    tm local{};
    local.tm_year = t.year - 1900;
    local.tm_mon = t.month - 1;
    local.tm_mday = t.day;
    local.tm_hour = t.hour;
    local.tm_min = t.minute;
    local.tm_sec = t.second;
    local.tm_isdst = -1;
    const time_t seconds = mktime(&local);
    // mktime normalises what is out of range: a date it changed is no date.
    if (seconds == static_cast<time_t>(-1) || local.tm_year != t.year - 1900 || local.tm_mon != t.month - 1 ||
        local.tm_mday != t.day || local.tm_hour != t.hour || local.tm_min != t.minute || t.year < 1985 ||
        t.year > 2084) {
        return false;
    }
    start = t;
    ms = static_cast<int64_t>(seconds) * 1000 + t.millisecond;
    return true;
}

// A header text: 1 to 40 printable ASCII characters, each space written as
// '_', as EDF+ writes a space within a subfield. False otherwise.
bool headerText(const std::string& text, std::string& field)
{
    if (text.empty() || text.size() > 40) {
        return false;
    }
    field = text;
    for (char& c : field) {
        if (c < 0x20 || c > 0x7E) {
            return false;
        }
        c = c == ' ' ? '_' : c;
    }
    return true;
}

void failure(const char* action, const std::string& what, int err)
{
    std::fprintf(stderr, "sensor-export: cannot %s %s: %s\n", action, what.c_str(), rawRowErrorText(err).c_str());
}

// Takes the option `arg` and its value; 0 when it is good, 2 after the
// message, -1 when `arg` is no option that takes a value.
int valueOption(const std::string& arg, const char* value, Arguments& args)
{
    if (arg == "--scale" || arg == "--unit") {
        std::string problem;
        if (!(arg == "--scale" ? takeScale(value, args.physical, problem) : takeUnit(value, args.physical, problem))) {
            std::fprintf(stderr, "sensor-export: %s\n", problem.c_str());
            return 2;
        }
    } else if (arg == "--start") {
        args.startGiven = parseStart(value, args.start, args.startMs);
        if (!args.startGiven) {
            std::fprintf(stderr, "sensor-export: --start needs YYYY-MM-DDTHH:MM:SS[.mmm] (1985 to 2084), not %s\n",
                         value);
            return 2;
        }
    } else if (arg == "--subject" || arg == "--recording") {
        if (!headerText(value, arg == "--subject" ? args.settings.subject : args.settings.recording)) {
            std::fprintf(stderr, "sensor-export: %s needs 1 to 40 printable ASCII characters, not %s\n", arg.c_str(),
                         value);
            return 2;
        }
    } else {
        return -1;
    }
    return 0;
}

// 0 when the arguments are good, 1 after --help or --version, 2 after a
// usage error.
int parseArguments(int argc, char** argv, Arguments& args)
{
    int positional = 0;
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
        const int taken = i + 1 < argc ? valueOption(arg, argv[i + 1], args) : -1;
        if (taken == 2) {
            return 2;
        }
        if (taken == 0) {
            ++i;
        } else if ((!arg.empty() && arg[0] == '-' && arg != "-") || positional == 2) {
            std::fputs(usage, stderr);
            return 2;
        } else {
            (positional == 0 ? args.output : args.directory) = arg;
            ++positional;
        }
    }
    if (positional == 0 || !scaleComplete(args.physical)) {
        std::fputs(usage, stderr);
        return 2;
    }
    // The header holds the physical range in fields of 8 characters.
    std::string refusal;
    if (!scaleWritable(args.physical, args.settings.range, refusal)) {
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

// What one writing of the recording found beyond its rows: the warnings,
// told once the file is written, and the clock of RawData1.csv's last row.
struct ExportPass {
    std::vector<std::string> warnings;
    int64_t startMs = 0;         // the full clock of the first row
    int64_t firstFileEndMs = 0;  // and of the last row of RawData1.csv
};

void warnShortFile(ExportPass& pass, const RawRowReader& reader, int file, long rows)
{
    if (rows < nRow) {
        pass.warnings.push_back(rawDataPath(reader.directory, file) + " holds " + std::to_string(rows) +
                                " rows but is not the last file (two runs in one workspace?)");
    }
}

// Streams every row into the open writer; 0 when all were written, else 1
// after the message.
int exportRows(RawRowReader& reader, BdfWriter& writer, const ExportRow& first, ExportPass& pass)
{
    ExportRow row = first;
    int32_t previous = first.stamp;
    int64_t clockMs = pass.startMs;
    long long sample = 0;
    int file = reader.fileNumber;
    long rowsInFile = 0;
    for (;;) {
        if (reader.fileNumber != file) {
            warnShortFile(pass, reader, file, rowsInFile);
            file = reader.fileNumber;
            rowsInFile = 0;
        }
        ++rowsInFile;
        int err = appendSamples(writer, row.samples);
        const int64_t step = clockStep(previous, row.stamp);
        clockMs += step;
        if (file == 1) {
            pass.firstFileEndMs = clockMs;
        }
        if (err == 0 && step > gapThresholdMs) {
            err = annotate(writer, sample, "gap of " + std::to_string(step) + " ms", step);
        } else if (err == 0 && step < -gapThresholdMs) {
            // The clock went back: the rows after it may be another run's.
            err = annotate(writer, sample, "clock set back by " + std::to_string(-step) + " ms");
            pass.warnings.push_back(reader.fileName + " line " + std::to_string(reader.lineNumber) +
                                    ": the clock was set back by " + std::to_string(-step) + " ms");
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
            pass.warnings.push_back(reader.fileName + " line " + std::to_string(reader.lineNumber) +
                                    " has no newline (a recording cut short): left out");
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

// The raw data files after the last one exported, beyond a hole in the
// numbering: they belong to no export.
void warnFilesAfterAHole(const std::string& directory, int lastExported, ExportPass& pass)
{
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        return;
    }
    int lowest = 0;
    long count = 0;
    for (const dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        const int number = rawDataFileNumber(entry->d_name);
        if (number > lastExported + 1) {
            ++count;
            lowest = lowest == 0 || number < lowest ? number : lowest;
        }
    }
    closedir(dir);
    if (count > 0) {
        const std::string first = "RawData" + std::to_string(lowest) + ".csv";
        const std::string missing = "RawData" + std::to_string(lastExported + 1) + ".csv";
        pass.warnings.push_back(count == 1 ? first + " follows a missing " + missing + " and is not exported"
                                           : first + " and " + std::to_string(count - 1) + " more follow a missing " +
                                                 missing + " and are not exported");
    }
}

// Writes the whole recording once, with `settings`. 0 when it was written,
// 1 after a message, or EOVERFLOW when a record needs more annotation
// signals than the settings give (`needed` tells how many).
int writeRecording(const Arguments& args, const BdfSettings& settings, ExportPass& pass, int& needed)
{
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
    StartTime start = args.start;
    pass.startMs = args.startGiven ? args.startMs : nearestFullTime(first.stamp, modifiedMs(firstFile));
    if (result != RowResult::row) {
        if (result == RowResult::malformed) {
            reportMalformed(reader);
        } else if (result == RowResult::failed) {
            failure("read", reader.failedFile, err);
        } else {
            std::fprintf(stderr, "sensor-export: no rows to export in %s\n", args.directory.c_str());
        }
    } else if (!args.startGiven && !localStartTime(pass.startMs, start)) {
        failure("convert the start time of", firstFile, EOVERFLOW);
    } else {
        BdfWriter writer;
        std::string what;
        err = openBdf(writer, args.output, settings, start, what);
        if (err == 0) {
            if (exportRows(reader, writer, first, pass) != 0) {
                abandonBdf(writer);
                err = -1;  // already reported
            } else {
                err = finishBdf(writer, what);
            }
        }
        if (err == EOVERFLOW) {
            needed = std::min(writer.mostInARecord, maxAnnotationSignals);
            closeRawRows(reader);
            return EOVERFLOW;
        }
        if (err > 0) {
            failure(what.c_str(), args.output, err);
        }
        status = err == 0 ? 0 : 1;
        if (status == 0) {
            warnFilesAfterAHole(args.directory, reader.fileNumber, pass);
        }
    }
    closeRawRows(reader);
    return status;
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
    BdfSettings settings = args.settings;
    ExportPass pass;
    int needed = 0;
    int status = writeRecording(args, settings, pass, needed);
    if (status == EOVERFLOW) {
        // Gaps come too often for the annotation signals: once more, with
        // as many as the busiest record needs.
        settings.annotationSignals = needed;
        pass = ExportPass{};
        status = writeRecording(args, settings, pass, needed);
    }
    if (status == 0 && !args.startGiven) {
        const int64_t modified = modifiedMs(rawDataPath(args.directory, 1));
        if (std::llabs(modified - pass.firstFileEndMs) > 24LL * 3600 * 1000) {
            pass.warnings.push_back("the modification time of " + rawDataPath(args.directory, 1) +
                                    " is more than a day away from the time of its rows: the start date may be "
                                    "off by a multiple of 49.7 days; give it with --start");
        }
    }
    // The warnings are about the file written; a failed export has none.
    for (const std::string& w : status == 0 ? pass.warnings : std::vector<std::string>{}) {
        std::fprintf(stderr, "sensor-export: warning: %s\n", w.c_str());
    }
    return status == EOVERFLOW ? 1 : status;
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
