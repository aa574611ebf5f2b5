#include "toolArguments.hpp"

#include <getopt.h>

#include <cstdio>
#include <cstring>

#include "version.hpp"

namespace {

// The values getopt_long returns for --help (that of -h) and --version; a
// tool's own options return their index in its table plus optionBase. All
// but help's lie above every byte, so that optopt tells them from a letter.
constexpr int helpValue = 'h';
constexpr int versionValue = 256;
constexpr int optionBase = 257;

// The option as written, up to any "=value".
std::string writtenName(const char* text)
{
    const char* equals = std::strchr(text, '=');
    return equals == nullptr ? std::string(text) : std::string(text, static_cast<size_t>(equals - text));
}

}  // namespace

int exitStatus(Step step)
{
    switch (step) {
        case Step::done:
        case Step::stop:
            return 0;
        case Step::usage:
            return 2;
        case Step::failed:
            break;
    }
    return 1;
}

Step usageError(const ToolInterface& tool, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n%s", tool.program, message.c_str(), tool.usage);
    return Step::usage;
}

Step readToolArguments(int argc, char** argv, const ToolInterface& tool, ToolArguments& read)
{
    std::vector<option> table;
    table.reserve(tool.options.size() + 3);
    for (size_t i = 0; i < tool.options.size(); ++i) {
        table.push_back({tool.options[i].name, tool.options[i].takesValue ? required_argument : no_argument, nullptr,
                         static_cast<int>(i) + optionBase});
    }
    table.push_back({"help", no_argument, nullptr, helpValue});
    table.push_back({"version", no_argument, nullptr, versionValue});
    table.push_back({nullptr, 0, nullptr, 0});

    // Zero starts getopt_long afresh, so that a second reading in one
    // process sees the whole command line; opterr off, as the messages are
    // told here.
    optind = 0;
    opterr = 0;
    for (;;) {
        const int got = getopt_long(argc, argv, ":h", table.data(), nullptr);
        if (got == -1) {
            break;
        }
        // After a long option, optind is past it (and past its value).
        const char* written = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        if (got == helpValue) {
            std::fputs(tool.usage, stdout);
            std::fputs(tool.help, stdout);
            return Step::stop;
        }
        if (got == versionValue) {
            std::printf("%s %s\n", tool.program, pipelineVersion);
            return Step::stop;
        }
        if (got == ':') {
            return usageError(tool, "option '" + writtenName(written) + "' needs a value");
        }
        if (got == '?') {
            // optopt names an option of the table when it was given a value
            // it does not take (help's is its letter: "-h" itself cannot be
            // unknown); 0 or another letter when the option is unknown.
            if (optopt >= optionBase || optopt == versionValue || optopt == helpValue) {
                return usageError(tool, "option '" + writtenName(written) + "' takes no value");
            }
            return usageError(
                tool, "unknown option '" +
                          (optopt > 0 ? "-" + std::string(1, static_cast<char>(optopt)) : writtenName(written)) + "'");
        }
        const ToolOption& o = tool.options[static_cast<size_t>(got - optionBase)];
        read.options.push_back({o.name, o.takesValue && optarg != nullptr ? optarg : ""});
    }
    for (int i = optind; i < argc; ++i) {
        if (read.operands.size() == tool.maxOperands) {
            return usageError(tool, "unexpected argument '" + std::string(argv[i]) + "'");
        }
        read.operands.emplace_back(argv[i]);
    }
    return Step::done;
}
