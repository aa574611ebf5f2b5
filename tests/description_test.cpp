// Tests of the reader of recording.conf: every key read, and each bad line
// refused with its number, leaving the description as it was; and of
// sensor-describe, which prints it for the shell tools.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "failure.hpp"
#include "physicalRange.hpp"
#include "recordingDescription.hpp"
#include "testSupport.hpp"
#include "toolArguments.hpp"

namespace {

using namespace testing_support;

// The eight names a good labels line must yield once the spaces round each comma are dropped; the
// order counts, since the vectors are compared element by element.
const std::vector<std::string> tenTwenty = {"Fp1", "Fp2", "C3", "C4", "P3", "P4", "O1", "O2"};

// Reads the description at `path` into `d`, with what it told on standard
// error.
struct Told {
    Step step;
    std::string errors;
};

// `d` is the caller's, so a test can fill it beforehand and see afterwards whether a refused read
// touched it.
Told readTelling(const std::string& path, RecordingDescription& d)
{
    // GoogleTest allows one capture of standard error at a time, so each start here is paired with
    // the fetch below before the next read. Anything printed between the two ends up in the
    // returned text instead of on the terminal.
    testing::internal::CaptureStderr();
    const Step step = readRecordingDescription(path, d);
    return {step, testing::internal::GetCapturedStderr()};
}

// A line told under this program's name.
std::string toldLine(const std::string& message)
{
    // The reader runs inside the test program here, so the prefix is asked of programName(). The
    // sensor-describe table further down spells its prefix out, because there a separate program
    // does the telling.
    return std::string(programName()) + ": " + message + "\n";
}

TEST(RecordingDescription, ReadsEveryKey)
{
    Workspace ws;
    const std::string path = (ws.work / "recording.conf").string();
    // The lines vary what the reader has to forgive: leading spaces or a tab, an equals sign with
    // and without spaces round it, a blank line, and spaces on either side of a comma. Spaces
    // inside a value must survive, as in "S 07".
    const std::vector<std::string> lines = {"# the lab's montage",
                                            "#no space after the mark, a comment all the same",
                                            "",
                                            "  scale = 0.0223517",
                                            "unit=uV",
                                            "labels = Fp1, Fp2,C3 ,C4,P3,P4,O1,O2",
                                            "\tsubject = S 07",
                                            "recording = resting state",
                                            "transducer = AgAgCl cup electrodes",
                                            "prefilter = HP:0.1Hz LP:100Hz"};
    // A file written on another system ends its lines with CRLF.
    for (const char* end : {"\n", "\r\n"}) {
        SCOPED_TRACE(end[0] == '\r' ? "CRLF" : "LF");
        std::string text;
        for (const std::string& line : lines) {
            // With CRLF the blank line becomes a lone carriage return and the unit line ends in
            // "uV\r", so the comparisons below fail if the return is kept as part of a value.
            text += line + end;
        }
        writeFile(path, text);
        RecordingDescription d;
        const Told told = readTelling(path, d);
        // A failed read ends the test here and shows what was told, rather than adding a mismatch
        // for every field below.
        ASSERT_EQ(told.step, Step::done) << told.errors;
        EXPECT_EQ(told.errors, "");
        EXPECT_TRUE(d.scaled);
        // Exact equality is meant: the text must parse to the same double as the literal, with no
        // rounding on the way.
        EXPECT_EQ(d.scale, 0.0223517);
        EXPECT_EQ(d.unit, "uV");
        EXPECT_EQ(d.labels, tenTwenty);
        EXPECT_EQ(d.subject, "S 07");
        EXPECT_EQ(d.recording, "resting state");
        EXPECT_EQ(d.transducer, "AgAgCl cup electrodes");
        EXPECT_EQ(d.prefilter, "HP:0.1Hz LP:100Hz");
    }

    // A missing file describes nothing.
    RecordingDescription none;
    // Absence counts as success, unlike a path that exists but is not a regular file, which the
    // next test expects to fail.
    ASSERT_EQ(readTelling((ws.work / "missing.conf").string(), none).step, Step::done);
    EXPECT_FALSE(none.scaled);
    EXPECT_TRUE(none.labels.empty());
    // The current directory gives the bare file name with no "./" before it, and a trailing slash
    // is not doubled.
    EXPECT_EQ(recordingDescriptionPath("."), "recording.conf");
    EXPECT_EQ(recordingDescriptionPath("/w/"), "/w/recording.conf");
}

TEST(RecordingDescription, EachBadLineIsRefusedByNumber)
{
    Workspace ws;
    const std::string path = (ws.work / "recording.conf").string();
    struct Case {
        std::string line;  // the third line, after a comment and a good subject
        std::string why;
    };
    // Several cases sit one past a limit: a 17-letter label against 16, 41 characters against 40,
    // 81 against 80, and a nine-letter unit. The long comment shows that the 4096-byte limit holds
    // even for lines that carry no key. The literal with \x7F is split before "b" because a hex
    // escape swallows every hex digit after it, and b is one.
    const Case cases[] = {
        {"scale 2", "not key = value"},
        {"= 2", "not key = value"},
        {"colour = blue", "unknown key colour"},
        {"Subject = S1", "unknown key Subject"},
        {"subject = S2", "subject is given twice, first on line 2"},
        {"scale = 0", "scale needs a positive number, not 0"},
        {"scale = -1", "scale needs a positive number, not -1"},
        {"scale = 2 uV", "scale needs a positive number, not 2 uV"},
        {"scale = inf", "scale needs a positive number, not inf"},
        {"unit = micro volt", std::string("unit needs ") + unitRule + ", not micro volt"},
        {"unit = microvolt", std::string("unit needs ") + unitRule + ", not microvolt"},
        {"unit =", std::string("unit needs ") + unitRule + ", not "},
        {"unit = V\xC2\xB5", std::string("unit needs ") + unitRule + ", not V\xC2\xB5"},
        {"labels = a,b,c,d,e,f,g", "labels: eight names are needed, not 7"},
        {"labels = a,b,c,d,e,f,g,h,i", "labels: eight names are needed, not 9"},
        {"labels = a,b,,d,e,f,g,h", "labels: label 3 is empty"},
        {"labels = a,b,c,d,e,f,g,abcdefghijklmnopq",
         "labels: label 8 needs 1 to 16 printable ASCII characters, not abcdefghijklmnopq"},
        {"labels = a,b,c,d,e,f,g,\xC3\xA9", "labels: label 8 needs 1 to 16 printable ASCII characters, not \xC3\xA9"},
        {"labels = Fp1,b,c,d,e,Fp1,g,h", "labels: label 6 repeats label 1, Fp1"},
        {"labels = a,b,b,d,e,f,g,h", "labels: label 3 repeats label 2, b"},
        {"recording = " + std::string(41, 'r'),
         "recording needs 1 to 40 printable ASCII characters, not " + std::string(41, 'r')},
        {"transducer = " + std::string(81, 't'),
         "transducer needs 1 to 80 printable ASCII characters, not " + std::string(81, 't')},
        // A value refused is shown with its control bytes spelled out.
        {"prefilter = \x01", "prefilter needs 1 to 80 printable ASCII characters, not \\x01"},
        {"recording = a\x7F"
         "b",
         "recording needs 1 to 40 printable ASCII characters, not a\\x7Fb"},
        {"scale = 2", "scale is given without unit"},
        {"unit = uV", "unit is given without scale"},
        {"# " + std::string(5000, 'c'), "longer than 4096 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        writeFile(path, "# a lab\nsubject = S1\n" + c.line + "\nlabels = Fp1,Fp2,C3,C4,P3,P4,O1,O2\n");
        RecordingDescription d;
        d.subject = "before";
        const Told told = readTelling(path, d);
        EXPECT_EQ(told.step, Step::usage);
        EXPECT_EQ(exitStatus(told.step), 2);
        // The whole captured text is compared, so a second complaint about the same file would
        // fail the case too.
        EXPECT_EQ(told.errors, toldLine(path + " line 3: " + c.why));
        EXPECT_EQ(d.subject, "before");
        EXPECT_TRUE(d.labels.empty());
    }
    // A scale the header cannot hold is told at the scale's line, by its
    // keys.
    writeFile(path, "unit = count\nscale = 1e-30\n");
    RecordingDescription d;
    Told told = readTelling(path, d);
    EXPECT_EQ(told.step, Step::usage);
    const std::string start =
        std::string(programName()) + ": " + path + " line 2: scale = 1e-30, unit = count: the physical range ";
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test; the figures that follow are left open.
    EXPECT_EQ(told.errors.rfind(start, 0), 0U) << told.errors;
    // What is not a regular file is not read.
    std::filesystem::remove(path);
    // The file had to go first, as a directory cannot be made under a name that a file holds.
    std::filesystem::create_directory(path);
    told = readTelling(path, d);
    EXPECT_EQ(told.step, Step::failed);
    EXPECT_EQ(exitStatus(told.step), 1);
    EXPECT_EQ(told.errors, toldLine("cannot read " + path + ": not a regular file"));
}

TEST(PhysicalRange, ARefusalNamesTheValuesAsTheyWereGiven)
{
    // Shared by the two cases with scale 5, whose refusals differ only in how the source spells
    // the values: as options or as keys of the description.
    const std::string countTail =
        ": the physical range -4.1943e+07 to 4.1943e+07 count does not fit the header's 8 characters within half a "
        "count; count takes a scale below 1.1920928955078125 and not too small, an SI unit (uV, mV, V, ...) a far "
        "wider span";
    struct Case {
        ScaleSource source;
        double scale;
        const char* unit;
        std::string refusal;
    };
    const Case cases[] = {
        {ScaleSource::options, 5, "count", "--scale 5 --unit count" + countTail},
        {ScaleSource::description, 5, "count", "scale = 5, unit = count" + countTail},
        // The scale as it reads back, not rounded to six digits: 1.19209
        // itself is taken.
        {ScaleSource::options, 1.1920929, "count",
         "--scale 1.1920929 --unit count: the physical range -1e+07 to 1e+07 count does not fit the header's 8 "
         "characters within half a count; count takes a scale below 1.1920928955078125 and not too small, an SI "
         "unit (uV, mV, V, ...) a far wider span"},
        {ScaleSource::description, 5e-300, "uV",
         "scale = 5e-300, unit = uV: the physical range -4.1943e-293 to 4.1943e-293 uV does not fit the header's 8 "
         "characters within half a count, in V with any prefix from p to G"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refusal);
        PhysicalRange range;
        // The function returns the refusal as text, and an empty optional when the range was
        // chosen.
        EXPECT_EQ(choosePhysicalRange(c.scale, c.unit, range, c.source), c.refusal);
    }
    PhysicalRange range;
    // 1.1920928955078125 times 8388608 is exactly 10000000, which takes nine characters with a
    // minus sign. 1.19209 gives about 9999976, which takes eight and fits. The source is left to
    // its default here.
    EXPECT_EQ(choosePhysicalRange(1.19209, "count", range), std::nullopt);
}

}  // namespace

namespace {

// sensor-describe run in the workspace's work directory.
RunResult describe(const Workspace& ws, const std::string& arguments, const std::string& out)
{
    // The arguments go into the command line unquoted, so an empty string adds none and a caller
    // must quote a path itself. The output path is wrapped in single quotes and so must not
    // contain one.
    return runIn(ws, std::string(SENSOR_DESCRIBE_BIN) + " " + arguments, ">'" + out + "'");
}

TEST(PhysicalRange, MicroIsTakenAsALabTypesIt)
{
    const std::string sign = "\xC2\xB5";  // U+00B5 MICRO SIGN
    const std::string mu = "\xCE\xBC";    // U+03BC GREEK SMALL LETTER MU
    struct Case {
        std::string unit;
        bool accepted;
        std::string ascii;  // as the header holds it
    };
    // The length limit applies to the ASCII form: the sign with seven digits is nine bytes of
    // UTF-8 but becomes the eight characters "u1234567", while one digit more is refused. The sign
    // must come first, once, with something after it, and half of its two-byte sequence does not
    // count.
    const std::vector<Case> cases = {
        {"uV", true, "uV"},
        {sign + "V", true, "uV"},
        {mu + "V", true, "uV"},
        {sign + "Ohm", true, "uOhm"},
        {sign + "1234567", true, "u1234567"},
        {sign + "12345678", false, ""},
        {sign, false, ""},
        {sign + sign + "V", false, ""},
        {"V" + sign, false, ""},
        {sign + " V", false, ""},
        {"\xC2V", false, ""},
        {"\xB5V", false, ""},
        {"\xC3\xA9V", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        EXPECT_EQ(unitAccepted(c.unit), c.accepted);
        if (!c.accepted) {
            continue;
        }
        EXPECT_EQ(asciiUnit(c.unit), c.ascii);
        // The header gets the ASCII unit, or another prefix of it.
        PhysicalRange range;
        // At scale 0.5 the range is about 4194304 either way, eight characters with the minus, so
        // the unit need not move to another prefix.
        ASSERT_FALSE(choosePhysicalRange(0.5, c.unit, range));
        EXPECT_EQ(range.unit, c.ascii);
    }
    PhysicalRange range;
    // Scale 2 gives about 16777216 uV, nine characters with the minus, so the range is expected in
    // mV instead.
    ASSERT_FALSE(choosePhysicalRange(2, mu + "V", range));
    EXPECT_EQ(range.unit, "mV");

    // recording.conf takes either, and keeps it as given.
    Workspace ws;
    const std::string path = (ws.work / "recording.conf").string();
    for (const std::string& unit : {sign + "V", mu + "V"}) {
        SCOPED_TRACE(unit);
        writeFile(path, "scale = 0.5\nunit = " + unit + "\n");
        RecordingDescription d;
        const Told told = readTelling(path, d);
        ASSERT_EQ(told.step, Step::done) << told.errors;
        // The description keeps the UTF-8 bytes; the ASCII spelling appears only in what asciiUnit
        // returns and in the chosen range.
        EXPECT_EQ(d.unit, unit);
    }
}

TEST(SensorDescribe, PrintsEachFieldGivenOnALineOfItsOwn)
{
    Workspace ws;
    const std::string out = (ws.root / "out.txt").string();
    struct Case {
        const char* what;
        std::string conf;  // no recording.conf when empty
        std::string arguments;
        int status;
        std::string lines;
        std::string errors;
    };
    // The first file lists its keys in exactly the reverse of the expected order, so output that
    // followed the file would fail. Labels are joined again with bare commas while "O 2" keeps its
    // inner space, and $(cup) and the quotes must come out literally. Ten digits of scale rule out
    // printing with the usual six, which would give 0.0123457.
    const Case cases[] = {
        {"every key, in the order of the keys",
         "prefilter = HP:0.1Hz LP:100Hz\ntransducer = AgAgCl $(cup)\nrecording = resting 'state'\n"
         "subject = S 07\nlabels = Fp1, Fp2,C3 ,C4,P3,P4,O1,O 2\nunit=uV\n  scale = 0.0223517\n",
         "", 0,
         "scale 0.0223517\nunit uV\nlabels Fp1,Fp2,C3,C4,P3,P4,O1,O 2\nsubject S 07\nrecording resting 'state'\n"
         "transducer AgAgCl $(cup)\nprefilter HP:0.1Hz LP:100Hz\n",
         ""},
        {"only what is given", "# a lab\nsubject = S1\n", "", 0, "subject S1\n", ""},
        {"the scale as given", "scale = 0.0123456789\nunit = uV\n", "", 0, "scale 0.0123456789\nunit uV\n", ""},
        {"no description", "", "", 0, "", ""},
        {"another directory", "", "--workdir=" + shellQuoted((ws.root / "lab").string()), 0, "subject L\n", ""},
        {"a bad line", "subject = S1\nscale = 2\n", "", 2, "",
         "sensor-describe: recording.conf line 2: scale is given without unit\n"},
        {"an operand", "", "WORKDIR", 2, "", "sensor-describe: unexpected argument 'WORKDIR'\n"},
    };
    std::filesystem::create_directory(ws.root / "lab");
    writeFile(ws.root / "lab" / "recording.conf", "subject = L\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the file of the case before, so that an empty `conf` really means no file;
        // removing one that is not there is no error.
        std::filesystem::remove(ws.work / "recording.conf");
        if (!c.conf.empty()) {
            writeFile(ws.work / "recording.conf", c.conf);
        }
        const RunResult run = describe(ws, c.arguments, out);
        EXPECT_EQ(run.status, c.status);
        // The shell empties the output file on every run, so nothing lingers from the previous
        // case. After the bad line it must be empty, although the subject above that line was
        // good.
        EXPECT_EQ(readFile(out), c.lines);
        // Compares the first line of the errors and ignores whatever follows it. With no errors,
        // find gives npos, adding 1 wraps to 0, and the result is the empty string.
        EXPECT_EQ(run.errors.substr(0, run.errors.find('\n') + 1), c.errors);
    }
    // Standard output that cannot take the lines.
    writeFile(ws.work / "recording.conf", "subject = S1\n");
    // On Linux every write to /dev/full fails for lack of space, so the program must notice the
    // failure and not exit with 0. The description needs a field, or there would be nothing to
    // write.
    const RunResult full = describe(ws, "", "/dev/full");
    EXPECT_EQ(full.status, 1);
    EXPECT_EQ(full.errors, "sensor-describe: cannot write standard output: No space left on device\n");
}

}  // namespace
