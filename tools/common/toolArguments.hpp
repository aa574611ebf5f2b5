// The command line of the C++ tools, read with getopt_long: `--opt=value`
// and `--opt value`, `-h` beside `--help`, `--version`, and a usage error
// told in one line followed by the usage. Also the one result type of the
// tools' steps.
#pragma once

#include <span>
#include <string>
#include <vector>

// How a step of a tool ended: `done` and carry on; `stop` when the help or
// the version was shown and there is nothing more to do; `usage` after a
// usage error was told; `failed` after a failure was told.
enum class Step { done, stop, usage, failed };

// The exit status that ends a tool after `step`: 0 for done and stop, 2 for
// a usage error, 1 for a failure.
int exitStatus(Step step);

// One long option of a tool, named without its dashes ("scale").
struct ToolOption {
    const char* name;
    bool takesValue;
};

// What the reader needs to know of a tool: its program name, the usage line
// (ended by a newline), the help printed after it by --help, its options
// beside --help and --version, and how many operands it takes at most.
struct ToolInterface {
    const char* program;
    const char* usage;
    const char* help;
    std::span<const ToolOption> options;
    size_t maxOperands;
};

// An option as given: its name without the dashes, and its value ("" for an
// option that takes none).
struct GivenOption {
    std::string name;
    std::string value;
};

// What the command line held, options in the order given.
struct ToolArguments {
    std::vector<GivenOption> options;
    std::vector<std::string> operands;
};

// Reads argv into `read`. Returns done; stop after printing the help or
// the version on standard output; or usage after telling an unknown
// option, an option without its value, a value given to an option that
// takes none, or one operand too many (see usageError).
Step readToolArguments(int argc, char** argv, const ToolInterface& tool, ToolArguments& read);

// Tells a usage error: "PROGRAM: MESSAGE" on one line, then the usage, on
// standard error. Returns Step::usage.
Step usageError(const ToolInterface& tool, const std::string& message);
