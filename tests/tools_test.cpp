// Tests of the helpers beside the pipeline: the stream generator and the
// chart tool.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "testSupport.hpp"
#include "version.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Runs the generator with its output sent to a file under the workspace root and returns the bytes
// of that file. A caller that passes run judges the status itself; without it, any status but 0
// fails the test. The arguments go into the command unquoted, so one string can carry several
// options. Each call overwrites the same file, and only the returned copy outlives the next call.
std::string stream(const Workspace& ws, const std::string& arguments, RunResult* run = nullptr)
{
    const fs::path out = ws.root / "generated.bin";
    const RunResult result = runIn(ws, std::string(SENSOR_STREAM_BIN) + " " + arguments, ">'" + out.string() + "'");
    if (run != nullptr) {
        *run = result;
    } else {
        EXPECT_EQ(result.status, 0) << arguments << ": " << result.errors;
    }
    return readFile(out);
}

TEST(SensorStream, WritesWholeFramesDeterministically)
{
    Workspace ws;
    const std::string a = stream(ws, "1000");
    // A frame takes 26 bytes, so 1000 frames make exactly 26000: no marker, header or trailing
    // newline is written by default.
    EXPECT_EQ(a.size(), 1000U * 26);
    EXPECT_EQ(stream(ws, "1000 --seed 1"), a);  // 1 is the default seed
    EXPECT_NE(stream(ws, "1000 --seed 2"), a);
    // Zero is a valid count. The helper still expects status 0 here, so this is an empty success
    // and not a refusal.
    EXPECT_EQ(stream(ws, "0"), "");

    const auto frames = decodeStream(a);
    ASSERT_EQ(frames.size(), 1000U);
    for (const Samples& s : frames) {
        // Samples are indexed from 0, so s[3] is channel 4. This stream is made with the default
        // noise, which the comparison with clean below shows to be on.
        EXPECT_EQ(s[3], 100000);  // the flat channel has no noise
    }
    // Without noise channel 1 is a sine starting at 0; with it, it differs.
    const auto clean = decodeStream(stream(ws, "1000 --noise 0"));
    // The sine of 0 is 0, so the very first sample is exact once the noise is off and needs no
    // tolerance.
    EXPECT_EQ(clean[0][0], 0);
    EXPECT_NE(clean, frames);
    EXPECT_EQ(clean[10][3], 100000);
}

TEST(SensorStream, PutsAMarkerBeforeEveryKthFrame)
{
    Workspace ws;
    const std::string plain = stream(ws, "10");
    // Ten frames with a marker every 4 split into runs of 4, 4 and 2 frames. The last substr has
    // no length and takes the remaining 52 bytes.
    const std::string marked = stream(ws, "10 --marker-every 4");
    // Markers before frames 0, 4 and 8.
    EXPECT_EQ(marked, syncMarker + plain.substr(0, 4 * 26) + syncMarker + plain.substr(4 * 26, 4 * 26) + syncMarker +
                          plain.substr(8 * 26));
    // Decoding drops the markers, so both streams must give the same ten frames.
    EXPECT_EQ(decodeStream(marked), decodeStream(plain));
}

