// Tests of the units the C++ tools share: the reading of the command line
// and the text made fit for JSON.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "failure.hpp"
#include "printableText.hpp"
#include "toldSome.hpp"
#include "toolArguments.hpp"

namespace {

// The help prints usage, description, the options and footer in that order; a refused command line
// repeats usage alone. With maxOperands at 2, a third operand is refused.
constexpr ToolInterface tool{
    .program = "sensor-tool",
    .usage = "usage: sensor-tool [--scale F] [--json] A [B]\n",
    .description = "What it does.\n",
    .footer = "See sensor-tool(1).\n",
    .maxOperands = 2,
};

// The destinations of the options of sensor-tool.
struct Destinations {
    // The initial values are the defaults: an option absent from the line leaves its destination
    // as it is here.
    std::string scale = "1";
    std::optional<std::string> unit;
    bool json = false;
    std::vector<std::string> hosts;
    uint64_t port = 8250;
    // An optional tells an option that was not given from one given as 0, as --at=0 is.
    std::optional<uint64_t> at;
};

// Binds each option to a member of d, into which the reading writes, so d must stay in place as
// long as the table is used.
std::vector<ToolOption> table(Destinations& d)
{
    return {
        optionText("scale", "F", d.scale, "one count is F units"),
        optionText("unit", "UNIT", d.unit, "the unit"),
        optionFlag("json", d.json, "print JSON"),
        optionTexts("allow-host", "NAME", d.hosts, "also answer for NAME;\nrepeatable"),
        optionNumber("port", "N", d.port, 1, 65535, "needs 1 to 65535", "the port"),
        optionNumber("at", "YYYY-MM-DDTHH:MM:SS[.mmm]", d.at, 0, INT64_MAX, "needs milliseconds", "the time"),
    };
}

struct Reading {
    Step step;
    Destinations into;
    std::vector<std::string> operands;
    std::string out;
    std::string errors;
};

// Reads words as the command line of sensor-tool, inside the test's own process. The destinations
// start from their defaults and both output streams are captured, so that help and errors can be
// compared as text.
Reading readLine(std::vector<std::string> words)
{
    // The program's name takes the place of argv[0]. It goes in before the pointers are taken, as
    // an insertion moves the strings they point into.
    words.insert(words.begin(), "sensor-tool");
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    Reading r{};
    const std::vector<ToolOption> options = table(r.into);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.step = readToolArguments(static_cast<int>(words.size()), argv.data(), tool, options, r.operands);
    r.out = testing::internal::GetCapturedStdout();
    r.errors = testing::internal::GetCapturedStderr();
    return r;
}

// The first line mixes the two ways of giving a value, --scale=0.5 and --unit uV, with operands at
// both ends, which must come out in their order.
TEST(ToolArguments, FillsEachDestinationAndTakesTheOperandsAnywhere)
{
    const Reading r = readLine({"first", "--scale=0.5", "--unit", "uV", "--json", "--allow-host=a", "--allow-host", "b",
                                "--port", "80", "--at=0", "second"});
    ASSERT_EQ(r.step, Step::done) << r.errors;
    EXPECT_EQ(r.into.scale, "0.5");
    EXPECT_EQ(r.into.unit, "uV");
    EXPECT_TRUE(r.into.json);
    EXPECT_EQ(r.into.hosts, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(r.into.port, 80U);
    EXPECT_EQ(r.into.at, 0U);
    EXPECT_EQ(r.operands, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(r.errors, "");

    // What is not given keeps its default; a text given twice keeps the
    // last; an abbreviation that names one option is that option.
    const Reading few = readLine({"--scale", "2", "--scale=3", "--js"});
    ASSERT_EQ(few.step, Step::done) << few.errors;
    EXPECT_EQ(few.into.scale, "3");
    EXPECT_TRUE(few.into.json);
    EXPECT_EQ(few.into.unit, std::nullopt);
    EXPECT_EQ(few.into.port, 8250U);
    EXPECT_EQ(few.into.at, std::nullopt);
    EXPECT_TRUE(few.into.hosts.empty());

    // A value that looks like an option is still the value; "--" ends the
    // options, and "-" is an operand.
    const Reading dashes = readLine({"--scale", "-1", "-", "--", "--json"});
    // The -1 is taken as the value of --scale before it can be read as an option, and the --json
    // after -- becomes an operand, so the flag stays false.
    ASSERT_EQ(dashes.step, Step::done) << dashes.errors;
    EXPECT_EQ(dashes.into.scale, "-1");
    EXPECT_FALSE(dashes.into.json);
    EXPECT_EQ(dashes.operands, (std::vector<std::string>{"-", "--json"}));
}

TEST(ToolArguments, TheHelpIsPrintedFromTheTable)
{
    const Reading r = readLine({"--help"});
    EXPECT_EQ(r.step, Step::stop);
    // Descriptions start after 21 characters: two blanks, the 17 of "--allow-host NAME" and two
    // more blanks. A longer head, as that of --at, stands on a line of its own, and a line break
    // inside a description goes on at the same indent. The last two options are not in table();
    // the reader adds them.
    EXPECT_EQ(r.out,
              "usage: sensor-tool [--scale F] [--json] A [B]\n"
              "\n"
              "What it does.\n"
              "\n"
              "  --scale F          one count is F units\n"
              "  --unit UNIT        the unit\n"
              "  --json             print JSON\n"
              "  --allow-host NAME  also answer for NAME;\n"
              "                     repeatable\n"
              "  --port N           the port\n"
              "  --at YYYY-MM-DDTHH:MM:SS[.mmm]\n"
              "                     the time\n"
              "  -h, --help         this text\n"
              "  --version          the version\n"
              "\n"
              "See sensor-tool(1).\n");
}

// Each case gives a command line and the way it must end: done and stop exit with 0, usage with 2
// after one line of explanation and the usage text.
TEST(ToolArguments, HowACommandLineEnds)
{
    struct Case {
        std::vector<std::string> words;
        Step step;
        int status;
        std::string line;  // told on standard error before the usage
        const char* out;   // the start of standard output
    };
    // The refused numbers lie at the edges: 65536 is one above the range of --port,
    // 9223372036854775808 one above INT64_MAX but still within 64 unsigned bits, and
    // 99999999999999999999 beyond those too. Signs and blanks are refused even where the value
    // would fit, as in +80 or -0. Among joined short options the first letter decides: -hx is the
    // help and -qz reports -q.
    const Case cases[] = {
        {{"a"}, Step::done, 0, "", ""},
        {{"--"}, Step::done, 0, "", ""},
        {{"-h"}, Step::stop, 0, "", "usage: sensor-tool"},
        {{"-hx"}, Step::stop, 0, "", "usage: sensor-tool"},
        {{"--help"}, Step::stop, 0, "", "usage: sensor-tool"},
        {{"--version"}, Step::stop, 0, "", "sensor-tool "},
        // The options are read in order: what comes first decides.
        {{"--help", "--bogus"}, Step::stop, 0, "", "usage: sensor-tool"},
        {{"--version", "--port=0"}, Step::stop, 0, "", "sensor-tool "},
        {{"--bogus", "--help"}, Step::usage, 2, "unknown option '--bogus'", ""},
        {{"--port=0", "--help"}, Step::usage, 2, "--port needs 1 to 65535, not 0", ""},
        {{"--bogus"}, Step::usage, 2, "unknown option '--bogus'", ""},
        {{"--bogus=3"}, Step::usage, 2, "unknown option '--bogus'", ""},
        {{"-x"}, Step::usage, 2, "unknown option '-x'", ""},
        {{"-qz"}, Step::usage, 2, "unknown option '-q'", ""},
        {{"--a", "1"}, Step::usage, 2, "unknown option '--a'", ""},  // --allow-host or --at
        {{"a", "--scale"}, Step::usage, 2, "option '--scale' needs a value", ""},
        {{"--json=yes"}, Step::usage, 2, "option '--json' takes no value", ""},
        {{"--version=2"}, Step::usage, 2, "option '--version' takes no value", ""},
        {{"--help=1"}, Step::usage, 2, "option '--help' takes no value", ""},
        {{"a", "b", "c"}, Step::usage, 2, "unexpected argument 'c'", ""},
        {{"--port", "65536"}, Step::usage, 2, "--port needs 1 to 65535, not 65536", ""},
        {{"--port", "+80"}, Step::usage, 2, "--port needs 1 to 65535, not +80", ""},
        {{"--port", "80 "}, Step::usage, 2, "--port needs 1 to 65535, not 80 ", ""},
        {{"--port="}, Step::usage, 2, "--port needs 1 to 65535, not ", ""},
        {{"--at", "-0"}, Step::usage, 2, "--at needs milliseconds, not -0", ""},
        {{"--at", "-5"}, Step::usage, 2, "--at needs milliseconds, not -5", ""},
        {{"--at", "9223372036854775808"}, Step::usage, 2, "--at needs milliseconds, not 9223372036854775808", ""},
        {{"--at", "99999999999999999999"}, Step::usage, 2, "--at needs milliseconds, not 99999999999999999999", ""},
    };
    for (const Case& c : cases) {
        std::string words;
        for (const std::string& w : c.words) {
            words += " " + w;
        }
        SCOPED_TRACE(words);
        const Reading r = readLine(c.words);
        EXPECT_EQ(r.step, c.step);
        EXPECT_EQ(exitStatus(r.step), c.status);
        EXPECT_EQ(r.errors, c.line.empty() ? "" : "sensor-tool: " + c.line + "\n" + tool.usage);
        // Only the start is compared, and an empty c.out matches any output; the check below
        // therefore asks for no output at all unless the step is stop.
        EXPECT_EQ(r.out.substr(0, std::strlen(c.out)), c.out);
        if (c.step != Step::stop) {
            EXPECT_EQ(r.out, "");
        }
    }
}

// Both readings happen in one process, so nothing the first one leaves behind, such as its place
// in the line, may make the second skip words.
TEST(ToolArguments, ASecondReadingSeesTheWholeLine)
{
    EXPECT_EQ(readLine({"--json", "a"}).step, Step::done);
    const Reading again = readLine({"--json", "a"});
    EXPECT_TRUE(again.into.json);
    EXPECT_EQ(again.operands.size(), 1U);
}

// Bytes that are not valid UTF-8 come out as \x and two hexadecimal digits; valid characters,
// control bytes included, stay as they are. A backslash before an x is itself spelled \x5C, so a
// name that already holds the text \xFF differs in the result from one that holds the byte.
TEST(JsonSafeText, EscapesEveryBadByteAndOnlyThem)
{
    struct Case {
        std::string in;
        std::string out;
    };
    // Escapes go byte by byte: in "\xC3(" the lead byte is spelled out and the parenthesis that
    // fails to continue it is kept. The literal "a\xFF" "b" is in two parts because b is a
    // hexadecimal digit and would be read into the escape.
    const Case cases[] = {
        {"", ""},
        {"plain/RawData1.csv", "plain/RawData1.csv"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\xFF"
         "b",
         "a\\xFFb"},
        {"\xC3", "\\xC3"},                             // cut short at the end
        {"\xC3(", "\\xC3("},                           // cut short by an ASCII byte
        {"\xC0\xAF", "\\xC0\\xAF"},                    // an overlong '/'
        {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},           // another
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},           // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // beyond U+10FFFF
        {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},      // U+10FFFF itself
        {"\x80", "\\x80"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},  // JSON escapes control bytes itself
        {"dir\\name", "dir\\name"},
        {"dir\\xFF", "dir\\x5CxFF"},  // a backslash before 'x' cannot pass for an escape
        {"\\\xFF", "\\\\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(jsonSafeText(c.in), c.out);
    }
}

// Control characters are spelled out as well as bad bytes: those below U+0020, U+007F, and the
// range U+0080 to U+009F, of which the cases take both ends. U+00A0, the next one, passes.
TEST(TerminalText, SpellsOutControlBytesAsJsonSafeTextSpellsOutBadOnes)
{
    struct Case {
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"", ""},
        {"plain/RawData1.csv", "plain/RawData1.csv"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"\x1B[2J", "\\x1B[2J"},  // a terminal's escape sequence
        {"bell\a", "bell\\x07"},
        {"a\tb\nc\rd", "a\\x09b\\x0Ac\\x0Dd"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"\x7F", "\\x7F"},  // DEL
        {"\xC2\x9B"
         "1m",
         "\\xC2\\x9B1m"},                                                  // C1: the one-byte CSI, as UTF-8
        {"\xC2\x80 \xC2\x9F \xC2\xA0", "\\xC2\\x80 \\xC2\\x9F \xC2\xA0"},  // U+00A0 is printable
        {"\x9B", "\\x9B"},                                                 // and as a bad byte
        {"a\xFF"
         "b",
         "a\\xFFb"},
        {"C:\\x", "C:\\x5Cx"},  // a backslash that would read as an escape
        {"C:\\y", "C:\\y"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        EXPECT_EQ(terminalText(c.in), c.out);
        // The form that writes into a buffer must agree with the one that returns a string. 64
        // bytes hold every expected text with its terminating zero, which the returned length
        // leaves out.
        char room[64];
        EXPECT_EQ(terminalTextInto(c.in, room, sizeof room), c.out.size());
        EXPECT_EQ(std::string(room), c.out);
    }
    // Cut where the room ends, at a whole escape or character.
    char room[8];
    // Eight bytes leave seven for text. The spelled-out \x1B takes four, and 4 + 4 is more than 7,
    // so the text stops at abcd; ef, which would fit, is not put in its place.
    EXPECT_EQ(terminalTextInto("abcd\x1B"
                               "ef",
                               room, sizeof room),
              4U);
    EXPECT_EQ(std::string(room), "abcd");
    // Two bytes of ab, three of the euro sign and two of cd make exactly 7.
    EXPECT_EQ(terminalTextInto("ab\xE2\x82\xAC"
                               "cdefg",
                               room, sizeof room),
              7U);
    EXPECT_EQ(std::string(room),
              "ab\xE2\x82\xAC"
              "cd");
    // A room of one byte holds the terminating zero alone.
    EXPECT_EQ(terminalTextInto("abc", room, 1), 0U);
    EXPECT_EQ(std::string(room), "");
}

// Each report is given text with control or bad bytes, and the whole line on standard error is
// compared, from the program's name to the newline.
TEST(FailureReports, ShowWhatComesFromFilesWithItsControlBytesSpelledOut)
{
    struct Case {
        // A function and not a text, so that the report is made while standard error is captured.
        std::function<void()> report;
        std::string line;  // after "<program>: "
    };
    const Case cases[] = {
        {[] { reportFailure("read", "raw\x1B[2J/RawData1.csv", ENOENT); },
         "cannot read raw\\x1B[2J/RawData1.csv: No such file or directory"},
        {[] { reportNote("restore", "tty\a", EIO); }, "cannot restore tty\\x07: Input/output error"},
        {[] { reportFailureReason("write", "out\n.bdf", "it is a raw data file"); },
         "cannot write out\\x0A.bdf: it is a raw data file"},
        {[] { reportRefusal("recording.conf line 2: subject needs 1 to 40 printable ASCII characters, not a\x7F"); },
         "recording.conf line 2: subject needs 1 to 40 printable ASCII characters, not a\\x7F"},
        {[] {
             // The literal is split after \x9B because 3 and 1 are hexadecimal digits and would
             // otherwise belong to the escape.
             reportWarning(
                 "events.csv line 3: \xC2\x9B"
                 "31m");
         },
         "warning: events.csv line 3: \\xC2\\x9B31m"},
        {[] { reportRefusal("caf\xC3\xA9 \xFF"); }, "caf\xC3\xA9 \\xFF"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        testing::internal::CaptureStderr();
        c.report();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(programName()) + ": " + c.line + "\n");
    }
}

// tellByName answers true for the first three calls on one ToldSome, and moreText words the rest.
// Seven calls give 3 named and "4 more lines", four give the singular "1 more line", and none or
// three give an empty text.
TEST(ToldSome, TheFirstThreeAreNamedAndTheRestCounted)
{
    struct Case {
        size_t seen;
        size_t named;
        const char* more;
    };
    const Case cases[] = {{0, 0, ""}, {3, 3, ""}, {4, 3, "1 more line"}, {7, 3, "4 more lines"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seen);
        ToldSome told;
        size_t named = 0;
        for (size_t i = 0; i < c.seen; ++i) {
            named += tellByName(told) ? 1 : 0;
        }
        EXPECT_EQ(named, c.named);
        EXPECT_EQ(moreText(told, "line", "lines"), c.more);
    }
}

}  // namespace
