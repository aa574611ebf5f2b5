#include "recordingDescription.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "headerText.hpp"
#include "physicalRange.hpp"

namespace {

// A description longer than this is no description but some other file.
constexpr size_t maxBytes = 65536;

constexpr char keys[][11] = {"scale", "unit", "labels", "subject", "recording", "transducer", "prefilter"};

std::string_view trimmed(std::string_view text)
{
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The whole file at `path` in `content`: 0, ENOENT when it is missing, or
// the error (EFBIG past maxBytes, EINVAL for anything but a regular file).
int readWhole(const std::string& path, std::string& content)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return errno;
    }
    struct stat st {};
    int err = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? EINVAL : 0;
    char chunk[4096];
    while (err == 0) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            err = got < 0 ? errno : 0;
            break;
        }
        content.append(chunk, static_cast<size_t>(got));
        err = content.size() > maxBytes ? EFBIG : 0;
    }
    close(fd);
    return err;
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

int readRecordingDescription(const std::string& path, RecordingDescription& description, std::string& problem)
{
    std::string content;
    const int err = readWhole(path, content);
    if (err == ENOENT) {
        return 0;
    }
    if (err != 0) {
        problem = "cannot read " + path + ": " + (err == EINVAL ? "not a regular file" : std::strerror(err));
        return 1;
    }
    RecordingDescription read = description;
    long givenOn[std::size(keys)] = {};
    long number = 0;
    for (size_t at = 0; at < content.size();) {
        ++number;
        const size_t newline = content.find('\n', at);
        const std::string_view line = trimmed(
            std::string_view(content).substr(at, newline == std::string::npos ? std::string::npos : newline - at));
        at = newline == std::string::npos ? content.size() : newline + 1;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const std::string where = path + " line " + std::to_string(number) + ": ";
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
        givenOn[k] = number;
        if (const std::string why = takeValue(key, trimmed(line.substr(equals + 1)), read); !why.empty()) {
            problem = where + why;
            return 2;
        }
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
        if (!choosePhysicalRange(read.scale, read.unit, range, refusal)) {
            problem = path + " line " + std::to_string(scaleLine) + ": " + refusal;
            return 2;
        }
        read.scaled = true;
    }
    description = std::move(read);
    return 0;
}
