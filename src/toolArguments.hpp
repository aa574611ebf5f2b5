// The command line of every C++ program, read with getopt_long from one
// table per program. Each entry names a long option, the word its help
// shows for the value, the typed destination the reader fills and the help
// line; the help is printed from the same table, so that it cannot drift
// from the options. Also the one result type of a program's steps.
//
// A program describes itself once and declares its options where its
// arguments live:
//
//     constexpr ToolInterface tool{.program = "sensor-tool", .usage = "usage: ...\n",
//                                  .description = "...\n", .footer = "See sensor-tool(1).\n",
//                                  .maxOperands = 2};
//     Arguments args;
//     const ToolOption options[] = {
//         optionText("workdir", "DIR", args.workDir, "the working directory (default .)"),
//         optionFlag("json", args.json, "print one JSON object"),
//     };
//     std::vector<std::string> operands;
//     const Step step = readToolArguments(argc, argv, tool, options, operands);
//
// A value the reader cannot check (a scale, a date) is read as a text and
// checked by the program after the reading, with usageError.
//
// Every program reads `--opt=value` and `--opt value`, a unique abbreviation
// of a long option, "--" to end the options, -h and --help, --version, and
// tells a usage error in one line followed by the usage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

// How a step of a program ended: `done` and carry on; `stop` when the help
// or the version was shown and there is nothing more to do; `usage` after a
// usage error was told; `failed` after a failure was told.
enum class Step { done, stop, usage, failed };

// The exit status that ends a program after `step`: 0 for done and stop, 2
// for a usage error, 1 for a failure.
int exitStatus(Step step);

// A whole number's destination: digits only, no sign, from `least` to `most`;
// anything else is refused as "--NAME REFUSAL, not VALUE".
template <typename Into>
struct WholeNumberInto {
    Into* into;
    uint64_t least;
    uint64_t most;
    const char* refusal;
};

// Where the reader puts an option's value, by kind: a flag sets its bool; a
// text keeps the last value given (an optional text also says whether one
// was); a repeatable text appends every value; a whole number is checked and
// keeps the last.
using OptionInto = std::variant<bool*, std::string*, std::optional<std::string>*, std::vector<std::string>*,
                                WholeNumberInto<uint64_t>, WholeNumberInto<std::optional<uint64_t>>>;

// One long option: its name without the dashes ("scale"), the word the help
// shows for its value ("FACTOR"; null for a flag), its destination and its
// help, whose further lines ('\n') the help indents under the first. The
// texts must outlive the reading; only `value` may be null.
struct ToolOption {
    const char* name;
    const char* value;
    OptionInto into;
    const char* help;
};

// The makers of the table's entries, one for each kind of destination.
ToolOption optionFlag(const char* name, bool& into, const char* help);
ToolOption optionText(const char* name, const char* value, std::string& into, const char* help);
ToolOption optionText(const char* name, const char* value, std::optional<std::string>& into, const char* help);
ToolOption optionTexts(const char* name, const char* value, std::vector<std::string>& into, const char* help);
ToolOption optionNumber(const char* name, const char* value, uint64_t& into, uint64_t least, uint64_t most,
                        const char* refusal, const char* help);
ToolOption optionNumber(const char* name, const char* value, std::optional<uint64_t>& into, uint64_t least,
                        uint64_t most, const char* refusal, const char* help);

// What the help says around the options, and the rest the reader needs to
// know of a program: its name, the usage (lines each ended by a newline),
// the hand-written paragraphs printed between the usage and the options, the
// lines printed after them (each text ends with a newline), and how many
// operands it takes at most.
struct ToolInterface {
    const char* program;
    const char* usage;
    const char* description;
    const char* footer;
    size_t maxOperands;
};

// Reads argv in order into the destinations of `options` and the operands
// into `operands`, and names the program in every failure report from now
// on. Returns done; stop after printing the help or the version on standard
// output (failed when standard output could not take it); or usage after
// telling an unknown option, an option without its value, a value given to
// a flag, a whole number refused, or one operand too many (see usageError).
// What comes first decides: an error before --help is told, --help before an
// error is shown.
Step readToolArguments(int argc, char** argv, const ToolInterface& tool, std::span<const ToolOption> options,
                       std::vector<std::string>& operands);

// The help as --help prints it: the usage, a blank line, the description,
// a blank line, one entry per option of `options` and then -h, --help and
// --version, a blank line and the footer.
std::string helpText(const ToolInterface& tool, std::span<const ToolOption> options);

// Tells a usage error: "PROGRAM: MESSAGE" on one line, then the usage, on
// standard error. Returns Step::usage.
Step usageError(const ToolInterface& tool, const std::string& message);
