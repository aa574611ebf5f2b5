// Tests of sensor-mark and of the lines of events.csv: the text rules, the
// quoting, marks piped as they happen, write failures, and marks of several
// processes beside a paced run, every line whole.
#include <gtest/gtest.h>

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
#include "testSupport.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

int64_t nowMs()
{
    timespec now{};
    timespec_get(&now, TIME_UTC);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::string repeated(const std::string& piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

const std::string textRule = "a mark's text must be 1 to 200 printable UTF-8 characters: ";

struct TextCase {
    const char* name;
    std::string text;
    std::string quoted;  // the field written, empty when the text is refused
    std::string reason;  // why it is refused
};

const std::vector<TextCase>& textCases()
{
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

class Mark : public InWorkspace {
protected:
    fs::path events() const { return ws.work / "events.csv"; }

    RunResult mark(const std::string& arguments, const std::string& redirections = "")
    {
        return runIn(ws, std::string(SENSOR_MARK_BIN) + " " + arguments, redirections);
    }
};

TEST_F(Mark, TextRulesAsArgumentAndOnStandardInput)
{
    for (const TextCase& c : textCases()) {
        SCOPED_TRACE(c.name);
        fs::remove(events());
        const int64_t before = nowMs();
        const RunResult run = mark(shellQuoted(c.text));
        const int64_t after = nowMs();
        const std::string written = readFile(events());
        if (c.quoted.empty()) {
            EXPECT_EQ(run.status, 2);
            EXPECT_EQ(run.errors, "sensor-mark: " + textRule + c.reason + "\n");
            EXPECT_EQ(written, "");
        } else {
            ASSERT_EQ(run.status, 0) << run.errors;
            const size_t comma = written.find(',');
            ASSERT_NE(comma, std::string::npos);
            const int64_t ms = std::stoll(written.substr(0, comma));
            EXPECT_GE(ms, before);
            EXPECT_LE(ms, after);
            EXPECT_EQ(written.substr(comma + 1), c.quoted + "\n");
            Event event;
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
        const std::vector<std::string> expected = c.quoted.empty() ? std::vector<std::string>{"first", "last"}
                                                                   : std::vector<std::string>{"first", c.text, "last"};
        EXPECT_EQ(texts, expected);
    }
}

TEST_F(Mark, WordsTimeAndDirectory)
{
    fs::create_directory(ws.root / "elsewhere");
    ASSERT_EQ(mark("--at 1772600767891 eyes  closed").status, 0);
    ASSERT_EQ(mark("--workdir '" + (ws.root / "elsewhere").string() + "' -- -3 dB").status, 0);
    // "-" among other words is a word: only "-" alone reads standard input.
    ASSERT_EQ(mark("--at 1772600767892 - foo", "</dev/null").status, 0);
    EXPECT_EQ(readFile(events()), "1772600767891,\"eyes closed\"\n1772600767892,\"- foo\"\n");
    EXPECT_EQ(readFile(ws.root / "elsewhere" / "events.csv").substr(13), ",\"-3 dB\"\n");

    struct Usage {
        const char* arguments;
        const char* message;
    };
    for (const Usage& u :
         {Usage{"", "no text to mark"}, Usage{"--at", "option '--at' needs a value"},
          Usage{"--at 12x go", "--at needs milliseconds since the epoch, not 12x"},
          Usage{"--at -5 go", "--at needs milliseconds since the epoch, not -5"},
          Usage{"--at -0 x", "--at needs milliseconds since the epoch, not -0"},
          Usage{"--at +5 x", "--at needs milliseconds since the epoch, not +5"},
          Usage{"--at 9223372036854775808 x", "--at needs milliseconds since the epoch, not 9223372036854775808"},
          Usage{"--at 99999999999999999999 go", "--at needs milliseconds since the epoch, not 99999999999999999999"},
          Usage{"--at 5 -", "--at gives the time of one mark, not of standard input's"},
          Usage{"--colour go", "unknown option '--colour'"}}) {
        SCOPED_TRACE(u.arguments);
        const RunResult run = mark(u.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.errors.substr(0, run.errors.find('\n')), std::string("sensor-mark: ") + u.message);
        EXPECT_NE(run.errors.find("usage: sensor-mark"), std::string::npos);
    }
    EXPECT_EQ(readFile(events()), "1772600767891,\"eyes closed\"\n1772600767892,\"- foo\"\n");
}

TEST_F(Mark, PipedLinesAreStampedAndWrittenAsTheyArrive)
{
    LiveRun run = startLive(ws, {SENSOR_MARK_BIN, "-"});
    std::vector<int64_t> sent;
    for (const char* text : {"stimulus 1", "stimulus 2"}) {
        sent.push_back(nowMs());
        feed(run, std::string(text) + "\n");
        // Written before the next line comes, the input still open.
        ASSERT_TRUE(eventually([&] { return lineCount(events()) == sent.size(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // A line too long to hold is refused unread, a last line without its
    // newline is marked at the end of the input.
    feed(run, std::string(5000, 'x') + "\nend");
    endInput(run);
    const RunResult result = finish(run);
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.errors, "sensor-mark: standard input line 3: " + textRule + "it holds more than 1024 bytes\n");
    EventsRead read;
    ASSERT_EQ(readEvents(events().string(), read), 0);
    ASSERT_EQ(read.events.size(), 3U);
    for (size_t i = 0; i < sent.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_GE(read.events[i].ms, sent[i]);
        EXPECT_LE(read.events[i].ms, sent[i] + 200);
    }
    EXPECT_EQ(read.events[2].text, "end");
}

TEST_F(Mark, WriteFailuresNameEventsCsv)
{
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"a directory", [&] { fs::create_directory(events()); }, "Is a directory"},
        {"a FIFO", [&] { ASSERT_EQ(std::system(("mkfifo '" + events().string() + "'").c_str()), 0); },
         "not a regular file"},
        {"a full device", [&] { fs::create_symlink("/dev/full", events()); }, "not a regular file"},
        {"a missing directory", [&] { fs::remove_all(ws.work / "gone"); }, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(events());
        c.prepare();
        const bool gone = std::string(c.name) == "a missing directory";
        const std::string path = gone ? (ws.work / "gone" / "events.csv").string() : "./events.csv";
        const RunResult run = mark(gone ? "--workdir '" + (ws.work / "gone").string() + "' go" : "go");
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.errors, "sensor-mark: cannot write " + path + ": " + c.reason + "\n");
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
            script += std::string(SENSOR_MARK_BIN) + " " + shellQuoted(text(who, i)) + " || exit 1\n";
        }
        loops.push_back(startLive(ws, {"/bin/sh", "-c", script}));
    }
    LiveRun piped = startLive(ws, {SENSOR_MARK_BIN, "-"});
    for (int i = 0; i < perProcess; ++i) {
        feed(piped, text("piped", i) + "\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    endInput(piped);
    EXPECT_EQ(finish(piped).status, 0);
    for (LiveRun& loop : loops) {
        const RunResult result = finish(loop);
        EXPECT_EQ(result.status, 0) << result.errors;
    }
    endInput(recording);
    const RunResult run = finish(recording);
    EXPECT_EQ(run.status, 0) << run.errors;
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
    EXPECT_EQ(readEvents(path.string(), read), 0);
    EXPECT_TRUE(read.events.empty());
    fs::create_directory(path);
    EXPECT_EQ(readEvents(path.string(), read), ioNotRegularFile);
}
