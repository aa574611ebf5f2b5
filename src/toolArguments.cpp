#include "toolArguments.hpp"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "failure.hpp"
#include "version.hpp"

namespace {

// The values getopt_long returns for --help (that of -h) and --version; a
// program's own options return their index in its table plus optionBase.
// All but help's lie above every byte, so that optopt tells them from a
// letter.
constexpr int helpValue = 'h';
constexpr int versionValue = 256;
constexpr int optionBase = 257;

// An entry's left column longer than this puts its help on the next line,
// so that one long entry does not push every help far to the right.
constexpr size_t widestEntry = 24;

// The option as written, up to any "=value".
std::string writtenName(const char* text)
{
    const char* equals = std::strchr(text, '=');
    return equals == nullptr ? std::string(text) : std::string(text, static_cast<size_t>(equals - text));
}

bool takesValue(const ToolOption& o)
{
    return !std::holds_alternative<bool*>(o.into);
}

// Reads `text` as a whole number from least to most: digits only, all of it.
bool wholeNumber(const std::string& text, uint64_t least, uint64_t most, uint64_t& value)
{
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value);
    return !text.empty() && text.front() >= '0' && text.front() <= '9' && ec == std::errc{} && stop == end &&
           value >= least && value <= most;
}

// Fills the destination of `o` with `value`; usage after telling a refused
// number.
Step fill(const ToolInterface& tool, const ToolOption& o, const std::string& value)
{
    struct Filler {
        const ToolInterface& tool;
        const ToolOption& o;
        const std::string& value;
        Step operator()(bool* into) const
        {
            *into = true;
            return Step::done;
        }
        Step operator()(std::string* into) const
        {
            *into = value;
            return Step::done;
        }
        Step operator()(std::optional<std::string>* into) const
        {
            *into = value;
            return Step::done;
        }
        Step operator()(std::vector<std::string>* into) const
        {
            into->push_back(value);
            return Step::done;
        }
        Step refused(const char* refusal) const
        {
            return usageError(tool, "--" + std::string(o.name) + " " + refusal + ", not " + value);
        }
        Step operator()(const WholeNumberInto<uint64_t>& n) const
        {
            uint64_t got = 0;
            if (!wholeNumber(value, n.least, n.most, got)) {
                return refused(n.refusal);
            }
            *n.into = got;
            return Step::done;
        }
        Step operator()(const WholeNumberInto<std::optional<uint64_t>>& n) const
        {
            uint64_t got = 0;
            if (!wholeNumber(value, n.least, n.most, got)) {
                return refused(n.refusal);
            }
            *n.into = got;
            return Step::done;
        }
    };
    return std::visit(Filler{tool, o, value}, o.into);
}

// Prints the help or the version; failed when standard output cannot take
// it (a closed pipe, a full disk).
Step show(const std::string& text)
{
    errno = 0;
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
        reportFailure("write", "standard output", errno != 0 ? errno : EIO);
        return Step::failed;
    }
    return Step::stop;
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

ToolOption optionFlag(const char* name, bool& into, const char* help)
{
    return {name, nullptr, &into, help};
}

ToolOption optionText(const char* name, const char* value, std::string& into, const char* help)
{
    return {name, value, &into, help};
}

ToolOption optionText(const char* name, const char* value, std::optional<std::string>& into, const char* help)
{
    return {name, value, &into, help};
}

ToolOption optionTexts(const char* name, const char* value, std::vector<std::string>& into, const char* help)
{
    return {name, value, &into, help};
}

ToolOption optionNumber(const char* name, const char* value, uint64_t& into, uint64_t least, uint64_t most,
                        const char* refusal, const char* help)
{
    return {name, value, WholeNumberInto<uint64_t>{&into, least, most, refusal}, help};
}

ToolOption optionNumber(const char* name, const char* value, std::optional<uint64_t>& into, uint64_t least,
                        uint64_t most, const char* refusal, const char* help)
{
    return {name, value, WholeNumberInto<std::optional<uint64_t>>{&into, least, most, refusal}, help};
}

std::string helpText(const ToolInterface& tool, std::span<const ToolOption> options)
{
    struct Entry {
        std::string left;
        const char* help;
    };
    std::vector<Entry> entries(options.size());
    std::transform(options.begin(), options.end(), entries.begin(), [](const ToolOption& o) {
        return Entry{"--" + std::string(o.name) + (o.value != nullptr ? " " + std::string(o.value) : ""), o.help};
    });
    entries.push_back({"-h, --help", "this text"});
    entries.push_back({"--version", "the version"});
    size_t width = 0;
    for (const Entry& e : entries) {
        width = e.left.size() <= widestEntry ? std::max(width, e.left.size()) : width;
    }
    const std::string indent(width + 4, ' ');
    std::string text = std::string(tool.usage) + "\n" + tool.description + "\n";
    for (const Entry& e : entries) {
        text += "  " + e.left;
        text += e.left.size() <= width ? std::string(width - e.left.size() + 2, ' ') : "\n" + indent;
        for (const char* c = e.help; *c != '\0'; ++c) {
            text += *c;
            if (*c == '\n' && c[1] != '\0') {
                text += indent;
            }
        }
        text += "\n";
    }
    return text + "\n" + tool.footer;
}

Step usageError(const ToolInterface& tool, const std::string& message)
{
    reportRefusal(message);
    std::fputs(tool.usage, stderr);
    return Step::usage;
}

Step readToolArguments(int argc, char** argv, const ToolInterface& tool, std::span<const ToolOption> options,
                       std::vector<std::string>& operands)
{
    setProgramName(tool.program);
    std::vector<option> table;
    table.reserve(options.size() + 3);
    for (size_t i = 0; i < options.size(); ++i) {
        table.push_back({options[i].name, takesValue(options[i]) ? required_argument : no_argument, nullptr,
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
        // getopt_long keeps its state in globals: a program reads its
        // command line once, before it starts a thread.
        const int got = getopt_long(argc, argv, ":h", table.data(), nullptr);  // NOLINT(concurrency-mt-unsafe)
        if (got == -1) {
            break;
        }
        // After a long option, optind is past it (and past its value).
        const char* written = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        if (got == helpValue) {
            return show(helpText(tool, options));
        }
        if (got == versionValue) {
            return show(std::string(tool.program) + " " + pipelineVersion + "\n");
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
        const ToolOption& o = options[static_cast<size_t>(got - optionBase)];
        if (const Step step = fill(tool, o, takesValue(o) && optarg != nullptr ? optarg : ""); step != Step::done) {
            return step;
        }
    }
    for (int i = optind; i < argc; ++i) {
        if (operands.size() == tool.maxOperands) {
            return usageError(tool, "unexpected argument '" + std::string(argv[i]) + "'");
        }
        operands.emplace_back(argv[i]);
    }
    return Step::done;
}
