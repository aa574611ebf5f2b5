// sensor-check: proves a workspace against its raw data files. Every
// finished raw data file's two result lines are recomputed with the
// pipeline's own computation and matched, in order, against powerData.csv
// and averageData.csv; whatever is wrong with the raw data is told too. With
// --rebuild, the result files are written anew, as a clean run on these raw
// data files would have written them.
//
//   sensor-check [--rebuild OUTDIR] [--json] [WORKDIR [RAW_DATA_DIR]]
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "blockLines.hpp"
#include "checkReport.hpp"
#include "getArray.hpp"
#include "rawRowReader.hpp"
#include "rebuiltResults.hpp"
#include "recordingClock.hpp"
#include "resultMatch.hpp"
#include "settings.hpp"
#include "version.hpp"

namespace {

constexpr char usage[] = "usage: sensor-check [--rebuild OUTDIR] [--json] [WORKDIR [RAW_DATA_DIR]]\n";

constexpr char help[] =
    "Checks the workspace WORKDIR (default .) against its raw data files in\n"
    "RAW_DATA_DIR (default WORKDIR/../RawDataFiles): the lines of powerData.csv\n"
    "and averageData.csv are recomputed from the raw data files and matched in\n"
    "order, and whatever is wrong with the raw data is told. Prints a summary and\n"
    "one line per finding; the status is 0 when nothing was found, 1 when\n"
    "something was, 2 for a usage error.\n"
    "\n"
    "  --rebuild OUTDIR  also write OUTDIR/powerData.csv and OUTDIR/averageData.csv\n"
    "                    as a clean run on these raw data files would have written\n"
    "                    them (OUTDIR is made when missing; never WORKDIR)\n"
    "  --json            print the summary and the findings as one JSON object\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "See sensor-check(1).\n";

// A clock step of more than this between two rows is a gap, or, backwards,
// the clock set back.
constexpr int64_t gapThresholdMs = 1000;

// Lines that do not parse are told one by one up to this many a file.
constexpr long toldBadLines = 3;

struct Arguments {
    std::string workDir = ".";
    std::string rawDataDir;
    std::string rebuildDir;
    bool json = false;
};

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
            std::printf("sensor-check %s\n", pipelineVersion);
            return 1;
        }
        if (arg == "--json") {
            args.json = true;
        } else if (arg == "--rebuild" && i + 1 < argc) {
            args.rebuildDir = argv[++i];
        } else if (!arg.empty() && arg[0] != '-' && positional < 2) {
            (positional++ == 0 ? args.workDir : args.rawDataDir) = arg;
        } else {
            std::fprintf(stderr, "sensor-check: %s: %s\n%s",
                         arg == "--rebuild" ? "--rebuild needs a directory" : "unexpected argument", arg.c_str(),
                         usage);
            return 2;
        }
    }
    if (args.rawDataDir.empty()) {
        args.rawDataDir = args.workDir + "/../RawDataFiles";
    }
    return 0;
}

bool sameDirectory(const std::string& a, const std::string& b)
{
    struct stat sa {};
    struct stat sb {};
    return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// The numbers N of the names RawDataN.csv in `directory`, as a table of
// which are there. Returns 0 or the error of reading the directory.
int rawDataNumbers(const std::string& directory, std::vector<bool>& present)
{
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        return errno;
    }
    errno = 0;
    for (const dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        const int number = rawDataFileNumber(entry->d_name);
        // A million files are 2,000 hours of recording: more is not a workspace.
        if (number < 1 || number > 100000000) {
            continue;
        }
        if (static_cast<size_t>(number) >= present.size()) {
            present.resize(static_cast<size_t>(number) + 1, false);
        }
        present[static_cast<size_t>(number)] = true;
    }
    const int err = errno;
    closedir(dir);
    return err;
}

std::string rawName(int number)
{
    return "RawData" + std::to_string(number) + ".csv";
}

void tellHole(CheckReport& report, int first, int last)
{
    if (first == last) {
        addFinding(report, "hole", rawName(first) + " is missing: a hole in the numbering");
    } else {
        addFinding(report, "hole", rawName(first) + " to " + rawName(last) + " are missing: a hole in the numbering");
    }
}

// What the pass over the raw data files keeps from one row to the next.
struct Pass {
    CheckReport& report;
    RawDataArray block;       // the first nRow rows of the file being read
    int64_t referenceMs = 0;  // the time of the first file, to place the clock
    bool haveClock = false;
    int32_t previousStamp = 0;
    int64_t fullMs = 0;
};

