// sensor-mark: appends event marks to events.csv in the working directory,
// one whole line each, stamped with the wall clock that stamps the rows.
//
//   sensor-mark [--workdir DIR] [--at MS] TEXT...
//   sensor-mark [--workdir DIR] -
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "eventLine.hpp"
#include "eventsFile.hpp"
#include "failure.hpp"
#include "fileIo.hpp"
#include "toolArguments.hpp"
#include "wallClock.hpp"

namespace {

constexpr char usage[] =
    "usage: sensor-mark [--workdir DIR] [--at MS] TEXT...\n"
    "       sensor-mark [--workdir DIR] -\n";

constexpr char help[] =
    "Appends an event to DIR/events.csv (DIR defaults to .): the wall-clock time\n"
    "in milliseconds since the epoch, the clock that stamps the rows, and the\n"
    "TEXT words joined by spaces (a word that starts with - comes after --).\n"
    "With -, every line of standard input is one event, stamped when it\n"
    "arrives and written at once.\n"
    "A text is 1 to 200 printable UTF-8 characters.\n"
    "\n"
    "  --workdir DIR  the working directory of the recording (default .)\n"
    "  --at MS        the event's time in milliseconds since the epoch, for\n"
    "                 marks made afterwards (not with -)\n"
    "  --help         this text\n"
    "  --version      the version\n"
    "\n"
    "See sensor-mark(1).\n";

// A line of standard input longer than this is refused unread: 200
// characters of UTF-8 take at most 800 bytes.
constexpr size_t maxLineBytes = 1024;

constexpr std::array<ToolOption, 2> options{{{"workdir", true}, {"at", true}}};
constexpr ToolInterface tool{"sensor-mark", usage, help, options, SIZE_MAX};

constexpr char textRule[] = "a mark's text must be 1 to 200 printable UTF-8 characters";

struct Arguments {
    std::string workDir = ".";
    bool atGiven = false;
    int64_t atMs = 0;
    bool fromInput = false;
    std::string text;  // the TEXT words joined by spaces
};

// Takes an option as given: --workdir or --at.
Step takeOption(const GivenOption& given, Arguments& args)
{
    if (given.name == "workdir") {
        args.workDir = given.value;
        return Step::done;
    }
    const char* begin = given.value.data();
    const char* end = begin + given.value.size();
    const auto [stop, ec] = std::from_chars(begin, end, args.atMs);
    if (ec != std::errc{} || stop != end || args.atMs < 0 || given.value.front() == '-') {
        return usageError(tool, "--at needs milliseconds since the epoch, not " + given.value);
    }
    args.atGiven = true;
    return Step::done;
}

// Reads the command line: done, stop after --help or --version, or usage
// after a usage error or a refused text. Words of a text that start with
// '-' come after "--".
Step parseArguments(int argc, char** argv, Arguments& args)
{
    ToolArguments read;
    Step step = readToolArguments(argc, argv, tool, read);
    for (size_t i = 0; step == Step::done && i < read.options.size(); ++i) {
        step = takeOption(read.options[i], args);
    }
    if (step != Step::done) {
        return step;
    }
    if (read.operands.empty()) {
        return usageError(tool, "no text to mark");
    }
    args.fromInput = read.operands.size() == 1 && read.operands[0] == "-";
    if (args.fromInput) {
        return args.atGiven ? usageError(tool, "--at gives the time of one mark, not of standard input's") : Step::done;
    }
    for (size_t i = 0; i < read.operands.size(); ++i) {
        args.text += (i == 0 ? "" : " ") + read.operands[i];
    }
    if (const std::string refusal = eventTextRefusal(args.text); !refusal.empty()) {
        std::fprintf(stderr, "sensor-mark: %s: %s\n", textRule, refusal.c_str());
        return Step::usage;
    }
    return Step::done;
}

// Appends the line of `event` with one write: on an O_APPEND descriptor
// it lands whole after whatever the others appended. 0 or the error.
int appendEvent(int fd, const Event& event)
{
    const std::string line = eventLine(event);
    return writeAll(fd, line.data(), line.size());
}

// Marks each line of standard input as it arrives; a last line without its
// newline is marked at the end of the input. Returns done when all were
// written, usage when some were refused (the others are written), failed
// after a failure to write or to read, which ends it.
Step markInput(int fd, const std::string& path)
{
    Step step = Step::done;
    char buffer[maxLineBytes + 1];
    LineReader reader;
    startLineReader(reader, STDIN_FILENO, buffer, sizeof buffer);
    for (;;) {
        std::string_view line;
        const int got = readBoundedLine(reader, line);
        if (got == ioEndOfFile) {
            return step;
        }
        if (got != 0 && got != ioLineTooLong) {
            reportFailure("read", "standard input", got);
            return Step::failed;
        }
        const int64_t arrived = millis();
        const std::string refusal = got == ioLineTooLong
                                        ? "it holds more than " + std::to_string(maxLineBytes) + " bytes"
                                        : eventTextRefusal(line);
        if (!refusal.empty()) {
            std::fprintf(stderr, "sensor-mark: standard input line %ld: %s: %s\n", reader.lineNumber, textRule,
                         refusal.c_str());
            step = Step::usage;
        } else if (const int err = appendEvent(fd, {arrived, std::string(line)}); err != 0) {
            reportFailure("write", path.c_str(), err);
            return Step::failed;
        }
    }
}

}  // namespace

int main(int argc, char** argv)
{
    setProgramName(tool.program);
    Arguments args;
    if (const Step parsed = parseArguments(argc, argv, args); parsed != Step::done) {
        return exitStatus(parsed);
    }
    const std::string path = eventsPath(args.workDir);
    int fd = -1;
    if (const int err = openRegularFileForAppend(path.c_str(), fd); err != 0) {
        reportFailure("write", path.c_str(), err);
        return 1;
    }
    Step step = Step::done;
    if (args.fromInput) {
        step = markInput(fd, path);
    } else if (const int err = appendEvent(fd, {args.atGiven ? args.atMs : millis(), args.text}); err != 0) {
        reportFailure("write", path.c_str(), err);
        step = Step::failed;
    }
    if (const int err = closeFile(fd); err != 0 && step != Step::failed) {
        reportFailure("write", path.c_str(), err);
        step = Step::failed;
    }
    return exitStatus(step);
}
