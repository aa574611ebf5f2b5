// Tests of sensor-mark and of the lines of events.csv: the text rules, the
// quoting, marks piped as they happen, write failures, and marks of several
// processes beside a paced run, every line whole.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "eventLine.hpp"
#include "eventsFile.hpp"
#include "fileIo.hpp"
#include "injectedFaults.hpp"
#include "testSupport.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Whole seconds and nanoseconds are joined by integer division, which rounds down: 12 s and
// 345999999 ns give 12345. The seconds are widened to 64 bits before the multiplication, so the
// product cannot overflow a narrower time type.
int64_t nowMs()
{
    timespec now{};
    timespec_get(&now, TIME_UTC);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Takes a string rather than a char, so that a character of several bytes can be repeated whole.
// The result counts characters, not bytes: 200 times a two-byte piece is 400 bytes. With times at
// 0 or below the result is empty.
std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Both rules stand in the messages word for word, as the tests compare complete error lines. A
// refusal of a text is this rule followed by the reason of the case.
const std::string textRule = "a mark's text must be 1 to 200 printable UTF-8 characters: ";
const std::string timeRule = "a time from 1970 to the year 9999, in milliseconds since the epoch";

// In each row of the table exactly one of quoted and reason is filled. The tests branch on quoted
// being empty, so a new accepted case must give its quoted form, enclosing quotes included.
struct TextCase {
    const char* name;
    std::string text;
    std::string quoted;  // the field written, empty when the text is refused
    std::string reason;  // why it is refused
};

// The table is built at the first call and shared afterwards, so the reference stays valid for the
// whole test program.
const std::vector<TextCase>& textCases()
{
    // Lengths and the places of control characters and line breaks count characters from 1, while
    // a fault in the encoding is placed by byte, at the start of the bad sequence: the C1 control
    // after "ab" is character 3, and the cut sequence after "ab" is reported at byte 3, not at its
    // missing end. Inner quotes are doubled and one is put at either end, so the four quotes of
    // the "quotes doubled" text become ten.
    static const std::vector<TextCase> cases = {
        {"200 characters of two bytes", repeated("\xC3\xA9", 200), "\"" + repeated("\xC3\xA9", 200) + "\"", ""},
        {"200 ASCII", std::string(200, 'x'), "\"" + std::string(200, 'x') + "\"", ""},
        {"201 characters", repeated("\xC3\xA9", 201), "", "it holds 201 characters"},
        {"quotes doubled", "say \"go\", then \"\"", "\"say \"\"go\"\", then \"\"\"\"\"", ""},
        {"a comma and four-byte characters", "a,\xF0\x9F\x98\x80", "\"a,\xF0\x9F\x98\x80\"", ""},
        {"newline", "eyes\nclosed", "", "it holds a line break U+000A at character 5"},
        {"line separator", "a\xE2\x80\xA8", "", "it holds a line break U+2028 at character 2"},
        {"bell", "a\x07", "", "it holds the control character U+0007 at character 2"},
        {"tab", "a\tb", "", "it holds the control character U+0009 at character 2"},
        {"delete", "\x7F", "", "it holds the control character U+007F at character 1"},
        {"C1 control", "ab\xC2\x85", "", "it holds the control character U+0085 at character 3"},
        {"byte FF", "ab\xFF", "", "it is not UTF-8 at byte 3"},
        {"overlong slash", "\xC0\xAF", "", "it is not UTF-8 at byte 1"},
        {"surrogate", "x\xED\xA0\x80", "", "it is not UTF-8 at byte 2"},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", "", "it is not UTF-8 at byte 1"},
        {"cut sequence", "ab\xE2\x82", "", "it is not UTF-8 at byte 3"},
    };
    return cases;
}

// Fixture for the tests that run the sensor-mark program itself. The workspace ws comes from the
// base class, and a mark without --workdir is expected in ws.work.
class Mark : public InWorkspace {
protected:
    // Only names the path. Several tests depend on the file being absent, or put something else in
    // its place, before the program runs.
    fs::path events() const { return ws.work / "events.csv"; }

    // The arguments are pasted into the command line as they are, so the shell splits and
    // interprets them. Free text must go through shellQuoted first, while unquoted words, as in
    // "eyes  closed", reach the program as separate arguments.
    RunResult mark(const std::string& arguments, const std::string& redirections = "")
    {
        return runIn(ws, std::string(SENSOR_MARK_BIN) + " " + arguments, redirections);
    }
};

// Every text is tried by two routes, as an argument and as a line of standard input, and must be
// accepted or refused for the same reason on both.
TEST_F(Mark, TextRulesAsArgumentAndOnStandardInput)
{
    for (const TextCase& c : textCases()) {
        SCOPED_TRACE(c.name);
        // Without the removal, marks of the case before would stay in the file, and the check that
        // a refused text writes nothing would fail.
        fs::remove(events());
        // The two readings enclose the run, so the stamp can be checked against them however long
        // the process takes to start.
        const int64_t before = nowMs();
        const RunResult run = mark(shellQuoted(c.text));
        const int64_t after = nowMs();
        const std::string written = readFile(events());
        // Refused input ends in status 2. The whole of the error output is compared, so an extra
        // line would fail as well.
        if (c.quoted.empty()) {
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.errors, "sensor-mark: " + textRule + c.reason + "\n");
            EXPECT_EQ(written, "");
        } else {
            // These two must stop the test on failure: the number is cut out at the comma and
            // parsed below, and std::stoll throws when there are no digits.
            ASSERT_EQ(run.status, 0) << run.errors;
            // The first comma ends the stamp. Later ones belong to the text, as in the case of the
            // comma before a four-byte character.
            const size_t comma = written.find(',');
            ASSERT_NE(comma, std::string::npos);
            const int64_t ms = std::stoll(written.substr(0, comma));
            EXPECT_GE(ms, before);
            EXPECT_LE(ms, after);
            EXPECT_EQ(written.substr(comma + 1), c.quoted + "\n");
            Event event;
            // parseEventLine takes a line without its newline, so the last byte is left off.
            // Reading the text back also undoes the doubling of quotes.
            ASSERT_TRUE(parseEventLine(written.substr(0, written.size() - 1), event));
            EXPECT_EQ(event.ms, ms);
            EXPECT_EQ(event.text, c.text);
        }
        // The same text as one line of standard input, between two good ones;
        // a newline in it makes two good lines.
        if (c.text.find('\n') != std::string::npos) {
            continue;
        }
        fs::remove(events());
        const fs::path input = ws.root / "input.txt";
        // The good lines on either side show that a refused line neither stops the reading nor
        // harms its neighbours: "first" and "last" are written even when the status is 2 for the
        // line between them.
        writeFile(input, "first\n" + c.text + "\nlast\n");
        const RunResult piped = mark("-", "<'" + input.string() + "'");
        EXPECT_EQ(piped.status, c.quoted.empty() ? 2 : 0);
        EXPECT_EQ(piped.errors,
                  c.quoted.empty() ? "sensor-mark: standard input line 2: " + textRule + c.reason + "\n" : "");
        EventsRead read;
        ASSERT_EQ(readEvents(events().string(), read), 0);
        EXPECT_TRUE(read.unreadableLines.empty());
        std::vector<std::string> texts;
        for (const Event& e : read.events) {
            texts.push_back(e.text);
        }
        // A vector rather than a set, because the marks must stand in the order in which the lines
        // came.
        const std::vector<std::string> expected = c.quoted.empty() ? std::vector<std::string>{"first", "last"}
                                                                   : std::vector<std::string>{"first", c.text, "last"};
        EXPECT_EQ(texts, expected);
    }
}

