// sensor-describe: reads a working directory's recording.conf with the one
// reader every tool uses, and prints what it describes, one field a line,
// for the shell tools around the pipeline.
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "failure.hpp"
#include "fileIo.hpp"
#include "printableText.hpp"
#include "recordingDescription.hpp"
#include "toolArguments.hpp"

namespace {

constexpr ToolInterface tool{
    .program = "sensor-describe",
    .usage = "usage: sensor-describe [--workdir DIR]\n",
    .description =
        "Reads DIR/recording.conf (DIR defaults to .) as every tool reads it and\n"
        "prints each field it gives as one line, the key, a space and the value:\n"
        "scale, unit, labels (the eight, joined by commas), subject, recording,\n"
        "transducer and prefilter, in that order. A value is printable ASCII and\n"
        "holds no newline; `while read -r key value` reads the lines. Nothing is\n"
        "printed when DIR holds no recording.conf. A bad line is told by number,\n"
        "with exit status 2.\n",
    .footer = "See sensor-describe(1) and recording.conf(5).\n",
    .maxOperands = 0,
};

// The lines of `description`, only the fields it gives. The reader takes
// printable ASCII only; the values are shown as a terminal must show any
// text from a file all the same, so that no later rule can let a control
// byte through.
std::string fieldLines(const RecordingDescription& description)
{
    std::string lines;
    if (description.scaled) {
        // The shortest text that reads back as the same scale.
        char scale[32];
        char* end = std::to_chars(scale, scale + sizeof scale, description.scale).ptr;
        lines += "scale " + std::string(scale, static_cast<size_t>(end - scale)) + "\n";
        lines += "unit " + terminalText(description.unit) + "\n";
    }
    if (!description.labels.empty()) {
        std::string joined;
        for (const std::string& label : description.labels) {
            joined += (joined.empty() ? "" : ",") + label;
        }
        lines += "labels " + terminalText(joined) + "\n";
    }
    const std::pair<const char*, const std::string*> texts[] = {{"subject", &description.subject},
                                                                {"recording", &description.recording},
                                                                {"transducer", &description.transducer},
                                                                {"prefilter", &description.prefilter}};
    for (const auto& [key, value] : texts) {
        if (!value->empty()) {
            lines += std::string(key) + " " + terminalText(*value) + "\n";
        }
    }
    return lines;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string workDir = ".";
    const ToolOption options[] = {
        optionText("workdir", "DIR", workDir, "the working directory of the recording (default .)"),
    };
    std::vector<std::string> operands;
    if (const Step step = readToolArguments(argc, argv, tool, options, operands); step != Step::done) {
        return exitStatus(step);
    }
    RecordingDescription description;
    if (const Step step = readRecordingDescription(recordingDescriptionPath(workDir), description);
        step != Step::done) {
        return exitStatus(step);
    }
    const std::string lines = fieldLines(description);
    if (const int err = writeAll(STDOUT_FILENO, lines.data(), lines.size()); err != 0) {
        reportFailure("write", "standard output", err);
        return 1;
    }
    return 0;
}
