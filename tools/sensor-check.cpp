// sensor-check: proves a workspace against its raw data files. Every
// finished raw data file's two result lines are recomputed with the
// pipeline's own computation and matched, in order, against powerData.csv
// and averageData.csv; whatever is wrong with the raw data is told too. With
// --rebuild, the result files are written anew, as a clean run on these raw
// data files would have written them.
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "blockLines.hpp"
#include "checkJson.hpp"
#include "checkReport.hpp"
#include "eventFindings.hpp"
#include "failure.hpp"
#include "fileFormats.hpp"
#include "fileIo.hpp"
#include "getArray.hpp"
#include "rawRowReader.hpp"
#include "rebuiltResults.hpp"
#include "recordingClock.hpp"
#include "resultMatch.hpp"
#include "settings.hpp"
#include "toldSome.hpp"
#include "toolArguments.hpp"
#include "workspace.hpp"

namespace {

constexpr char usage[] = "usage: sensor-check [--rebuild OUTDIR] [--json] [WORKDIR [RAW_DATA_DIR]]\n";

constexpr ToolInterface tool{
    .program = "sensor-check",
    .usage = usage,
    .description =
        "Checks the workspace WORKDIR (default .) against its raw data files in\n"
        "RAW_DATA_DIR (default: the raw data directory where a run in WORKDIR\n"
        "writes them, as sensor-pipeline(1) names it): the lines of powerData.csv and\n"
        "averageData.csv are recomputed from the raw data files and matched in order,\n"
        "and whatever is wrong with the raw data is told. Prints a summary, one\n"
        "line per note (gaps in the clock, facts of the recording) and one line per\n"
        "finding (what is inconsistent or lost); the status is 0 when nothing was\n"
        "found, whatever the notes, 1 when something was, 2 for a usage error.\n",
    .footer = "See sensor-check(1).\n",
    .maxOperands = 2,
};

// Whether --json can be served: the JSON is written by nlohmann-json, which
// the build may leave out.
#ifdef PIPELINE_HAS_JSON
constexpr bool jsonBuilt = true;
#else
constexpr bool jsonBuilt = false;
#endif

struct Arguments {
    std::string workDir = ".";
    std::string rawDataDir;
    std::string rebuildDir;
    bool json = false;
};

Step parseArguments(int argc, char** argv, Arguments& args)
{
    const ToolOption options[] = {
        optionText("rebuild", "OUTDIR", args.rebuildDir,
                   "also write OUTDIR/powerData.csv and OUTDIR/averageData.csv\n"
                   "as a clean run on these raw data files would have written\n"
                   "them (OUTDIR is made when missing; never WORKDIR)"),
        optionFlag("json", args.json, "print the summary and the findings as one JSON object"),
    };
    std::vector<std::string> operands;
    if (const Step step = readToolArguments(argc, argv, tool, options, operands); step != Step::done) {
        return step;
    }
    if (args.json && !jsonBuilt) {
        return usageError(tool, "--json: this sensor-check was built without JSON support (nlohmann-json)");
    }
    if (!operands.empty()) {
        args.workDir = operands[0];
    }
    args.rawDataDir = operands.size() > 1 ? operands[1] : args.workDir + "/" + rawDataDirectory;
    return Step::done;
}

// What a check that cannot go on says: one line on standard error, and with
// --json the document of the error on standard output. Returns `step`.
Step tellError(const Arguments& args, const CheckReport& report, Step step, const std::string& message)
{
    reportRefusal(message);
    if constexpr (jsonBuilt) {
        if (args.json) {
            std::fputs(errorJson(report, message, exitStatus(step)).c_str(), stdout);
        }
    }
    return step;
}

bool sameDirectory(const std::string& a, const std::string& b)
{
    struct stat sa {};
    struct stat sb {};
    return statPath(a.c_str(), sa) == 0 && statPath(b.c_str(), sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

void tellHole(CheckReport& report, int first, int last)
{
    if (first == last) {
        addFinding(report, "hole", rawDataFileName(first) + " is missing: a hole in the numbering");
    } else {
        addFinding(report, "hole",
                   rawDataFileName(first) + " to " + rawDataFileName(last) + " are missing: a hole in the numbering");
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
        r.lastMs = pass.fullMs;
    } else {
        const int64_t step = clockStep(pass.previousStamp, stamp);
        if (step > gapThresholdMs) {
            ++r.gaps;
            if (step > r.longestGapMs) {
                r.longestGapMs = step;
                r.longestGapAt = rawDataFileName(file) + " line " + std::to_string(line);
            }
        } else if (step < -gapThresholdMs) {
            addFinding(r, "clock",
                       rawDataFileName(file) + " line " + std::to_string(line) + ": the clock was set back by " +
                           std::to_string(-step) + " ms");
        }
        pass.fullMs += step;
        r.lastMs = std::max(r.lastMs, pass.fullMs);
        // A step back (another run's rows, most likely) takes nothing from
        // the span: it is the time the clock moved forward.
        r.spanMs += std::max<int64_t>(0, step);
    }
    pass.previousStamp = stamp;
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
        addFinding(r, "unreadable", "cannot read " + rawDataFileName(number) + ": " + errorString(err));
        return false;
    }
    long wholeLines = 0;
    ToldSome badLines;  // lines that do not parse, told by name up to a bound
    bool badInBlock = false;
    ExportRow row;
    for (;;) {
        const RowResult result = readRawRow(reader, row, err);
        if (result == RowResult::end) {
            break;
        }
        if (result == RowResult::failed) {
            addFinding(r, "unreadable", "cannot read " + rawDataFileName(number) + ": " + errorString(err));
            return false;
        }
        if (result == RowResult::unterminated) {
            addFinding(r, "torn",
                       last ? "the last row of " + rawDataFileName(number) + " is torn: line " +
                                  std::to_string(reader.lines.lineNumber) + " has no newline (cut by a crash?)"
                            : rawDataFileName(number) + " line " + std::to_string(reader.lines.lineNumber) +
                                  " has no newline: the file was cut");
            break;
        }
        if (result == RowResult::malformed) {
            if (tellByName(badLines)) {
                addFinding(r, "unparsable",
                           rawDataFileName(number) + " line " + std::to_string(reader.lines.lineNumber) +
                               " is not a timestamp and eight 24-bit samples");
            }
            badInBlock = badInBlock || wholeLines < nRow;
            ++wholeLines;
            continue;
        }
        followClock(pass, row.stamp, number, reader.lines.lineNumber);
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
    if (const std::string more = moreText(badLines, "line does not parse", "lines do not parse"); !more.empty()) {
        addFinding(r, "unparsable", rawDataFileName(number) + ": " + more);
    }
    if (wholeLines >= nRow) {
        finished = true;
        ++r.finished;
        if (!badInBlock) {
            lines = blockLines(pass.block);
        } else {
            // Lines that the strict reader refuses still gave the pipeline
            // values: its own loader reads them as it did.
            RawDataArray loaded = getRawDataArray(rawDataFilePath(directory, number).c_str(), nRow, nCol);
            if (loaded == nullptr) {
                addFinding(r, "unreadable", "cannot load " + rawDataFileName(number) + " as the pipeline loads it");
                return false;
            }
            lines = blockLines(loaded);
            freeArray(loaded, nRow);
        }
        if (wholeLines > nRow) {
            addFinding(r, "long",
                       rawDataFileName(number) + " holds " + std::to_string(wholeLines) + " rows, more than " +
                           std::to_string(nRow) + ": the pipeline read only the first");
        }
    } else if (!last) {
        addFinding(r, "short",
                   rawDataFileName(number) + ": " + std::to_string(wholeLines) + " rows, short of " +
                       std::to_string(nRow) + ", and it is not the last file");
    }
    return true;
}

// Makes OUTDIR and starts the two rebuilt files in it.
Step beginRebuild(const Arguments& args, const CheckReport& report, RebuiltFile& power, RebuiltFile& average)
{
    if (const int err = makeDirectory(args.rebuildDir.c_str()); err != 0 && err != EEXIST) {
        return tellError(args, report, Step::failed, "cannot make " + args.rebuildDir + ": " + errorString(err));
    }
    if (sameDirectory(args.rebuildDir, args.workDir)) {
        return tellError(args, report, Step::usage,
                         "--rebuild " + args.rebuildDir + " is the workspace itself; give another directory");
    }
    if (sameDirectory(args.rebuildDir, args.rawDataDir)) {
        return tellError(args, report, Step::usage,
                         "--rebuild " + args.rebuildDir + " is the raw data directory; give another directory");
    }
    for (RebuiltFile* f : {&power, &average}) {
        const std::string output = args.rebuildDir + "/" + (f == &power ? report.power.name : report.average.name);
        if (beginRebuiltFile(*f, output) != 0) {
            abandonRebuiltFile(power);
            return tellError(args, report, Step::failed, "cannot write " + output + ": " + errorString(f->err));
        }
    }
    return Step::done;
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
            reportFailure("write", f->output.c_str(), f->err);
            written = false;
        }
    }
    if (!complete) {
        reportRefusal("not rebuilt: a raw data file could not be read");
    }
    return written;
}

// Reads every raw data file of `scan` in number order, matching its lines
// against the result files and adding them to the rebuilt files. False
// when some raw data file could not be read whole.
bool passOverRawData(const Arguments& args, const RawDataScan& scan, CheckReport& report, ResultMatch& power,
                     ResultMatch& average, RebuiltFile* rebuilt)
{
    Pass pass{report, get(nRow, nCol)};
    if (pass.block == nullptr) {
        addFinding(report, "unreadable", "cannot hold a block of rows: " + errorString(ENOMEM));
        return false;
    }
    RawRowReader reader;
    bool complete = true;
    for (size_t i = 0; i < scan.numbers.size(); ++i) {
        const int n = scan.numbers[i];
        const int expected = i == 0 ? 1 : scan.numbers[i - 1] + 1;
        if (n > expected) {
            tellHole(report, expected, n - 1);
        }
        ++report.files;
        if (i == 0) {
            report.firstFile = n;
            pass.referenceMs = std::max<int64_t>(0, scan.modifiedMs[0]);
        }
        report.lastFile = n;
        BlockLines lines;
        bool finished = false;
        const bool last = i + 1 == scan.numbers.size();
        complete = checkFile(pass, reader, args.rawDataDir, n, last, lines, finished) && complete;
        if (finished) {
            if (rebuilt != nullptr) {
                appendRebuiltLine(rebuilt[0], lines.power);
                appendRebuiltLine(rebuilt[1], lines.average);
            }
            expectResultLine(power, n, std::move(lines.power), report);
            expectResultLine(average, n, std::move(lines.average), report);
        }
    }
    closeRawRows(reader);
    freeArray(pass.block, nRow);
    return complete;
}

Step run(const Arguments& args)
{
    CheckReport report;
    report.workDir = args.workDir;
    report.rawDataDir = args.rawDataDir;
    report.power.name = powerFileName;
    report.average.name = averageFileName;

    RawDataScan scan;
    int err = scanRawDataDirectory(args.rawDataDir.c_str(), scan, true);
    if (err != 0) {
        return tellError(args, report, Step::failed, "cannot read " + args.rawDataDir + ": " + errorString(err));
    }
    for (const std::string& name : scan.oddNames) {
        addFinding(report, "name", name + ": not a raw data file name");
    }

    const bool rebuilding = !args.rebuildDir.empty();
    RebuiltFile rebuilt[2];
    if (rebuilding) {
        const Step step = beginRebuild(args, report, rebuilt[0], rebuilt[1]);
        if (step != Step::done) {
            return step;
        }
    }

    // Each match holds the buffer of its line reader: kept off the stack.
    const auto power = std::make_unique<ResultMatch>();
    const auto average = std::make_unique<ResultMatch>();
    for (ResultMatch* m : {power.get(), average.get()}) {
        ResultFileSummary& summary = m == power.get() ? report.power : report.average;
        err = openResultMatch(*m, args.workDir + "/" + summary.name, summary);
        if (err != 0) {
            addFinding(report, "unreadable", "cannot read " + summary.name + ": " + errorString(err));
        }
    }
    const bool complete = passOverRawData(args, scan, report, *power, *average, rebuilding ? rebuilt : nullptr);
    for (ResultMatch* m : {power.get(), average.get()}) {
        err = finishResultMatch(*m, report);
        if (err != 0) {
            addFinding(report, "unreadable", "cannot read " + m->summary->name + ": " + errorString(err));
        }
    }
    checkEvents(args.workDir, report);
    if (report.files == 0) {
        addFinding(report, "empty", "no raw data files in " + args.rawDataDir);
    }
    // A stall of the stream is a fact of the recording, not a fault of the
    // workspace: a note, which leaves the status alone.
    if (report.gaps > 0) {
        addNote(report, "gaps",
                "gaps of more than 1 s in the clock: " + std::to_string(report.gaps) + ", the longest " +
                    std::to_string(report.longestGapMs) + " ms at " + report.longestGapAt);
    }

    Step step = report.findings.empty() ? Step::done : Step::failed;
    // A raw data file that could not be read leaves the rebuilt files
    // incomplete: the old ones, if any, stay.
    if (rebuilding && !finishRebuild(complete, rebuilt[0], rebuilt[1])) {
        step = Step::failed;
    }
    std::string out;
    if constexpr (jsonBuilt) {
        out = args.json ? reportJson(report) : reportText(report);
    } else {
        out = reportText(report);
    }
    if (std::fputs(out.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        reportFailure("write", "the report", errnoOr(EIO));
        return Step::failed;
    }
    return step;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    const Step parsed = parseArguments(argc, argv, args);
    if (parsed != Step::done) {
        return exitStatus(parsed);
    }
    return exitStatus(run(args));
}