TEST_F(Mark, WordsTimeAndDirectory)
{
    // A directory right under ws.root is accepted as a working directory, since ../RawDataFiles
    // seen from it is the one that ws.work has beside it.
    fs::create_directory(ws.root / "elsewhere");
    // The two spaces between the words are lost when the shell splits them. The words are joined
    // again by a single space, which the comparison further down expects.
    ASSERT_EQ(mark("--at 1772600767891 eyes  closed").status, 0);
    // The lowest and the highest time accepted. One millisecond past the upper one,
    // 253402300800000, is among the refusals below.
    for (const char* bound : {"0", "253402300799999"}) {
        SCOPED_TRACE(bound);
        fs::create_directories(ws.root / "bounds");
        ASSERT_EQ(mark(std::string("--workdir '") + (ws.root / "bounds").string() + "' --at " + bound + " edge").status,
                  0);
        EXPECT_EQ(readFile(ws.root / "bounds" / "events.csv"), std::string(bound) + ",\"edge\"\n");
        // Taken away after each bound, so that the comparison of the whole file sees one line and
        // not also that of the bound before.
        fs::remove_all(ws.root / "bounds");
    }
    // The "--" ends the options. Without it, "-3" would be looked at as an option instead of being
    // the first word of the text.
    ASSERT_EQ(mark("--workdir '" + (ws.root / "elsewhere").string() + "' -- -3 dB").status, 0);
    // "-" among other words is a word: only "-" alone reads standard input.
    ASSERT_EQ(mark("--at 1772600767892 - foo", "</dev/null").status, 0);
    EXPECT_EQ(readFile(events()), "1772600767891,\"eyes closed\"\n1772600767892,\"- foo\"\n");
    // This mark had no --at, so its stamp is the current time and cannot be compared. Milliseconds
    // since 1970 have 13 digits from 2001 until 2286, and substr(13) starts at the comma behind
    // them.
    EXPECT_EQ(readFile(ws.root / "elsewhere" / "events.csv").substr(13), ",\"-3 dB\"\n");

    struct Usage {
        const char* arguments;
        std::string message;
    };
    // A sign is refused even where the value would be in range, as with -0 and +5. Of the large
    // numbers, the one of twenty nines does not fit 64 bits, 9223372036854775807 just fits but is
    // far out of range, and 253402300800000 is the first value past the limit.
    for (const Usage& u :
         {Usage{"", "no text to mark"}, Usage{"--at", "option '--at' needs a value"},
          Usage{"--at 12x go", "--at needs " + timeRule + ", not 12x"},
          Usage{"--at -5 go", "--at needs " + timeRule + ", not -5"},
          Usage{"--at -0 x", "--at needs " + timeRule + ", not -0"},
          Usage{"--at +5 x", "--at needs " + timeRule + ", not +5"},
          Usage{"--at 99999999999999999999 go", "--at needs " + timeRule + ", not 99999999999999999999"},
          Usage{"--at 9223372036854775807 go", "--at needs " + timeRule + ", not 9223372036854775807"},
          Usage{"--at 253402300800000 go", "--at needs " + timeRule + ", not 253402300800000"},
          Usage{"--at 5 -", "--at gives the time of one mark, not of standard input's"},
          Usage{"--colour go", "unknown option '--colour'"}}) {
        SCOPED_TRACE(u.arguments);
        const RunResult run = mark(u.arguments);
        EXPECT_EQ(run.status, 2);
        // Only the first line is compared in full. The usage text follows it and is merely looked
        // for, so its wording can change without touching this table.
        EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')), "sensor-mark: " + u.message);
        EXPECT_NE(run.errors.find("usage: sensor-mark"), std::string::npos);
    }
    // None of the refused calls may have added a line, so the file still holds the two marks made
    // before the table.
    EXPECT_EQ(readFile(events()), "1772600767891,\"eyes closed\"\n1772600767892,\"- foo\"\n");
}