// Follows the clock to this row: gaps, a clock set back, the time span.
void followClock(Pass& pass, int32_t stamp, int file, long line)
{
    CheckReport& r = pass.report;
    if (!pass.haveClock) {
        pass.haveClock = true;
        pass.fullMs = nearestFullTime(stamp, pass.referenceMs);
        r.timed = true;
        r.startMs = pass.fullMs;
    } else {
        const int64_t step = clockStep(pass.previousStamp, stamp);
        if (step > gapThresholdMs) {
            ++r.gaps;
            if (step > r.longestGapMs) {
                r.longestGapMs = step;
                r.longestGapAt = rawName(file) + " line " + std::to_string(line);
            }
        } else if (step < -gapThresholdMs) {
            addFinding(r, "clock",
                       rawName(file) + " line " + std::to_string(line) + ": the clock was set back by " +
                           std::to_string(-step) + " ms");
        }
        pass.fullMs += step;
    }
    pass.previousStamp = stamp;
    r.endMs = pass.fullMs;
}

// Reads raw data file `number`: its rows, what is wrong with them, and its
// two lines when it is finished. False when it could not be read.
bool checkFile(Pass& pass, RawRowReader& reader, const std::string& directory, int number, bool last, BlockLines& lines,
               bool& finished)
{
    CheckReport& r = pass.report;
    finished = false;
    int err = openOneRawDataFile(reader, directory, number);
    if (err != 0) {
        addFinding(r, "unreadable", "cannot read " + rawName(number) + ": " + rawRowErrorText(err));
        return false;
    }
    long wholeLines = 0;
    long badLines = 0;
    bool badInBlock = false;
    ExportRow row;
    for (;;) {
        const RowResult result = readRawRow(reader, row, err);
        if (result == RowResult::end) {
            break;
        }
        if (result == RowResult::failed) {
            addFinding(r, "unreadable", "cannot read " + rawName(number) + ": " + rawRowErrorText(err));
            return false;
        }
        if (result == RowResult::unterminated) {
            addFinding(r, "torn",
                       last ? "the last row of " + rawName(number) + " is torn: line " +
                                  std::to_string(reader.lineNumber) + " has no newline (cut by a crash?)"
                            : rawName(number) + " line " + std::to_string(reader.lineNumber) +
                                  " has no newline: the file was cut");
            break;
        }
        if (result == RowResult::malformed) {
            if (++badLines <= toldBadLines) {
                addFinding(r, "unparsable",
                           rawName(number) + " line " + std::to_string(reader.lineNumber) +
                               " is not a timestamp and eight 24-bit samples");
            }
            badInBlock = badInBlock || wholeLines < nRow;
            ++wholeLines;
            continue;
        }
        followClock(pass, row.stamp, number, reader.lineNumber);
        if (wholeLines < nRow) {
            int64_t* slots = pass.block[wholeLines];
            slots[0] = row.stamp;
            for (int c = 0; c < 8; ++c) {
                slots[c + 1] = row.samples[c];
            }
        }
        ++wholeLines;
        ++r.rows;
    }
    if (badLines > toldBadLines) {
        addFinding(r, "unparsable",
                   rawName(number) + ": " + std::to_string(badLines - toldBadLines) + " more lines do not parse");
    }
    if (wholeLines >= nRow) {
        finished = true;
        ++r.finished;
        if (!badInBlock) {
            lines = blockLines(pass.block);
        } else {
            // Lines that the strict reader refuses still gave the pipeline
            // values: its own loader reads them as it did.
            RawDataArray loaded = getRawDataArray(rawDataPath(directory, number).c_str(), nRow, nCol);
            if (loaded == nullptr) {
                return false;
            }
            lines = blockLines(loaded);
            freeArray(loaded, nRow);
        }
        if (wholeLines > nRow) {
            addFinding(r, "long",
                       rawName(number) + " holds " + std::to_string(wholeLines) + " rows, more than " +
                           std::to_string(nRow) + ": the pipeline read only the first");
        }
    } else if (!last) {
        addFinding(r, "short",
                   rawName(number) + ": " + std::to_string(wholeLines) + " rows, short of " + std::to_string(nRow) +
                       ", and it is not the last file");
    }
    return true;
}

int64_t modifiedMs(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return 0;
    }
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
}

// Makes OUTDIR and starts the two rebuilt files in it. 0, or the status
// to end with after the message.
int beginRebuild(const Arguments& args, const CheckReport& report, RebuiltFile& power, RebuiltFile& average)
{
    if (mkdir(args.rebuildDir.c_str(), 0777) != 0 && errno != EEXIST) {
        std::fprintf(stderr, "sensor-check: cannot make %s: %s\n", args.rebuildDir.c_str(), std::strerror(errno));
        return 1;
    }
    if (sameDirectory(args.rebuildDir, args.workDir) || sameDirectory(args.rebuildDir, args.rawDataDir)) {
        std::fprintf(stderr, "sensor-check: --rebuild %s is the workspace itself; give another directory\n",
                     args.rebuildDir.c_str());
        return 2;
    }
    for (RebuiltFile* f : {&power, &average}) {
        const std::string output = args.rebuildDir + "/" + (f == &power ? report.power.name : report.average.name);
        if (beginRebuiltFile(*f, output) != 0) {
            std::fprintf(stderr, "sensor-check: cannot write %s: %s\n", output.c_str(), std::strerror(f->err));
            abandonRebuiltFile(power);
            return 1;
        }
    }
    return 0;
}

