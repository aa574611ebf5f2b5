/*
 * Reads the key = value lines of a recording's description and hands the caller either all of it
 * or nothing. The lines go one at a time through takeValue into a working copy, while givenOn
 * keeps the line on which each key stood. That record finds repeated keys and, after the last
 * line, a scale without its unit. Only when the pair also fits the header's physical range does
 * the copy replace the caller's description.
 */
#include "recordingDescription.hpp"

#include <cerrno>
#include <iterator>
#include <utility>

#include "failure.hpp"
#include "fileFormats.hpp"
#include "fileIo.hpp"
#include "headerText.hpp"
#include "physicalRange.hpp"

namespace {

// The order matters: readRecordingDescription takes givenOn[0] as the line of scale and givenOn[1]
// as that of unit. A row holds ten letters and the closing NUL, just enough for transducer.
constexpr char keys[][11] = {"scale", "unit", "labels", "subject", "recording", "transducer", "prefilter"};

std::string_view trimmed(std::string_view text)
{
    // The '\r' goes as well, so a file with CRLF line ends reads the same.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Takes `value` for `key` into `description`, or says why it is refused.
Refusal takeValue(std::string_view key, std::string_view value, RecordingDescription& description)
{
    const std::string text(value);
    if (key == "scale") {
        return parseScale(value, description.scale) ? Refusal{} : "scale needs a positive number, not " + text;
    }
    if (key == "unit") {
        // Stored before it is checked, as the text fields below are; a refused value goes no
        // further than the caller's working copy.
        description.unit = text;
        return unitAccepted(value) ? Refusal{} : std::string("unit needs ") + unitRule + ", not " + text;
    }
    if (key == "labels") {
        const Refusal why = parseLabels(value, description.labels);
        return why ? "labels: " + *why : Refusal{};
    }
    // Every key not named before ends up in prefilter, so a new entry in keys needs a branch of
    // its own here.
    std::string& field = key == "subject"      ? description.subject
                         : key == "recording"  ? description.recording
                         : key == "transducer" ? description.transducer
                                               : description.prefilter;
    // 40 is also the most that subfieldText takes.
    const size_t most = key == "subject" || key == "recording" ? 40 : 80;
    field = text;
    return printableAscii(value, most)
               ? Refusal{}
               : std::string(key) + " needs 1 to " + std::to_string(most) + " printable ASCII characters, not " + text;
}

}  // namespace

std::string recordingDescriptionPath(const std::string& workDir)
{
    return workDir == "." ? "recording.conf"
                          : workDir + (workDir.empty() || workDir.back() == '/' ? "" : "/") + "recording.conf";
}

Refusal parseLabels(std::string_view text, std::vector<std::string>& labels)
{
    std::vector<std::string> names;
    // The piece after the last comma is added too, even when empty: "a,b," gives three names, and
    // an empty text gives one empty name.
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
        // Looking only at earlier names puts the complaint on the later of two equal labels. The
        // comparison is exact, so "c1" and "C1" are different.
        for (size_t j = 0; j < i; ++j) {
            if (names[j] == names[i]) {
                return number + " repeats label " + std::to_string(j + 1) + ", " + names[i];
            }
        }
    }
    // Assigned only after every name has passed, so a refusal leaves the caller's labels alone.
    labels = std::move(names);
    return {};
}

namespace {

// Tells a bad line of the description. Returns Step::usage.
Step badLine(const std::string& where, const std::string& why)
{
    reportRefusal(where + why);
    return Step::usage;
}

// Reads every line of the open description `fd` into `read`: done, usage
// after telling a bad line, failed after telling a failed read.
Step readLines(int fd, const std::string& path, RecordingDescription& read, long (&givenOn)[std::size(keys)])
{
    char buffer[longestTextLine + 1];
    LineReader reader;
    startLineReader(reader, fd, buffer, sizeof buffer);
    for (;;) {
        std::string_view text;
        const int err = readBoundedLine(reader, text);
        if (err == ioEndOfFile) {
            return Step::done;
        }
        const std::string where = path + " line " + std::to_string(reader.lineNumber) + ": ";
        if (err == ioLineTooLong) {
            return badLine(where, "longer than " + std::to_string(longestTextLine) + " bytes");
        }
        if (err != 0) {
            reportFailure("read", path.c_str(), err);
            return Step::failed;
        }
        const std::string_view line = trimmed(text);
        // A '#' further along belongs to the value: "unit = uV # note" is refused as a unit, not
        // read as uV.
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // The first '=' splits the line, so a value may hold more of them. Without one, the key
        // becomes the whole line, and the test below must return before equals + 1 is used.
        const size_t equals = line.find('=');
        const std::string_view key = trimmed(line.substr(0, equals));
        if (equals == std::string_view::npos || key.empty()) {
            return badLine(where, "not key = value");
        }
        size_t k = 0;
        while (k < std::size(keys) && key != keys[k]) {
            ++k;
        }
        if (k == std::size(keys)) {
            return badLine(where, "unknown key " + std::string(key));
        }
        // 0 stands for a key not yet given, which relies on line numbers starting at 1.
        if (givenOn[k] != 0) {
            return badLine(where, std::string(key) + " is given twice, first on line " + std::to_string(givenOn[k]));
        }
        givenOn[k] = reader.lineNumber;
        if (const Refusal why = takeValue(key, trimmed(line.substr(equals + 1)), read)) {
            return badLine(where, *why);
        }
    }
}

}  // namespace

Step readRecordingDescription(const std::string& path, RecordingDescription& description)
{
    int fd = -1;
    const int err = openRegularFile(path.c_str(), fd);
    if (err == ENOENT) {
        return Step::done;
    }
    if (err != 0) {
        reportFailure("read", path.c_str(), err);
        return Step::failed;
    }
    // Starts from the caller's values, so keys that the file leaves out keep them.
    RecordingDescription read = description;
    long givenOn[std::size(keys)] = {};
    const Step step = readLines(fd, path, read, givenOn);
    // Closed before the outcome is looked at, so that a bad line or a failed read does not leave
    // it open.
    closeFile(fd);
    if (step != Step::done) {
        return step;
    }
    // The scale and the unit go together, and the header must hold them.
    const long scaleLine = givenOn[0];
    const long unitLine = givenOn[1];
    if ((scaleLine == 0) != (unitLine == 0)) {
        return badLine(path + " line " + std::to_string(scaleLine + unitLine) + ": ",
                       scaleLine != 0 ? "scale is given without unit" : "unit is given without scale");
    }
    // Waits until all lines are read, as scale and unit may come in either order. The range chosen
    // is dropped; only a refusal counts, and it is told on the scale's line.
    if (scaleLine != 0) {
        PhysicalRange range;
        if (const Refusal why = choosePhysicalRange(read.scale, read.unit, range, ScaleSource::description)) {
            return badLine(path + " line " + std::to_string(scaleLine) + ": ", *why);
        }
        read.scaled = true;
    }
    description = std::move(read);
    return Step::done;
}