// Three things are checked on one open pipe: each line is written before the next arrives, its
// stamp is the time of its arrival, and bad or unended lines at the end do not disturb the others.
TEST_F(Mark, PipedLinesAreStampedAndWrittenAsTheyArrive)
{
    LiveRun run = startLive(ws, {SENSOR_MARK_BIN, "-"});
    std::vector<int64_t> sent;
    for (const char* text : {"stimulus 1", "stimulus 2"}) {
        sent.push_back(nowMs());
        feed(run, std::string(text) + "\n");
        // Written before the next line comes, the input still open.
        ASSERT_TRUE(eventually([&] { return lineCount(events()) == sent.size(); }));
        // The pause is longer than the 200 ms allowed below. If a line were stamped only when the
        // next one came, its stamp would be at least 300 ms after sent[i] and would fail the
        // check.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // A line too long to hold is refused unread, a last line without its
    // newline is marked at the end of the input.
    feed(run, std::string(5000, 'x') + "\nend");
    endInput(run);
    const RunResult result = finish(run);
    // One refused line sets the status to 2 for the whole run, although the three good lines are
    // written.
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errors, "sensor-mark: standard input line 3: " + textRule + "it holds more than 1024 bytes\n");
    EventsRead read;
    ASSERT_EQ(readEvents(events().string(), read), 0);
    ASSERT_EQ(read.events.size(), 3U);
    // Only the first two marks have a time of sending to compare with. The third, "end", is
    // checked by its text alone.
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(read.events[i].ms, sent[i]);
        EXPECT_LE(read.events[i].ms, sent[i] + 200);
    }
    EXPECT_EQ(read.events[2].text, "end");
}