// Pins the contract of the command line: help goes to standard output with status 0, a usage error
// goes to standard error with status 2.
TEST(SensorStream, RejectsBadArgumentsAndExplainsItself)
{
    Workspace ws;
    // The text in says is searched for, not compared as a whole. A case that ends it with a
    // newline also pins where the message line ends.
    struct Case {
        const char* arguments;
        int status;
        const char* says;
    };
    // Option values are given both as "--rate=0" and as "--noise 2000000", so both spellings have
    // to be parsed for their range checks to be reached.
    const Case cases[] = {
        {"--help", 0, "usage: sensor-stream FRAMES"},
        {"-h", 0, "usage: sensor-stream FRAMES"},
        {"", 2, "sensor-stream: missing the number of frames\nusage: sensor-stream FRAMES"},
        {"ten", 2, "sensor-stream: FRAMES takes a whole number, not ten\nusage: sensor-stream FRAMES"},
        {"10 11", 2, "sensor-stream: unexpected argument '11'\n"},
        {"10 --marker-every 0", 2, "sensor-stream: --marker-every takes 1 or more, not 0\n"},
        {"10 --rate=0", 2, "sensor-stream: --rate takes frames per second above 0, not 0\n"},
        {"10 --noise 2000000", 2, "sensor-stream: --noise takes 0 to 1000000"},
        {"10 --seed x", 2, "sensor-stream: --seed takes a whole number, not x\n"},
        {"10 --seed", 2, "sensor-stream: option '--seed' needs a value\n"},
        {"10 --bogus", 2, "sensor-stream: unknown option '--bogus'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        RunResult run;
        // Passing run turns off the helper's own status check, which would otherwise fail each
        // case that expects status 2.
        const std::string out = stream(ws, c.arguments, &run);
        EXPECT_EQ(run.status, c.status);
        // The expected status picks the stream to search, so a message printed to the wrong one is
        // not found. Both are shown on failure.
        EXPECT_NE((c.status == 0 ? out : run.errors).find(c.says), std::string::npos) << out << run.errors;
    }
}

TEST(SensorStream, RateOptionPacesTheFrames)
{
    // 200 frames at 2,000 per second cannot take less than 199 / 2000 s.
    Workspace ws;
    const auto start = std::chrono::steady_clock::now();
    const std::string paced = stream(ws, "200 --rate 2000");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The first frame need not wait, which leaves 199 gaps of 0.5 ms, or 99.5 ms, rounded down to
    // whole milliseconds. There is no upper bound, because a busy machine may take far longer.
    EXPECT_GE(elapsed, std::chrono::milliseconds(99));
    // Pacing may change only when the bytes are written, never which bytes.
    EXPECT_EQ(paced, stream(ws, "200"));
}

// Result files of one line each, as after one raw data file.
void writeOneLineOfResults(const Workspace& ws)
{
    // Both files get a line, because the chart tool refuses to run when either one is missing or
    // empty.
    for (const char* name : {"powerData.csv", "averageData.csv"}) {
        writeFile(ws.work / name, "1.0 , 2.0 , 3.0 , 4.0 , 5.0 , 6.0 , 7.0 , 8.0\n");
    }
}

// Goes through the reasons not to draw, one at a time. Valid results are written first, so that
// each run can fail only for the reason under test; the result file is taken away last. No chart
// is ever drawn, so the test needs no gnuplot and has no skip.
TEST(PlotResults, DrawsChartsOrSaysWhatIsMissing)
{
    Workspace ws;
    writeFile(ws.work / "powerData.csv",
              "1.0 , 2.0 , 3.0 , 4.0 , 5.0 , 6.0 , 7.0 , 8.0\n2.0 , 3.0 , 4.0 , 5.0 , 6.0 , 7.0 , 8.0 , 9.0\n");
    writeFile(ws.work / "averageData.csv", "-1.5 , 0 , 1 , 2 , 3 , 4 , 5 , 6\n1.5 , 0 , 1 , 2 , 3 , 4 , 5 , 6\n");
    const std::string tool = PLOT_RESULTS_TOOL;

    // GNUPLOT names the program the tool runs. A path that does not exist gives the same failure
    // on machines with and without gnuplot.
    const RunResult missing = runIn(ws, "env GNUPLOT=/nonexistent/gnuplot " + tool + " . charts", "");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.errors.find("gnuplot is not installed; install it with: sudo apt-get install gnuplot-nox"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(ws.work / "charts" / "power.png"));

    // A description is read by sensor-describe before anything is drawn; a
    // bad one is its message and status 2.
    const std::string describe = std::string("env SENSOR_DESCRIBE=") + SENSOR_DESCRIBE_BIN + " ";
    // The errors text is compared in full, so a second message, for example from gnuplot, would
    // fail the case as well.
    struct Described {
        const char* what;
        std::string environment;
        std::string conf;
        int status;
        std::string errors;
    };
    // A description with bad content gives status 2, while one that cannot be read at all, or has
    // no reader, gives 1.
    const Described described[] = {
        {"an unknown key", describe, "subject = S1\ncolour = blue\n", 2,
         "sensor-describe: recording.conf line 2: unknown key colour\n"},
        {"seven labels", describe, "labels = a,b,c,d,e,f,g\n", 2,
         "sensor-describe: recording.conf line 1: labels: eight names are needed, not 7\n"},
        {"a directory", describe, "", 1, "sensor-describe: cannot read recording.conf: not a regular file\n"},
        {"no sensor-describe", "env SENSOR_DESCRIBE=/nonexistent/sensor-describe ", "subject = S1\n", 1,
         "plot-results: cannot read ./recording.conf: sensor-describe is not installed\n"},
    };
    for (const Described& d : described) {
        SCOPED_TRACE(d.what);
        // The path may hold a file or a directory from the case before; remove_all clears either
        // and accepts that nothing is there.
        fs::remove_all(ws.work / "recording.conf");
        // An empty conf stands for a directory in place of the file, not for an empty file.
        if (d.conf.empty()) {
            fs::create_directory(ws.work / "recording.conf");
        } else {
            writeFile(ws.work / "recording.conf", d.conf);
        }
        const RunResult run = runIn(ws, d.environment + tool + " . charts", "");
        EXPECT_EQ(run.status, d.status);
        EXPECT_EQ(run.errors, d.errors);
        // The output directory itself must not appear. In the first round this also covers the run
        // without gnuplot above, since nothing removes the directory in between.
        EXPECT_FALSE(fs::exists(ws.work / "charts"));
    }
    // The last case leaves a description behind. It is removed so that the next run is decided by
    // the result files alone.
    fs::remove_all(ws.work / "recording.conf");

    // powerData.csv keeps its two good lines, so one missing file out of two is enough to refuse.
    fs::remove(ws.work / "averageData.csv");
    const RunResult empty = runIn(ws, tool + " .", "");
    EXPECT_EQ(empty.status, 1);
    EXPECT_NE(empty.errors.find("no results to plot: ./averageData.csv is missing or empty"), std::string::npos);
}

TEST(PlotResults, TitlesEachPanelWithTheLabelOfItsChannel)
{
    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "gnuplot is not installed here";
    }
    Workspace ws;
    writeOneLineOfResults(ws);
    // The same chart program drawn as SVG, whose titles are text to read.
    const fs::path svgPlot = ws.root / "svg-gnuplot";
    writeFile(svgPlot,
              "#!/bin/sh\n"
              "sed 's/^set terminal pngcairo.*/set terminal svg size 1400,700/' \"$2\" >\"$2.svg.gp\"\n"
              "program=$2.svg.gp; shift 2\n"
              "exec gnuplot -c \"$program\" \"$@\"\n");
    // The script is started as a program, so it needs the execute permission that a newly written
    // file lacks.
    fs::permissions(svgPlot, fs::perms::owner_all);
    const std::string run = std::string("env GNUPLOT=") + svgPlot.string() + " SENSOR_DESCRIBE=" + SENSOR_DESCRIBE_BIN +
                            " " + PLOT_RESULTS_TOOL + " . charts";
    struct Case {
        const char* what;
        const char* conf;  // none when null
        std::vector<std::string> titles;
    };
    // The underscore in Fp_2 is gnuplot markup for a subscript and has to come out as a plain
    // character. Blanks around the commas are dropped, but the one inside "O 2" stays.
    const Case cases[] = {
        {"labels, one of markup characters, one with a space",
         "labels = Fp1, Fp_2 ,C3,C4,P3,P4,O1,O 2\n",
         {"Fp1 (channel 1)", "Fp_2 (channel 2)", "C4 (channel 4)", "O 2 (channel 8)"}},
        {"a description without labels", "subject = S1\n", {"channel 1", "channel 8"}},
        {"no description", nullptr, {"channel 1", "channel 8"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this the last case, which writes no description, would still find the one from
        // the case before.
        fs::remove(ws.work / "recording.conf");
        if (c.conf != nullptr) {
            writeFile(ws.work / "recording.conf", c.conf);
        }
        const RunResult drawn = runIn(ws, run, ">/dev/null");
        ASSERT_EQ(drawn.status, 0) << drawn.errors;
        // Only the terminal was replaced, not the output name, so the file called average.png
        // holds SVG text.
        const std::string svg = readFile(ws.work / "charts" / "average.png");
        for (const std::string& title : c.titles) {
            // The bracket before and the closing tag after make the title the whole text element,
            // so "channel 1" cannot match inside "Fp1 (channel 1)".
            EXPECT_NE(svg.find(">" + title + "</text>"), std::string::npos) << title;
        }
        // These are the cases without labels, where the form with the channel in parentheses must
        // not appear in any panel.
        if (c.titles[0] == "channel 1") {
            EXPECT_EQ(svg.find("(channel"), std::string::npos);
        }
    }
}

TEST(PlotResults, DrawsInTheUnitOfTheDescription)
{
    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "gnuplot is not installed here";
    }
    Workspace ws;
    // With a scale of 0.5 channel 1 comes to 4.0 * 0.25 = 1 here and to -2.0 * 0.5 = -1 in the
    // averages. The other channels come to 2 and 3, so they cannot be mistaken for it.
    writeFile(ws.work / "powerData.csv", "4.0 , 8.0 , 8.0 , 8.0 , 8.0 , 8.0 , 8.0 , 8.0\n");
    writeFile(ws.work / "averageData.csv", "-2.0 , 6.0 , 6.0 , 6.0 , 6.0 , 6.0 , 6.0 , 6.0\n");
    writeFile(ws.work / "recording.conf", "scale = 0.5\nunit = uV\n");
    // The chart program drawn as SVG, whose texts can be read; the values
    // reach gnuplot's data through a table of what is drawn.
    const fs::path svgPlot = ws.root / "svg-gnuplot";
    // Besides changing the terminal, sed adds a plot into a table once the panels are finished. It
    // depends on names in the chart program: ARG1 is the data file, ARG2 the chart, and factor the
    // multiplier already worked out. Each table lands beside its chart, as in power.png-table.
    writeFile(svgPlot,
              "#!/bin/sh\n"
              "sed -e 's/^set terminal pngcairo.*/set terminal svg size 1400,700/' "
              "-e 's/^unset multiplot/unset multiplot; set table ARG2.\"-table\"; "
              "plot ARG1 using 1:(column(1) * factor) with table; unset table/' \"$2\" >\"$2.svg.gp\"\n"
              "program=$2.svg.gp; shift 2\n"
              "exec gnuplot -c \"$program\" \"$@\"\n");
    fs::permissions(svgPlot, fs::perms::owner_all);
    const RunResult drawn = runIn(ws,
                                  std::string("env GNUPLOT=") + svgPlot.string() +
                                      " SENSOR_DESCRIBE=" + SENSOR_DESCRIBE_BIN + " " + PLOT_RESULTS_TOOL + " . charts",
                                  ">/dev/null");
    ASSERT_EQ(drawn.status, 0) << drawn.errors;
    const std::string power = readFile(ws.work / "charts" / "power.png");
    const std::string average = readFile(ws.work / "charts" / "average.png");
    // The axis carries the superscript two, while the title spells out "squared"; both have to
    // follow the unit of the description.
    EXPECT_NE(power.find(">power (uV\u00b2)</tspan>"), std::string::npos);
    EXPECT_NE(power.find("Channel power per raw data file, in uV squared"), std::string::npos);
    EXPECT_NE(average.find(">average (uV)</tspan>"), std::string::npos);
    EXPECT_NE(average.find("Channel average per raw data file, in uV"), std::string::npos);
    // A power takes the scale squared, an average the scale.
    EXPECT_NE(readFile(ws.work / "charts" / "power.png-table").find(" 1"), std::string::npos);
    // The table lists the raw value and then the scaled one. Using the wrong factor would give 2
    // for the power and -0.5 for the average, and neither search would match.
    EXPECT_NE(readFile(ws.work / "charts" / "average.png-table").find(" -1"), std::string::npos);
}

// The workspace holds no result files, so status 2 with exactly this message also shows that
// arguments are judged before the results are looked for.
TEST(PlotResults, RefusesWhatItDoesNotTake)
{
    Workspace ws;
    struct Case {
        const char* arguments;
        const char* message;
    };
    // For "--bogus=3" the message names the option without its value.
    const Case cases[] = {
        {"--bogus", "plot-results: unknown option '--bogus'\n"},
        {"--bogus=3 .", "plot-results: unknown option '--bogus'\n"},
        {"-x", "plot-results: unknown option '-x'\n"},
        {". charts extra", "plot-results: unexpected argument 'extra'\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const RunResult refused = runIn(ws, std::string(PLOT_RESULTS_TOOL) + " " + c.arguments, "");
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.errors, std::string(c.message) + "usage: plot-results [WORKDIR [OUTDIR]]\n");
        EXPECT_FALSE(fs::exists(ws.work / "charts"));
    }
}

TEST(PlotResults, DrawsEveryChannelOfCommonResults)
{
    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "gnuplot is not installed here";
    }
    // Results that once broke the charts: a channel of zeros (no positive
    // value for the log scale), a negative one, a flat one, a single raw data
    // file, and paths with spaces and quotes that must not reach gnuplot as
    // code.
    struct Case {
        const char* what;
        std::string power;
        std::string average;
    };
    // Only channel 1 is zero; the others stay positive and can be drawn on a log scale.
    const std::string zeros = "0.000000 , 2.0 , 3.0 , 4.0 , 5.0 , 6.0 , 7.0 , 8.0\n";
    // In the averages of the first case channel 1 is flat at 0 and channel 2 falls from -1 to -3.
    // The single line of the second case leaves each channel with one point.
    const Case cases[] = {
        {"a channel of zeros over three files", zeros + zeros + zeros,
         "0 , -1 , 1 , 2 , 3 , 4 , 5 , 6\n0 , -2 , 1 , 2 , 3 , 4 , 5 , 6\n0 , -3 , 1 , 2 , 3 , 4 , 5 , 6\n"},
        {"a single raw data file", "1.0 , 20.0 , 300.0 , 4.0 , 5.0 , 6.0 , 7.0 , 8.0\n",
         "-1.5 , 0 , 1 , 2 , 3 , 4 , 5 , 6\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Workspace ws;
        // Pasted into a single-quoted gnuplot string, the quote after q would end that string and
        // the system command would create a file PWNED. The x=' then opens a string again, so the
        // line would still parse. The output directory below does the same job for double quotes.
        const fs::path dir = ws.root / "q'; system 'touch PWNED'; x=' and space";
        fs::create_directories(dir);
        writeFile(dir / "powerData.csv", c.power);
        writeFile(dir / "averageData.csv", c.average);
        const fs::path charts = dir / "charts \"2\"";
        const RunResult drawn = runIn(
            ws, std::string(PLOT_RESULTS_TOOL) + " " + shellQuoted(dir.string()) + " " + shellQuoted(charts.string()),
            ">/dev/null");
        EXPECT_EQ(drawn.status, 0);
        // gnuplot can warn and still exit with 0, so the status alone would not reveal a range it
        // had to adjust.
        EXPECT_EQ(drawn.errors, "") << "gnuplot warned";
        for (const char* chart : {"power.png", "average.png"}) {
            const std::string png = readFile(charts / chart);
            // Stops the test on a missing or nearly empty chart before the check of the eight-byte
            // PNG signature.
            ASSERT_GT(png.size(), 1000U) << chart;
            EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n") << chart;
        }
        // The touch would act in the current directory of gnuplot, which could be the one the tool
        // was started in or the one with the results.
        EXPECT_FALSE(fs::exists(ws.work / "PWNED"));
        EXPECT_FALSE(fs::exists(dir / "PWNED"));
    }
}

TEST(PlotResults, StatusTellsAChartThatWasNotWritten)
{
    if (std::system("command -v gnuplot >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "gnuplot is not installed here";
    }
    Workspace ws;
    writeOneLineOfResults(ws);
    // A directory where the average chart goes: that one cannot be written.
    fs::create_directories(ws.work / "charts" / "average.png");
    const RunResult run = runIn(ws, std::string(PLOT_RESULTS_TOOL) + " . charts", ">/dev/null");
    // One failed chart makes the whole run fail, yet the other chart must still be written in
    // full, as the size check below shows.
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.errors.find("plot-results: cannot draw charts/average.png"), std::string::npos) << run.errors;
    EXPECT_GT(fs::file_size(ws.work / "charts" / "power.png"), 1000U);
}

TEST(Programs, TellTheirVersionAndUsageBeforeTouchingAnyFile)
{
    // Run in a workspace whose raw data file holds an earlier recording:
    // neither option may start a run.
    struct Case {
        std::string program;
        const char* name;
    };
    const Case cases[] = {
        {SENSOR_PIPELINE_BIN, "sensor-pipeline"},        {SENSOR_STREAM_BIN, "sensor-stream"},
        {SENSOR_DESCRIBE_BIN, "sensor-describe"},        {PLOT_RESULTS_TOOL, "plot-results"},
        {PROCESS_RECORDING_SCRIPT, "process-recording"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Workspace ws;
        writeFile(ws.rawFile(1), "1,2,3,4,5,6,7,8,9\n");
        const fs::path input = ws.root / "stream.bin";
        // Each program gets real input, so one that overlooked the option would have work to do:
        // 600 frames fill a raw data file of 500 rows and start a second.
        writeFile(input, testStream(600));
        // The output is kept outside the work directory, which has to be empty at the end. The
        // help run overwrites the version text.
        const fs::path out = ws.root / "out.txt";
        const RunResult version =
            runIn(ws, c.program + " --version", "<'" + input.string() + "' >'" + out.string() + "'");
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(readFile(out), std::string(c.name) + " " + pipelineVersion + "\n");
        const RunResult help = runIn(ws, c.program + " --help", "<'" + input.string() + "' >'" + out.string() + "'");
        EXPECT_EQ(help.status, 0);
        EXPECT_NE(readFile(out).find(c.name), std::string::npos);
        // Joining the two error outputs checks at once that both runs were silent.
        EXPECT_EQ(version.errors + help.errors, "");
        EXPECT_EQ(readFile(ws.rawFile(1)), "1,2,3,4,5,6,7,8,9\n");
        EXPECT_FALSE(fs::exists(ws.rawFile(2)));
        EXPECT_TRUE(fs::is_empty(ws.work));
    }
}

TEST(Programs, ShowControlBytesOfNamesAndValuesAsEscapes)
{
    Workspace ws;
    // These bytes are the terminal sequence that sets a window title. Printed raw, the name would
    // act on the terminal instead of being shown.
    const fs::path odd = ws.root / "odd\x1B]0;title\a";
    fs::create_directories(odd / "inner");
    // The literal is split because a hex escape takes in every hex digit that follows, and the b
    // would become part of it.
    writeFile(odd / "recording.conf",
              "subject = a\x1B"
              "b\n");
    // The text a user should see: a backslash, an x and two uppercase hex digits for each control
    // byte. The \a is byte 7 and shows as \x07.
    const std::string shown = (ws.root / "odd\\x1B]0;title\\x07").string();
    struct Case {
        std::string command;
        std::string errors;
    };
    // The odd bytes arrive in three ways: in a directory name, in a value inside the description,
    // and in an option value.
    const Case cases[] = {
        {std::string(SENSOR_DESCRIBE_BIN) + " --workdir " + shellQuoted(odd.string()),
         "sensor-describe: " + shown +
             "/recording.conf line 1: subject needs 1 to 40 printable ASCII characters, not a\\x1Bb\n"},
        {std::string(SENSOR_MARK_BIN) + " --workdir " + shellQuoted((odd / "inner").string()) + " go",
         "sensor-mark: " + shown + "/inner is not a workspace: there is no ../RawDataFiles beside it\n"},
        {std::string(SENSOR_MARK_BIN) + " --at " + shellQuoted("1\a"),
         "sensor-mark: --at needs a time from 1970 to the year 9999, in milliseconds since the epoch, not 1\\x07\n"
         "usage: sensor-mark [--workdir DIR] [--at MS] TEXT...\n"
         "       sensor-mark [--workdir DIR] -\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        const RunResult run = runIn(ws, c.command, "");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.errors, c.errors);
    }
}

TEST(Programs, AHelpThatCannotBeWrittenIsAFailure)
{
    // Only the first element spells out its type. The type of the list is deduced from it, and the
    // other pairs are converted.
    for (const auto& [program, name] : {std::pair<std::string, std::string>{SENSOR_PIPELINE_BIN, "sensor-pipeline"},
                                        {SENSOR_STREAM_BIN, "sensor-stream"},
                                        {SENSOR_DESCRIBE_BIN, "sensor-describe"},
                                        {SENSOR_MARK_BIN, "sensor-mark"},
                                        {SENSOR_CHECK_BIN, "sensor-check"}}) {
        for (const char* option : {"--help", "--version"}) {
            SCOPED_TRACE(name + " " + option);
            Workspace ws;
            // Every write to /dev/full fails for lack of space. A program that buffers its output
            // learns of this only when it flushes, so that result has to be checked before it
            // exits with 0.
            const RunResult run = runIn(ws, program + " " + option, ">/dev/full");
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.errors, name + ": cannot write standard output: No space left on device\n");
        }
    }
}

}  // namespace