// Renames the rebuilt files over their names when every raw data file was
// read, else removes them. False when they were not both written.
bool finishRebuild(bool complete, RebuiltFile& power, RebuiltFile& average)
{
    bool written = complete;
    for (RebuiltFile* f : {&power, &average}) {
        if (!complete) {
            abandonRebuiltFile(*f);
        } else if (commitRebuiltFile(*f) != 0) {
            std::fprintf(stderr, "sensor-check: cannot write %s: %s\n", f->output.c_str(), std::strerror(f->err));
            written = false;
        }
    }
    if (!complete) {
        std::fprintf(stderr, "sensor-check: not rebuilt: a raw data file could not be read\n");
    }
    return written;
}

int run(const Arguments& args)
{
    CheckReport report;
    report.workDir = args.workDir;
    report.rawDataDir = args.rawDataDir;
    report.power.name = "powerData.csv";
    report.average.name = "averageData.csv";

    std::vector<bool> present;
    int err = rawDataNumbers(args.rawDataDir, present);
    if (err != 0) {
        std::fprintf(stderr, "sensor-check: cannot read %s: %s\n", args.rawDataDir.c_str(), std::strerror(err));
        return 1;
    }

    const bool rebuilding = !args.rebuildDir.empty();
    RebuiltFile rebuiltPower;
    RebuiltFile rebuiltAverage;
    if (rebuilding) {
        const int status = beginRebuild(args, report, rebuiltPower, rebuiltAverage);
        if (status != 0) {
            return status;
        }
    }

    ResultMatch power;
    ResultMatch average;
    for (ResultMatch* m : {&power, &average}) {
        ResultFileSummary& summary = m == &power ? report.power : report.average;
        err = openResultMatch(*m, args.workDir + "/" + summary.name, summary);
        if (err != 0) {
            addFinding(report, "unreadable", "cannot read " + summary.name + ": " + std::strerror(err));
        }
    }

    Pass pass{report, get(nRow, nCol)};
    if (pass.block == nullptr) {
        std::fprintf(stderr, "sensor-check: %s\n", std::strerror(ENOMEM));
        return 1;
    }
    const int last = present.empty() ? 0 : static_cast<int>(present.size()) - 1;
    RawRowReader reader;
    bool complete = true;
    int holeStart = 0;
    for (int n = 1; n <= last; ++n) {
        if (!present[static_cast<size_t>(n)]) {
            holeStart = holeStart == 0 ? n : holeStart;
            continue;
        }
        if (holeStart != 0) {
            tellHole(report, holeStart, n - 1);
            holeStart = 0;
        }
        if (report.files++ == 0) {
            report.firstFile = n;
            pass.referenceMs = modifiedMs(rawDataPath(args.rawDataDir, n));
        }
        report.lastFile = n;
        BlockLines lines;
        bool finished = false;
        complete = checkFile(pass, reader, args.rawDataDir, n, n == last, lines, finished) && complete;
        if (finished) {
            if (rebuilding) {
                appendRebuiltLine(rebuiltPower, lines.power);
                appendRebuiltLine(rebuiltAverage, lines.average);
            }
            expectResultLine(power, n, std::move(lines.power), report);
            expectResultLine(average, n, std::move(lines.average), report);
        }
    }
    closeRawRows(reader);
    freeArray(pass.block, nRow);
    for (ResultMatch* m : {&power, &average}) {
        err = finishResultMatch(*m, report);
        if (err != 0) {
            addFinding(report, "unreadable", "cannot read " + m->summary->name + ": " + std::strerror(err));
        }
    }
    if (report.files == 0) {
        addFinding(report, "empty", "no raw data files in " + args.rawDataDir);
    }
    if (report.gaps > 0) {
        addFinding(report, "gaps",
                   "gaps of more than 1 s in the clock: " + std::to_string(report.gaps) + ", the longest " +
                       std::to_string(report.longestGapMs) + " ms at " + report.longestGapAt);
    }

    int status = report.findings.empty() ? 0 : 1;
    // A raw data file that could not be read leaves the rebuilt files
    // incomplete: the old ones, if any, stay.
    if (rebuilding && !finishRebuild(complete, rebuiltPower, rebuiltAverage)) {
        status = 1;
    }
    const std::string out = args.json ? reportJson(report) : reportText(report);
    if (std::fputs(out.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        std::fprintf(stderr, "sensor-check: cannot write the report: %s\n", std::strerror(errno));
        return 1;
    }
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
    return run(args);
}
