// Tests of the units the C++ tools share: the reading of the command line
// and the text made fit for JSON.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "jsonText.hpp"
#include "toldSome.hpp"
#include "toolArguments.hpp"

namespace {

constexpr std::array<ToolOption, 3> options{{{"scale", true}, {"unit", true}, {"json", false}}};
const ToolInterface tool{"sensor-tool", "usage: sensor-tool [--scale F] [--json] A [B]\n", "help text\n", options, 2};

struct Reading {
    Step step;
    ToolArguments read;
    std::string out;
    std::string errors;
};

Reading readLine(std::vector<std::string> words)
{
    words.insert(words.begin(), "sensor-tool");
    std::vector<char*> argv;
    for (std::string& w : words) {
        argv.push_back(w.data());
    }
    argv.push_back(nullptr);
    Reading r{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    r.step = readToolArguments(static_cast<int>(words.size()), argv.data(), tool, r.read);
    r.out = testing::internal::GetCapturedStdout();
    r.errors = testing::internal::GetCapturedStderr();
    return r;
}

TEST(ToolArguments, ReadsBothSpellingsOfAValueAndTheOperandsAnywhere)
{
    const Reading r = readLine({"first", "--scale=0.5", "--unit", "uV", "--json", "second"});
    ASSERT_EQ(r.step, Step::done) << r.errors;
    ASSERT_EQ(r.read.options.size(), 3U);
    EXPECT_EQ(r.read.options[0].name, "scale");
    EXPECT_EQ(r.read.options[0].value, "0.5");
    EXPECT_EQ(r.read.options[1].value, "uV");
    EXPECT_EQ(r.read.options[2].name, "json");
    EXPECT_EQ(r.read.operands, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(r.errors, "");

    // A value that looks like an option is still the value; "--" ends the
    // options.
    const Reading dashes = readLine({"--scale", "-1", "--", "--json"});
    ASSERT_EQ(dashes.step, Step::done) << dashes.errors;
    EXPECT_EQ(dashes.read.options[0].value, "-1");
    EXPECT_EQ(dashes.read.operands, std::vector<std::string>{"--json"});
}

TEST(ToolArguments, HelpAndVersionStopOnStandardOutput)
{
    for (const char* word : {"-h", "--help", "--version"}) {
        SCOPED_TRACE(word);
        // The options are read in order: what comes first decides.
        EXPECT_EQ(readLine({"--bogus", word}).step, Step::usage);
        const Reading first = readLine({word, "--bogus"});
        EXPECT_EQ(first.step, Step::stop);
        EXPECT_EQ(exitStatus(first.step), 0);
        EXPECT_EQ(first.errors, "");
        EXPECT_EQ(first.out.rfind(std::string(word) == "--version" ? "sensor-tool " : "usage: sensor-tool", 0), 0U)
            << first.out;
    }
}

TEST(ToolArguments, AUsageErrorIsOneLineThenTheUsage)
{
    struct Case {
        std::vector<std::string> words;
        const char* line;
    };
    const Case cases[] = {
        {{"--bogus"}, "sensor-tool: unknown option '--bogus'"},
        {{"--bogus=3"}, "sensor-tool: unknown option '--bogus'"},
        {{"-x"}, "sensor-tool: unknown option '-x'"},
        {{"a", "--scale"}, "sensor-tool: option '--scale' needs a value"},
        {{"--json=yes"}, "sensor-tool: option '--json' takes no value"},
        {{"--version=2"}, "sensor-tool: option '--version' takes no value"},
        {{"--help=1"}, "sensor-tool: option '--help' takes no value"},
        {{"a", "b", "c"}, "sensor-tool: unexpected argument 'c'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        const Reading r = readLine(c.words);
        EXPECT_EQ(r.step, Step::usage);
        EXPECT_EQ(exitStatus(r.step), 2);
        EXPECT_EQ(r.errors, std::string(c.line) + "\n" + tool.usage);
        EXPECT_EQ(r.out, "");
    }
}

TEST(ToolArguments, ASecondReadingSeesTheWholeLine)
{
    EXPECT_EQ(readLine({"--json", "a"}).step, Step::done);
    const Reading again = readLine({"--json", "a"});
    EXPECT_EQ(again.read.options.size(), 1U);
    EXPECT_EQ(again.read.operands.size(), 1U);
}

TEST(ToolArguments, EachStepHasItsExitStatus)
{
    EXPECT_EQ(exitStatus(Step::done), 0);
    EXPECT_EQ(exitStatus(Step::stop), 0);
    EXPECT_EQ(exitStatus(Step::usage), 2);
    EXPECT_EQ(exitStatus(Step::failed), 1);
}

TEST(JsonSafeText, EscapesEveryBadByteAndOnlyThem)
{
    struct Case {
        std::string in;
        std::string out;
    };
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
