// sensor-mark: appends event marks to events.csv in the working directory,
// one whole line each, stamped with the wall clock that stamps the rows.
#include <unistd.h>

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
#include "workspace.hpp"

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
        "DIR must be the working directory of a workspace, with ../RawDataFiles\n"
        "beside it.\n"
        "With -, every line of standard input is one event, stamped when it\n"
        "arrives and written at once; a line may end with CRLF.\n"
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
    const std::string atRefusal = std::string("needs ") + eventTimeRule;
    const ToolOption options[] = {
        optionText("workdir", "DIR", args.workDir, "the working directory of the recording (default .)"),
        optionNumber("at", "MS", args.atMs, 0, lastEventMs, atRefusal.c_str(),
                     "the event's time in milliseconds since the epoch, from 1970\n"
                     "to the year 9999, for marks made afterwards (not with -)"),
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
    if (const Refusal refusal = eventTextRefusal(args.text)) {
        reportRefusal(std::string(textRule) + ": " + *refusal);
        return Step::usage;
    }
    return Step::done;
}

// Appends `event` to events.csv in `workDir` and tells what went wrong:
// done, usage for a refused text (`where` names its line of standard
// input, or is empty), failed for a workspace gone or a failure to write.
Step mark(const std::string& workDir, const Event& event, const std::string& where)
{
    const MarkOutcome outcome = appendMark(workDir, event);
    switch (outcome.result) {
        case MarkResult::written:
            return Step::done;
        case MarkResult::badText:
            reportRefusal(where + textRule + ": " + outcome.reason);
            return Step::usage;
        case MarkResult::badTime:
            reportRefusal(where + "the time must be " + eventTimeRule);
            return Step::usage;
        case MarkResult::noWorkspace:
            reportFailureReason("write", eventsPath(workDir).c_str(), "the workspace is gone");
            return Step::failed;
        case MarkResult::failed:
            break;
    }
    reportFailure("write", eventsPath(workDir).c_str(), outcome.err);
    return Step::failed;
}

// Marks each line of standard input as it arrives; a last line without its
// newline is marked at the end of the input, and a CR before a newline ends
// the line with it, as a script on another system writes its lines.
// Returns done when all were written, usage when some were refused (the
// others are written), failed after a failure to write or to read, which
// ends it.
Step markInput(const std::string& workDir)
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
        const std::string where = "standard input line " + std::to_string(reader.lineNumber) + ": ";
        if (got == ioLineTooLong) {
            reportRefusal(where + textRule + ": it holds more than " + std::to_string(maxLineBytes) + " bytes");
            step = Step::usage;
            continue;
        }
        if (!line.empty() && line.back() == '\r' && !reader.unterminated) {
            line.remove_suffix(1);
        }
        const Step marked = mark(workDir, {arrived, std::string(line)}, where);
        if (marked == Step::failed) {
            return marked;
        }
        if (marked != Step::done) {
            step = marked;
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
    if (!isWorkspace(args.workDir)) {
        reportRefusal(args.workDir + " is not a workspace: there is no " + rawDataDirectory + " beside it");
        return exitStatus(Step::usage);
    }
    return exitStatus(
        args.fromInput ? markInput(args.workDir)
                       : mark(args.workDir, {args.atMs ? static_cast<int64_t>(*args.atMs) : millis(), args.text}, ""));
}
