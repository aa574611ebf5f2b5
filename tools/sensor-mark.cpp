// sensor-mark: appends event marks to events.csv in the working directory,
// one whole line each, stamped with the wall clock that stamps the rows.
//
//   sensor-mark [--workdir DIR] [--at MS] TEXT...
//   sensor-mark [--workdir DIR] -
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventLine.hpp"
#include "eventsFile.hpp"
#include "failure.hpp"
#include "fileIo.hpp"
#include "toolArguments.hpp"
#include "wallClock.hpp"

namespace {

constexpr ToolInterface tool{
    .program = "sensor-mark",
    .usage =
        "usage: sensor-mark [--workdir DIR] [--at MS] TEXT...\n"
        "       sensor-mark [--workdir DIR] -\n",
    .description =
        "Appends an event to DIR/events.csv (DIR defaults to .): the wall-clock time\n"
        "in milliseconds since the epoch, the clock that stamps the rows, and the\n"
        "TEXT words joined by spaces (a word that starts with - comes after --).\n"
        "With -, every line of standard input is one event, stamped when it\n"
        "arrives and written at once.\n"
        "A text is 1 to 200 printable UTF-8 characters.\n",
    .footer = "See sensor-mark(1).\n",
    .maxOperands = SIZE_MAX,
};

// A line of standard input longer than this is refused unread: 200
// characters of UTF-8 take at most 800 bytes.
constexpr size_t maxLineBytes = 1024;

constexpr char textRule[] = "a mark's text must be 1 to 200 printable UTF-8 characters";

struct Arguments {
    std::string workDir = ".";
    std::optional<uint64_t> atMs;
    bool fromInput = false;
    std::string text;  // the TEXT words joined by spaces
};

// Reads the command line: done, stop after --help or --version, or usage
// after a usage error or a refused text. Words of a text that start with
// '-' come after "--".
Step parseArguments(int argc, char** argv, Arguments& args)
{
    const ToolOption options[] = {
        optionText("workdir", "DIR", args.workDir, "the working directory of the recording (default .)"),
        optionNumber("at", "MS", args.atMs, 0, INT64_MAX, "needs milliseconds since the epoch",
                     "the event's time in milliseconds since the epoch, for\n"
                     "marks made afterwards (not with -)"),
    };
    std::vector<std::string> operands;
    if (const Step step = readToolArguments(argc, argv, tool, options, operands); step != Step::done) {
        return step;
    }
    if (operands.empty()) {
        return usageError(tool, "no text to mark");
    }
    args.fromInput = operands.size() == 1 && operands[0] == "-";
    if (args.fromInput) {
        return args.atMs ? usageError(tool, "--at gives the time of one mark, not of standard input's") : Step::done;
    }
    for (size_t i = 0; i < operands.size(); ++i) {
        args.text += (i == 0 ? "" : " ") + operands[i];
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
    } else if (const int err = appendEvent(fd, {args.atMs ? static_cast<int64_t>(*args.atMs) : millis(), args.text});
               err != 0) {
        reportFailure("write", path.c_str(), err);
        step = Step::failed;
    }
    if (close(fd) != 0 && step != Step::failed) {
        reportFailure("write", path.c_str(), errno);
        step = Step::failed;
    }
    return exitStatus(step);
}
