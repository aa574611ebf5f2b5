// sensor-export: writes a recording's raw data files as one BDF+ file that
// EDF+/BDF+ readers open: eight signals ch1 ... ch8 at the pipeline's
// sampling rate, the start date and time to the millisecond, an annotation
// at every gap in the clock and at the end of the data, and the events of
// events.csv on the data's own time axis. Its usage and options are those
// of `tool` and parseArguments below.
#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bdfWriter.hpp"
#include "eventsFile.hpp"
#include "failure.hpp"
#include "fileFormats.hpp"
#include "fileIo.hpp"
#include "headerText.hpp"
#include "printableText.hpp"
#include "rawRowReader.hpp"
#include "recordingClock.hpp"
#include "recordingDescription.hpp"
#include "toldSome.hpp"
#include "toolArguments.hpp"
#include "wallClock.hpp"
#include "workspace.hpp"

namespace {

constexpr char usage[] =
    "usage: sensor-export [--scale FACTOR --unit UNIT] [--labels L1,...,L8] [--start TIME] [--subject CODE]\n"
    "                     [--recording TEXT] OUTPUT.bdf [RAW_DATA_DIR]\n";

constexpr ToolInterface tool{
    .program = "sensor-export",
    .usage = usage,
    .description =
        "Writes the raw data files of RAW_DATA_DIR, from number 1 up, as one BDF+\n"
        "file (RAW_DATA_DIR defaults to the raw data directory of a run started\n"
        "here, as sensor-pipeline(1) names it): eight signals ch1 ... ch8, data\n"
        "records of one second (shorter where the annotations need the room), the\n"
        "start time of the first row, and annotations \"BAD gap of N ms\" at the\n"
        "first row after a jump of the clock by more than a second and \"end of data\"\n"
        "where the zeros that complete the last record begin. Every event of\n"
        "events.csv within the recording is an annotation at the first row stamped\n"
        "at or after it. What\n"
        "recording.conf describes (scale, unit, labels, subject, recording,\n"
        "transducer, prefilter) is the default of the options.\n",
    .footer = "See sensor-export(1).\n",
    .maxOperands = 2,
};

struct Arguments {
    std::string output;
    std::string directory = rawDataDirectory;
    double scale = 1.0;          // physical units per count
    std::string unit = "count";  // at most 8 characters
    bool scaled = false;         // --scale and --unit go together
    bool unitGiven = false;
    bool startGiven = false;  // --start: the start of the first row, local time
    StartTime start;
    int64_t startMs = 0;
    BdfSettings settings;
    std::vector<Event> events;  // of events.csv, in time order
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

enum class StartReading { good, notATime, noSuchLocalTime };

// "YYYY-MM-DDTHH:MM:SS[.mmm]" in local time, a date EDF+ holds (1985 to
// 2084). noSuchLocalTime for a time that the local clock skips (it is put
// forward at a change of the offset from UTC); notATime for anything else
// that is not such a time.
StartReading parseStart(const std::string& text, StartTime& start, int64_t& ms)
{
    StartTime t;
    const bool shape = (text.size() == 19 || (text.size() == 23 && text[19] == '.')) && text[4] == '-' &&
                       text[7] == '-' && text[10] == 'T' && text[13] == ':' && text[16] == ':';
    if (!shape || !digitsAt(text, 0, 4, t.year) || !digitsAt(text, 5, 2, t.month) || !digitsAt(text, 8, 2, t.day) ||
        !digitsAt(text, 11, 2, t.hour) || !digitsAt(text, 14, 2, t.minute) || !digitsAt(text, 17, 2, t.second) ||
        (text.size() == 23 && !digitsAt(text, 20, 3, t.millisecond)) || t.year < 1985 || t.year > 2084 || t.month < 1 ||
        t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 59) {
        return StartReading::notATime;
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
    // mktime normalises what does not exist: a day past the end of its
    // month moves the date; a time in a skipped hour moves the clock only.
    if (seconds == static_cast<time_t>(-1) || local.tm_mon != t.month - 1 || local.tm_mday != t.day) {
        return StartReading::notATime;
    }
    if (local.tm_hour != t.hour || local.tm_min != t.minute || local.tm_sec != t.second) {
        return StartReading::noSuchLocalTime;
    }
    start = t;
    ms = static_cast<int64_t>(seconds) * 1000 + t.millisecond;
    return StartReading::good;
}

// The options as given, before they are checked.
struct GivenOptions {
    std::optional<std::string> scale;
    std::optional<std::string> unit;
    std::optional<std::string> labels;
    std::optional<std::string> start;
    std::optional<std::string> subject;
    std::optional<std::string> recording;
};

// Checks and takes the options given.
Step takeOptions(const GivenOptions& given, Arguments& args)
{
    if (given.scale) {
        if (!parseScale(*given.scale, args.scale)) {
            return usageError(tool, "--scale needs a positive number, not " + *given.scale);
        }
        args.scaled = true;
    }
    if (given.unit) {
        args.unit = *given.unit;
        args.unitGiven = true;
        if (!unitAccepted(args.unit)) {
            return usageError(tool, std::string("--unit needs ") + unitRule + ", not " + args.unit);
        }
    }
    if (given.start) {
        const std::string& value = *given.start;
        const StartReading reading = parseStart(value, args.start, args.startMs);
        args.startGiven = reading == StartReading::good;
        if (reading == StartReading::noSuchLocalTime) {
            return usageError(tool, "--start " + value +
                                        ": that local time does not exist (the clock skips it when it is put forward)");
        }
        if (reading == StartReading::notATime) {
            return usageError(tool, "--start needs YYYY-MM-DDTHH:MM:SS[.mmm] (1985 to 2084), not " + value);
        }
    }
    if (given.labels) {
        if (const Refusal why = parseLabels(*given.labels, args.settings.labels)) {
            return usageError(tool, "--labels: " + *why);
        }
    }
    if (given.subject && !subfieldText(*given.subject, args.settings.subject)) {
        return usageError(tool, "--subject needs 1 to 40 printable ASCII characters, not " + *given.subject);
    }
    if (given.recording && !subfieldText(*given.recording, args.settings.recording)) {
        return usageError(tool, "--recording needs 1 to 40 printable ASCII characters, not " + *given.recording);
    }
    return Step::done;
}

// Takes what recording.conf describes where no option said otherwise, and
// the physical range. Returns done; usage after telling a bad line or a
// range the header cannot hold (status 2); failed when recording.conf
// cannot be read.
Step takeDescription(Arguments& args)
{
    RecordingDescription description;
    if (const Step step = readRecordingDescription(recordingDescriptionPath("."), description); step != Step::done) {
        return step;
    }
    if (description.scaled && !args.scaled && !args.unitGiven) {
        args.scale = description.scale;
        args.unit = description.unit;
    }
    BdfSettings& settings = args.settings;
    settings.labels = settings.labels.empty() ? description.labels : settings.labels;
    // The description's texts passed the same rules as the options'.
    if (settings.subject.empty() && !description.subject.empty()) {
        subfieldText(description.subject, settings.subject);
    }
    if (settings.recording.empty() && !description.recording.empty()) {
        subfieldText(description.recording, settings.recording);
    }
    settings.transducer = description.transducer;
    settings.prefilter = description.prefilter;
    // The header holds the physical range in fields of 8 characters.
    if (const Refusal why = choosePhysicalRange(args.scale, args.unit, settings.range)) {
        reportRefusal(*why);
        return Step::usage;
    }
    return Step::done;
}

Step parseArguments(int argc, char** argv, Arguments& args)
{
    GivenOptions given;
    const ToolOption options[] = {
        optionText("scale", "FACTOR", given.scale,
                   "with --unit: one count is FACTOR UNITs; by default the\n"
                   "physical values are the counts, unit \"count\""),
        optionText("unit", "UNIT", given.unit,
                   "with --scale: the unit, at most 8 characters. An SI\n"
                   "unit (uV, mV, V, ...) may be written with another\n"
                   "prefix where that keeps more digits"),
        optionText("labels", "L1,...,L8", given.labels,
                   "the eight signals' labels, each 1 to 16 printable\n"
                   "ASCII characters, all different"),
        optionText("start", "YYYY-MM-DDTHH:MM:SS[.mmm]", given.start,
                   "the local time of the first row, instead of the one\n"
                   "its timestamp and the modification time of the first\n"
                   "raw data file give"),
        optionText("subject", "CODE", given.subject, "the EDF+ patient code"),
        optionText("recording", "TEXT", given.recording, "the EDF+ recording's additional text"),
    };
    std::vector<std::string> operands;
    Step step = readToolArguments(argc, argv, tool, options, operands);
    if (step == Step::done) {
        step = takeOptions(given, args);
    }
    if (step != Step::done) {
        return step;
    }
    if (operands.empty()) {
        return usageError(tool, "no OUTPUT.bdf given");
    }
    if (args.scaled != args.unitGiven) {
        return usageError(tool, args.scaled ? "--scale needs --unit" : "--unit needs --scale");
    }
    args.output = operands[0];
    if (operands.size() > 1) {
        args.directory = operands[1];
    }
    return Step::done;
}

void reportMalformed(const RawRowReader& reader)
{
    reportRefusal(reader.fileName + " line " + std::to_string(reader.lines.lineNumber) +
                  ": not a timestamp and eight 24-bit integers");
}

int64_t modifiedMs(const std::string& path)
{
    struct stat st {};
    if (statPath(path.c_str(), st) != 0) {
        return 0;
    }
    return modificationMs(st);
}

// What one writing of the recording found beyond its rows: the warnings,
// told once the file is written, and the clock of the first file's last row.
struct ExportPass {
    std::vector<std::string> warnings;
    int64_t startMs = 0;         // the full clock of the first row
    int64_t firstFileEndMs = 0;  // and of the last row of raw data file 1
    size_t nextEvent = 0;        // the first event not yet annotated or left out
    long eventsBefore = 0;       // events before the first row, left out
    long eventsCut = 0;          // events whose text was cut to maxAnnotationBytes
    long eventsLeftOut = 0;      // events the file had no slot for
};

// Annotates at `sample`, the row whose clock is `clockMs`, every event
// up to that time: its onset on the data axis is that of the first row
// stamped at or after it. An event made during the gap that ends at this
// row (the clock moved by `step` from the row before) has an annotation
// beside it that says how much earlier it was made. Those before the first
// row are counted and left out. 0 or the error of the writer.
int annotateEvents(const std::vector<Event>& events, BdfWriter& writer, long long sample, int64_t clockMs, int64_t step,
                   ExportPass& pass)
{
    for (; pass.nextEvent < events.size() && events[pass.nextEvent].ms <= clockMs; ++pass.nextEvent) {
        const Event& event = events[pass.nextEvent];
        if (event.ms < pass.startMs) {
            ++pass.eventsBefore;
            continue;
        }
        pass.eventsCut += event.text.size() > maxAnnotationBytes ? 1 : 0;
        const long long leftOut = writer.marksLeftOut;
        int err = annotate(writer, sample, std::string(wholeCharactersWithin(event.text, maxAnnotationBytes)));
        pass.eventsLeftOut += writer.marksLeftOut > leftOut ? 1 : 0;
        const int64_t early = clockMs - event.ms;
        if (err == 0 && step > gapThresholdMs && early > 0 && early < step) {
            err = annotate(writer, sample, "mark made in gap, " + std::to_string(early) + " ms early");
        }
        if (err != 0) {
            return err;
        }
    }
    return 0;
}

// The warnings about the events left out or cut.
void warnEvents(const std::vector<Event>& events, ExportPass& pass)
{
    const auto count = [](long n) { return n == 1 ? std::string("1 event") : std::to_string(n) + " events"; };
    if (pass.eventsBefore > 0) {
        pass.warnings.push_back("events.csv: " + count(pass.eventsBefore) + " before the first row left out");
    }
    if (const auto after = static_cast<long>(events.size() - pass.nextEvent); after > 0) {
        pass.warnings.push_back("events.csv: " + count(after) + " after the last row left out");
    }
    if (pass.eventsLeftOut > 0) {
        pass.warnings.push_back("events.csv: " + count(pass.eventsLeftOut) +
                                " left out: the BDF+ file holds no more annotations");
    }
    if (pass.eventsCut > 0) {
        pass.warnings.push_back("events.csv: " + count(pass.eventsCut) + " cut to " +
                                std::to_string(maxAnnotationBytes) +
                                " bytes, the longest annotation the BDF+ writer keeps");
    }
}

// Warns about raw data file `file`, which `rows` rows left short, and about
// each file up to `next` (which the reader passed over, as they held no
// row): none of them is the last file.
void warnShortFiles(ExportPass& pass, const RawRowReader& reader, int file, long rows, int next)
{
    for (int n = file; n < next; ++n) {
        const long held = n == file ? rows : 0;
        if (held < rowsPerRawDataFile) {
            pass.warnings.push_back(rawDataFilePath(reader.directory, n) + " holds " + std::to_string(held) +
                                    " rows but is not the last file (two runs in one workspace?)");
        }
    }
}

// Streams every row into the open writer, with the events among them;
// failed after the message.
Step exportRows(RawRowReader& reader, BdfWriter& writer, const ExportRow& first, const std::vector<Event>& events,
                ExportPass& pass)
{
    ExportRow row = first;
    int32_t previous = first.stamp;
    int64_t clockMs = pass.startMs;
    long long sample = 0;
    // Files before the first row's held no row.
    warnShortFiles(pass, reader, 1, 0, reader.fileNumber);
    int file = reader.fileNumber;
    long rowsInFile = 0;
    for (;;) {
        if (reader.fileNumber != file) {
            warnShortFiles(pass, reader, file, rowsInFile, reader.fileNumber);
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
        // The gap's annotation sits at the splice, before the marks there.
        if (err == 0 && step > gapThresholdMs) {
            err = annotate(writer, sample, "BAD gap of " + std::to_string(step) + " ms", step);
        } else if (err == 0 && step < -gapThresholdMs) {
            // The clock went back: the rows after it may be another run's.
            err = annotate(writer, sample, "clock set back by " + std::to_string(-step) + " ms");
            pass.warnings.push_back(reader.fileName + " line " + std::to_string(reader.lines.lineNumber) +
                                    ": the clock was set back by " + std::to_string(-step) + " ms");
        }
        if (err == 0) {
            err = annotateEvents(events, writer, sample, clockMs, step, pass);
        }
        if (err != 0) {
            reportFailure("write", writer.output.c_str(), err);
            return Step::failed;
        }
        previous = row.stamp;
        ++sample;
        const RowResult next = readRawRow(reader, row, err);
        if (next == RowResult::row) {
            continue;
        }
        if (next == RowResult::end) {
            return Step::done;
        }
        if (next == RowResult::unterminated) {
            pass.warnings.push_back(reader.fileName + " line " + std::to_string(reader.lines.lineNumber) +
                                    " has no newline (a recording cut short): left out");
            return Step::done;
        }
        if (next == RowResult::malformed) {
            reportMalformed(reader);
            return Step::failed;
        }
        reportFailure("read", reader.failedFile.c_str(), err);
        return Step::failed;
    }
}

// The raw data files after the last one exported, beyond a hole in the
// numbering: they belong to no export. None can follow the last number.
void warnFilesAfterAHole(const std::string& directory, int lastExported, ExportPass& pass)
{
    if (lastExported == lastRawDataNumber) {
        return;
    }
    RawDataScan scan;
    scanRawDataDirectory(directory.c_str(), scan);
    const auto after = std::upper_bound(scan.numbers.begin(), scan.numbers.end(), lastExported + 1);
    const auto count = static_cast<long>(scan.numbers.end() - after);
    if (count > 0) {
        const std::string first = rawDataFileName(*after);
        const std::string missing = rawDataFileName(lastExported + 1);
        pass.warnings.push_back(count == 1 ? first + " follows a missing " + missing + " and is not exported"
                                           : first + " and " + std::to_string(count - 1) + " more follow a missing " +
                                                 missing + " and are not exported");
    }
}

// Writes the whole recording once, with `settings`. Returns failed after a
// message. Returns done with `overflow` false when the file was written,
// or, when its annotations do not fit the settings' layout, with the file
// not written, `overflow` true and `counts` what a layout must hold.
Step writeRecording(const Arguments& args, const BdfSettings& settings, ExportPass& pass, bool& overflow,
                    AnnotationCounts& counts)
{
    overflow = false;
    RawRowReader reader;
    const std::string firstFile = rawDataFilePath(args.directory, 1);
    int err = openRawRows(reader, args.directory);
    if (err != 0) {
        reportFailure("read", reader.failedFile.c_str(), err);
        closeRawRows(reader);
        return Step::failed;
    }
    ExportRow first;
    const RowResult result = readRawRow(reader, first, err);
    Step step = Step::failed;
    StartTime start = args.start;
    pass.startMs = args.startGiven ? args.startMs : nearestFullTime(first.stamp, modifiedMs(firstFile));
    if (result != RowResult::row) {
        if (result == RowResult::malformed) {
            reportMalformed(reader);
        } else if (result == RowResult::failed) {
            reportFailure("read", reader.failedFile.c_str(), err);
        } else {
            reportRefusal("no rows to export in " + args.directory);
        }
    } else if (!args.startGiven && !localStartTime(pass.startMs, start)) {
        reportFailure("convert the start time of", firstFile.c_str(), EOVERFLOW);
    } else {
        BdfWriter writer;
        std::string what;
        err = openBdf(writer, args.output, settings, start, what);
        if (err == 0 && exportRows(reader, writer, first, args.events, pass) != Step::done) {
            abandonBdf(writer);  // the rows' failure is told
        } else {
            err = err == 0 ? finishBdf(writer, what) : err;
            if (err == EOVERFLOW) {
                overflow = true;
                counts = writer.given;
                step = Step::done;
            } else if (err != 0) {
                reportFailure(what.c_str(), args.output.c_str(), err);
            } else {
                warnFilesAfterAHole(args.directory, reader.fileNumber, pass);
                warnEvents(args.events, pass);
                step = Step::done;
            }
        }
    }
    closeRawRows(reader);
    return step;
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Why `output` may not be written, or "" when it may: an export never
// writes in the raw data directory (the name could be that of a raw data
// file yet to come, or pass for one), nor over a raw data file reached by
// another path.
std::string outputRefusal(const Arguments& args)
{
    const size_t slash = args.output.rfind('/');
    const std::string outputDir = slash == std::string::npos ? "." : args.output.substr(0, slash + 1);
    struct stat dir {};
    struct stat rawDir {};
    if (statPath(outputDir.c_str(), dir) == 0 && statPath(args.directory.c_str(), rawDir) == 0 &&
        sameFile(dir, rawDir)) {
        return "it is in " + args.directory + ", the raw data directory";
    }
    struct stat out {};
    if (statPath(args.output.c_str(), out) != 0) {
        return "";
    }
    for (int n = 1;; ++n) {
        struct stat in {};
        if (statPath(rawDataFilePath(args.directory, n).c_str(), in) != 0) {
            return "";
        }
        if (sameFile(in, out)) {
            return "it is " + rawDataFilePath(args.directory, n) + ", one of the raw data files to export";
        }
    }
}

// Exports the recording with the events of events.csv, whose unreadable
// lines are `unreadableEvents`; failed after the message.
Step exportRecording(const Arguments& args, const std::vector<long>& unreadableEvents)
{
    if (const std::string refusal = outputRefusal(args); !refusal.empty()) {
        reportFailureReason("write", args.output.c_str(), refusal.c_str());
        return Step::failed;
    }
    BdfSettings settings = args.settings;
    ExportPass pass;
    bool overflow = false;
    AnnotationCounts counts;
    Step step = writeRecording(args, settings, pass, overflow, counts);
    if (step == Step::done && overflow) {
        // More annotations than the file's slots: once more, with records
        // and signals that hold them all, or as many as the format can.
        settings.layout = fitRecordLayout(settings.sampleRate, counts);
        pass = ExportPass{};
        step = writeRecording(args, settings, pass, overflow, counts);
    }
    ToldSome unreadable;
    for (const long line : unreadableEvents) {
        if (tellByName(unreadable)) {
            pass.warnings.push_back("events.csv line " + std::to_string(line) + " is no event: left out");
        }
    }
    if (const std::string more = moreText(unreadable, "line that is no event", "lines that are no event");
        !more.empty()) {
        pass.warnings.push_back("events.csv: " + more + " left out");
    }
    if (step == Step::done && !args.startGiven) {
        const int64_t modified = modifiedMs(rawDataFilePath(args.directory, 1));
        if (std::llabs(modified - pass.firstFileEndMs) > 24LL * 3600 * 1000) {
            pass.warnings.push_back("the modification time of " + rawDataFilePath(args.directory, 1) +
                                    " is more than a day away from the time of its rows: the start date may be "
                                    "off by a multiple of 49.7 days; give it with --start");
        }
    }
    // The warnings are about the file written; a failed export has none.
    for (const std::string& w : step == Step::done ? pass.warnings : std::vector<std::string>{}) {
        reportWarning(w);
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
    if (const Step described = takeDescription(args); described != Step::done) {
        return exitStatus(described);
    }
    // The rate of the pipeline's rows: a whole number of samples a second,
    // as EDF needs for a record.
    args.settings.sampleRate = framesPerSecond;
    EventsRead events;
    if (const int err = readEvents(eventsPath("."), events); err != 0) {
        reportFailure("read", "events.csv", err);
        return 1;
    }
    args.events = std::move(events.events);
    std::stable_sort(args.events.begin(), args.events.end(),
                     [](const Event& a, const Event& b) { return a.ms < b.ms; });
    tzset();
    return exitStatus(exportRecording(args, events.unreadableLines));
}
