#include "recordingDescription.hpp"


#include <cerrno>
#include <iterator>
#include <utility>

#include "fileFormats.hpp"
#include "fileIo.hpp"
#include "headerText.hpp"
#include "physicalRange.hpp"

namespace {

constexpr char keys[][11] = {"scale", "unit", "labels", "subject", "recording", "transducer", "prefilter"};

std::string_view trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Takes `value` for `key` into `description`: empty, or why it is refused.
std::string takeValue(std::string_view key, std::string_view value, RecordingDescription& description)
{
    const std::string text(value);
    if (key == "scale") {
        return parseScale(value, description.scale) ? "" : "scale needs a positive number, not " + text;
    }
    if (key == "unit") {
        description.unit = text;
        return unitAccepted(value) ? "" : "unit needs 1 to 8 printable ASCII characters without a space, not " + text;
    }
    if (key == "labels") {
        const std::string why = parseLabels(value, description.labels);
        return why.empty() ? "" : "labels: " + why;
    }
    std::string& field = key == "subject"      ? description.subject
                         : key == "recording"  ? description.recording
                         : key == "transducer" ? description.transducer
                                               : description.prefilter;
    const size_t most = key == "subject" || key == "recording" ? 40 : 80;
    field = text;
    return printableAscii(value, most)
               ? ""
               : std::string(key) + " needs 1 to " + std::to_string(most) + " printable ASCII characters, not " + text;
}

}  // namespace

std::string recordingDescriptionPath(const std::string& workDir)
{
    return workDir == "." ? "recording.conf"
                          : workDir + (workDir.empty() || workDir.back() == '/' ? "" : "/") + "recording.conf";
}

std::string parseLabels(std::string_view text, std::vector<std::string>& labels)
{
    std::vector<std::string> names;
    for (size_t at = 0;;) {
        const size_t comma = text.find(',', at);
        names.emplace_back(
            trimmed(text.substr(at, comma == std::string_view::npos ? std::string_view::npos : comma - at)));
        if (comma == std::string_view::npos) {
            break;
        }
        at = comma + 1;
    }
    if (names.size() != 8) {
        return "eight names are needed, not " + std::to_string(names.size());
    }
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string number = "label " + std::to_string(i + 1);
        if (names[i].empty()) {
            return number + " is empty";
        }
        if (!printableAscii(names[i], 16)) {
            return number + " needs 1 to 16 printable ASCII characters, not " + names[i];
        }
        for (size_t j = 0; j < i; ++j) {
            if (names[j] == names[i]) {
                return number + " repeats label " + std::to_string(j + 1) + ", " + names[i];
            }
        }
    }
    labels = std::move(names);
    return "";
}

namespace {

// Reads every line of the open description `fd` into `read`: 0, 2 with
// `problem` set for a bad line, 1 with `problem` set for a failed read.
int readLines(int fd, const std::string& path, RecordingDescription& read, long (&givenOn)[std::size(keys)],
              std::string& problem)
{
    char buffer[longestTextLine + 1];
    LineReader reader;
    startLineReader(reader, fd, buffer, sizeof buffer);
    for (;;) {
        std::string_view text;
        const int err = readBoundedLine(reader, text);
        if (err == ioEndOfFile) {
            return 0;
        }
        const std::string where = path + " line " + std::to_string(reader.lineNumber) + ": ";
        if (err == ioLineTooLong) {
            problem = where + "longer than " + std::to_string(longestTextLine) + " bytes";
            return 2;
        }
        if (err != 0) {
            problem = "cannot read " + path + ": " + errorString(err);
            return 1;
        }
        const std::string_view line = trimmed(text);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const size_t equals = line.find('=');
        const std::string_view key = trimmed(line.substr(0, equals));
        if (equals == std::string_view::npos || key.empty()) {
            problem = where + "not key = value";
            return 2;
        }
        size_t k = 0;
        while (k < std::size(keys) && key != keys[k]) {
            ++k;
        }
        if (k == std::size(keys)) {
            problem = where + "unknown key " + std::string(key);
            return 2;
        }
        if (givenOn[k] != 0) {
            problem = where + std::string(key) + " is given twice, first on line " + std::to_string(givenOn[k]);
            return 2;
        }
        givenOn[k] = reader.lineNumber;
        if (const std::string why = takeValue(key, trimmed(line.substr(equals + 1)), read); !why.empty()) {
            problem = where + why;
            return 2;
        }
    }
}

}  // namespace

int readRecordingDescription(const std::string& path, RecordingDescription& description, std::string& problem)
{
    int fd = -1;
    const int err = openRegularFile(path.c_str(), fd);
    if (err == ENOENT) {
        return 0;
    }
    if (err != 0) {
        problem = "cannot read " + path + ": " + errorString(err);
        return 1;
    }
    RecordingDescription read = description;
    long givenOn[std::size(keys)] = {};
    const int status = readLines(fd, path, read, givenOn, problem);
    closeFile(fd);
    if (status != 0) {
        return status;
    }
    // The scale and the unit go together, and the header must hold them.
    const long scaleLine = givenOn[0];
    const long unitLine = givenOn[1];
    if ((scaleLine == 0) != (unitLine == 0)) {
        problem = path + " line " + std::to_string(scaleLine + unitLine) + ": " +
                  (scaleLine != 0 ? "scale is given without unit" : "unit is given without scale");
        return 2;
    }
    if (scaleLine != 0) {
        PhysicalRange range;
        std::string refusal;
        if (!choosePhysicalRange(read.scale, read.unit, range, refusal, ScaleSource::description)) {
            problem = path + " line " + std::to_string(scaleLine) + ": " + refusal;
            return 2;
        }
        read.scaled = true;
    }
    description = std::move(read);
    return 0;
}