// Puts three things that cannot take a mark where events.csv belongs. A failure to write ends in
// status 1, apart from the 2 of refused input, and the message names the file relative to the
// working directory.
TEST_F(Mark, WriteFailuresNameEventsCsv)
{
    struct Case {
        const char* name;
        // Returns void because ASSERT_EQ can only be used in such a function. A failed assertion
        // there leaves the lambda, not the test, so the mark is still tried afterwards.
        std::function<void()> prepare;
        std::string reason;
    };
    // The first reason is the system's text for EISDIR, the others are worded by the program. A
    // FIFO without a reader would block an ordinary open for writing, so the case also shows that
    // sensor-mark comes back with an error instead of waiting.
    const std::vector<Case> cases = {
        {"a directory", [&] { fs::create_directory(events()); }, "Is a directory"},
        {"a FIFO", [&] { ASSERT_EQ(std::system(("mkfifo '" + events().string() + "'").c_str()), 0); },
         "not a regular file"},
        {"a full device", [&] { fs::create_symlink("/dev/full", events()); }, "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before left a directory, a FIFO or a symbolic link here. For the link,
        // remove_all takes away the link itself and does not follow it to the device.
        fs::remove_all(events());
        c.prepare();
        const RunResult run = mark("go");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "sensor-mark: cannot write ./events.csv: " + c.reason + "\n");
    }
}

// A working directory counts only when a directory RawDataFiles lies beside it. Each refusal must
// come before events.csv is created, whether the directory is the current one or given by
// --workdir.
TEST_F(Mark, RefusesADirectoryThatIsNoWorkspace)
{
    // Both directories lie one level deeper than ws.work, so that the RawDataFiles of the
    // workspace is not beside them. The second has an entry of that name, but as a file.
    fs::create_directories(ws.root / "lone" / "work");
    fs::create_directories(ws.root / "fileBeside" / "work");
    writeFile(ws.root / "fileBeside" / "RawDataFiles", "");
    struct Case {
        const char* name;
        fs::path cwd;           // where sensor-mark runs
        std::string arguments;  // its arguments
        std::string dir;        // the directory named in the message
        fs::path untouched;     // where no events.csv may appear
    };
    const fs::path lone = ws.root / "lone" / "work";
    const fs::path beside = ws.root / "fileBeside" / "work";
    // The message repeats the directory as it was given, "." when none was. A missing directory
    // gets the same message as one without its neighbour. In the second case the redirection is
    // part of the arguments and is carried out by the shell.
    const std::vector<Case> cases = {
        {"the current directory", lone, "go", ".", lone},
        {"the current directory, marks on standard input", lone, "- </dev/null", ".", lone},
        {"--workdir", ws.work, "--workdir '" + lone.string() + "' go", lone.string(), lone},
        {"--workdir, a missing one", ws.work, "--workdir '" + (ws.work / "gone").string() + "' go",
         (ws.work / "gone").string(), ws.work / "gone"},
        {"--workdir, a file named RawDataFiles beside it", ws.work, "--workdir '" + beside.string() + "' go",
         beside.string(), beside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // env -C changes the directory just before starting sensor-mark, which lets a case run
        // outside ws.work although runIn is given the workspace.
        const RunResult run = runIn(ws, "env -C '" + c.cwd.string() + "' " + SENSOR_MARK_BIN + " " + c.arguments, "");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.errors, "sensor-mark: " + c.dir + " is not a workspace: there is no ../RawDataFiles beside it\n");
        EXPECT_FALSE(fs::exists(c.untouched / "events.csv"));
    }
    // The --workdir cases run in ws.work, which is a workspace itself. A mark must not land there
    // in place of the directory that was refused.
    EXPECT_FALSE(fs::exists(events()));
}

TEST_F(Mark, LinesAfterAnUnterminatedLineAndCrlfInput)
{
    struct Case {
        const char* name;
        std::string before;              // events.csv before the mark, absent when "-"
        std::string input;               // standard input, or empty for a mark of the words "go"
        std::vector<std::string> texts;  // the events read back, in order
        std::vector<long> unreadable;    // the lines that are no event
        int status;
    };
    // After an unterminated line the missing newline has to be written first, or the new mark
    // would run on from 5,"hand" and spoil both. A CR is dropped only right before a newline:
    // "last" and a CR at the end of the input keeps it and is refused as holding a control
    // character, as is "a\rb".
    const std::vector<Case> cases = {
        {"no file", "-", "", {"go"}, {}, 0},
        {"an empty file", "", "", {"go"}, {}, 0},
        {"a last line with its newline", "5,\"hand\"\n", "", {"hand", "go"}, {}, 0},
        {"a last line without its newline", "5,\"hand\"", "", {"hand", "go"}, {}, 0},
        {"an unreadable last line without its newline", "5,\"hand\"\nnot an event", "", {"hand", "go"}, {2}, 0},
        {"several marks after an unterminated line", "5,\"hand\"", "one\ntwo\n", {"hand", "one", "two"}, {}, 0},
        {"CRLF lines", "-", "one\r\ntwo\r\nthree", {"one", "two", "three"}, {}, 0},
        {"a CR alone at the end of the input", "-", "one\r\nlast\r", {"one"}, {}, 2},
        {"a CR within a line", "-", "a\rb\r\nok\r\n", {"ok"}, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(events());
        if (c.before != "-") {
            writeFile(events(), c.before);
        }
        RunResult run;
        if (c.input.empty()) {
            run = mark("go");
        } else {
            const fs::path input = ws.root / "input.txt";
            writeFile(input, c.input);
            run = mark("-", "<'" + input.string() + "'");
        }
        // Status 2 and written marks go together in the last two cases, where one line is refused
        // and the other is kept.
        EXPECT_EQ(run.status, c.status) << run.errors;
        EventsRead read;
        ASSERT_EQ(readEvents(events().string(), read), 0);
        std::vector<std::string> texts;
        for (const Event& e : read.events) {
            texts.push_back(e.text);
        }
        EXPECT_EQ(texts, c.texts);
        EXPECT_EQ(read.unreadableLines, c.unreadable);
        const std::string written = readFile(events());
        // Whatever the file held before, it ends in a newline afterwards, and the search for two
        // in a row shows that one is supplied only where it was missing.
        EXPECT_EQ(written.back(), '\n');
        EXPECT_EQ(written.find("\n\n"), std::string::npos);
    }
}

TEST_F(Mark, MarksOfSeveralProcessesBesideAPacedRunAreWhole)
{
    // Two seconds of rows at the sensor's rate, with marks from two loops of
    // sensor-mark and from one piped marker all the while.
    LiveRun recording =
        startLive(ws, {"/bin/sh", "-c", std::string(SENSOR_STREAM_BIN) + " 500 --rate 250 | " + SENSOR_PIPELINE_BIN});
    constexpr int perProcess = 40;
    // Long texts, so that a line cut or woven into another would show.
    const auto text = [](const std::string& who, int i) {
        return who + " " + std::to_string(i) + " " + std::string(180, 'a' + static_cast<char>(i % 26));
    };
    std::vector<LiveRun> loops;
    for (const std::string who : {"left", "right"}) {
        std::string script;
        for (int i = 0; i < perProcess; ++i) {
            // Stops the loop at the first mark that fails. Without it the shell would return the
            // status of the last command only, and an earlier failure would go unseen.
            script += std::string(SENSOR_MARK_BIN) + " " + shellQuoted(text(who, i)) + " || exit 1\n";
        }
        loops.push_back(startLive(ws, {"/bin/sh", "-c", script}));
    }
    LiveRun piped = startLive(ws, {SENSOR_MARK_BIN, "-"});
    for (int i = 0; i < perProcess; ++i) {
        feed(piped, text("piped", i) + "\n");
        // Spreads the 40 lines over at least 400 ms, so that they fall among the marks of the two
        // loops instead of arriving in one burst.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // sensor-mark reads until its input ends, so the input has to be closed before waiting for the
    // process to finish.
    endInput(piped);
    EXPECT_EQ(finish(piped).status, 0);
    for (LiveRun& loop : loops) {
        const RunResult result = finish(loop);
        EXPECT_EQ(result.status, 0) << result.errors;
    }
    endInput(recording);
    const RunResult run = finish(recording);
    EXPECT_EQ(run.status, 0) << run.errors;
    // The recording must not suffer from the marks either: all 500 rows are in its first file.
    EXPECT_EQ(lineCount(ws.rawFile(1)), 500U);

    EventsRead read;
    ASSERT_EQ(readEvents(events().string(), read), 0);
    EXPECT_TRUE(read.unreadableLines.empty());
    std::set<std::string> expected;
    for (const std::string who : {"left", "right", "piped"}) {
        for (int i = 0; i < perProcess; ++i) {
            expected.insert(text(who, i));
        }
    }
    std::set<std::string> got;
    for (const Event& e : read.events) {
        got.insert(e.text);
    }
    // The set hides a mark written twice, so the number of events is compared too: 3 times 40
    // makes 120.
    EXPECT_EQ(read.events.size(), expected.size());
    EXPECT_EQ(got, expected);
}

}  // namespace

TEST(EventLines, ReadBackAsWritten)
{
    struct Case {
        const char* line;
        bool event;
        int64_t ms;
        const char* text;
    };
    // Text without quotes is accepted as long as it holds no quote itself. Quoted text must close
    // at the very end of the line, with each inner quote doubled. The stamp is digits only, up to
    // the last millisecond of the year 9999, and an empty text is no event in either form.
    const Case cases[] = {
        {"1772600767891,\"eyes closed\"", true, 1772600767891, "eyes closed"},
        {"0,bare text", true, 0, "bare text"},
        {"5,\"a \"\"b\"\"\"", true, 5, "a \"b\""},
        {"5,\"a,b\"", true, 5, "a,b"},
        {"5,\"open", false, 0, ""},
        {"5,\"a\"b\"", false, 0, ""},
        {"5,\"a\" ", false, 0, ""},
        {"5,a\"b", false, 0, ""},
        {"5,", false, 0, ""},
        {"5,\"\"", false, 0, ""},
        {",text", false, 0, ""},
        {"-5,text", false, 0, ""},
        {"5x,text", false, 0, ""},
        {"99999999999999999999,text", false, 0, ""},
        {"253402300799999,\"last\"", true, 253402300799999, "last"},
        {"253402300800000,\"past the year 9999\"", false, 0, ""},
        {"9223372036854775807,text", false, 0, ""},
        {"5,a\tb", false, 0, ""},
        {"no comma", false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Event event;
        ASSERT_EQ(parseEventLine(c.line, event), c.event);
        if (c.event) {
            EXPECT_EQ(event.ms, c.ms);
            EXPECT_EQ(event.text, c.text);
            // Compared with a line made from the expected fields rather than with c.line, which
            // has no newline while eventLine adds one.
            EXPECT_EQ(eventLine(event), eventLine({c.ms, c.text}));
        }
    }
}

TEST(EventLines, ReadFromEventsCsvLineByLine)
{
    Workspace ws;
    const fs::path path = ws.work / "events.csv";
    // The longest text there is, of characters of four bytes, is read whole.
    const std::string longest = repeated("\xF0\x9F\x98\x80", 200);
    writeFile(path, "1,\"first\"\n" + eventLine({2, longest}) + "3," + std::string(5000, 'x') + "\nno event\n" +
                        eventLine({4, "last"}) + "5,\"cut short\"");
    EventsRead read;
    ASSERT_EQ(readEvents(path.string(), read), 0);
    ASSERT_EQ(read.events.size(), 3U);
    EXPECT_EQ(read.events[0].text, "first");
    EXPECT_EQ(read.events[1].text, longest);
    EXPECT_EQ(read.events[2].ms, 4);
    EXPECT_EQ(read.unreadableLines, (std::vector<long>{3, 4, 6}));
    // No file holds no events; what is not a regular file is refused.
    fs::remove(path);
    // The same EventsRead is used again on purpose: its three events must be gone afterwards, so a
    // reading replaces what was there and does not add to it.
    EXPECT_EQ(readEvents(path.string(), read), 0);
    EXPECT_TRUE(read.events.empty());
    fs::create_directory(path);
    EXPECT_EQ(readEvents(path.string(), read), ioNotRegularFile);
}

// Calls appendMark directly, without the program around it. The file is carried from one case to
// the next, so the order of the table matters: each refusal must leave exactly what the first case
// wrote.
TEST(AppendMark, RefusesBeforeWritingAndTellsWhy)
{
    Workspace ws;
    const std::string work = ws.work.string();
    const fs::path events = ws.work / "events.csv";
    fs::create_directories(ws.root / "lone" / "work");
    struct Case {
        const char* name;
        std::string workDir;
        Event event;
        MarkResult result;
        std::string reason;
        std::string written;  // events.csv afterwards
    };
    const std::vector<Case> cases = {
        {"written", work, {5, "go"}, MarkResult::written, "", "5,\"go\"\n"},
        {"a time before 1970", work, {-1, "go"}, MarkResult::badTime, "", "5,\"go\"\n"},
        {"a time past the year 9999", work, {lastEventMs + 1, "go"}, MarkResult::badTime, "", "5,\"go\"\n"},
        {"a text refused",
         work,
         {6, "a\tb"},
         MarkResult::badText,
         "it holds the control character U+0009 at character 2",
         "5,\"go\"\n"},
        {"no workspace", (ws.root / "lone" / "work").string(), {6, "go"}, MarkResult::noWorkspace, "", "5,\"go\"\n"},
        {"the last millisecond",
         work,
         {lastEventMs, "end"},
         MarkResult::written,
         "",
         "5,\"go\"\n253402300799999,\"end\"\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const MarkOutcome outcome = appendMark(c.workDir, c.event);
        EXPECT_EQ(outcome.result, c.result);
        EXPECT_EQ(outcome.reason, c.reason);
        // A refusal is told by the result alone. The error number stays 0, as no system call has
        // failed.
        EXPECT_EQ(outcome.err, 0);
        EXPECT_EQ(readFile(events), c.written);
    }
    EXPECT_FALSE(fs::exists(ws.root / "lone" / "work" / "events.csv"));
    fs::remove(events);
    fs::create_directory(events);
    // Here a call does fail, so the result is failed and err holds the errno value.
    const MarkOutcome failed = appendMark(work, {5, "go"});
    EXPECT_EQ(failed.result, MarkResult::failed);
    EXPECT_EQ(failed.err, EISDIR);
}

namespace {

TEST(MarkFaults, AFailedCallLeavesNoPartOfALine)
{
    // events.csv holds a mark; the open looks at the file (fstat), the mark
    // takes its lock, looks at its size and last byte through a descriptor
    // of its own (fstat, open, fstat, pread, close), writes, and closes.
    const Workspace ws;
    const std::string work = ws.work.string();
    const std::string before = "5,\"go\"\n";
    const std::string after = before + "6,\"next\"\n";
    // Each fault names a call, which of its occurrences fails, and the error; an error of 0 makes
    // a write stop short. After a short write the part already in the file must be taken back. The
    // second close is that of events.csv, the first being that of the descriptor used to look at
    // the last byte. When it fails the line is already there, so failed does not always mean that
    // nothing was written.
    const struct {
        const char* what;
        std::vector<Fault> faults;
        int err;
        std::string left;
    } cases[] = {
        {"the open fails", {{Call::open, 1, EACCES}}, EACCES, before},
        {"the look at the last byte fails", {{Call::pread, 1, EIO}}, EIO, before},
        {"the write fails", {{Call::write, 1, ENOSPC}}, ENOSPC, before},
        {"the write stops short, then fails", {{Call::write, 1, 0}, {Call::write, 2, EDQUOT}}, EDQUOT, before},
        {"interrupted, then written", {{Call::write, 1, EINTR}}, 0, after},
        {"the close fails after the line", {{Call::close, 2, EIO}}, EIO, after},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(eventsPath(work), before);
        MarkOutcome outcome;
        // Only the append runs with faults. Preparing and reading the file stay outside, where
        // their own opens, writes and closes cannot be counted or made to fail.
        withFaults(c.faults, [&] { outcome = appendMark(work, {6, "next"}); });
        EXPECT_EQ(outcome.result, c.err == 0 ? MarkResult::written : MarkResult::failed);
        EXPECT_EQ(outcome.err, c.err);
        EXPECT_EQ(readFile(eventsPath(work)), c.left);
    }
}

}  // namespace
