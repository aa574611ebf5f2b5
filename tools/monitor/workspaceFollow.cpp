#include "workspaceFollow.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "rawRowReader.hpp"
#include "recordingClock.hpp"
#include "workspace.hpp"

namespace {

// The highest N of RawDataN.csv in `directory`, 0 when there is none.
int highestRawDataFile(const std::string& directory)
{
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) {
        return 0;
    }
    int highest = 0;
    for (const dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        highest = std::max(highest, rawDataFileNumber(entry->d_name));
    }
    closedir(dir);
    return highest;
}

// Reads what `path` holds after `offset`, up to 1 MiB; moves the offset.
// Not blocking: a FIFO or a device at the name is not read.
std::string readNew(const std::string& path, long long& offset)
{
    std::string bytes;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return bytes;
    }
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size < offset) {
        // Emptied by a new run: read it from its start.
        offset = 0;
    }
    const long long want = std::min<long long>(size - offset, 1 << 20);
    if (want > 0) {
        bytes.resize(static_cast<size_t>(want));
        const ssize_t got = pread(fd, bytes.data(), bytes.size(), offset);
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        offset += static_cast<long long>(bytes.size());
    }
    close(fd);
    return bytes;
}

// Calls `take` for each whole line of `partial` + `bytes`, keeping the rest.
template <typename Take>
void wholeLines(std::string& partial, const std::string& bytes, Take take)
{
    partial += bytes;
    size_t start = 0;
    for (size_t newline = partial.find('\n'); newline != std::string::npos; newline = partial.find('\n', start)) {
        take(partial, start, newline);
        start = newline + 1;
    }
    partial.erase(0, start);
}

void takeRow(WorkspaceState& s, const std::string& text, size_t start, size_t end, int64_t nowMs)
{
    // The row reader's own parser reads past the line: give it room.
    std::string line = text.substr(start, end - start);
    line += '\n';
    line.append(16, '\0');
    ExportRow row;
    if (!parseRawRowLine(line.data(), line.data() + (end - start), row)) {
        return;
    }
    if (s.haveStamp && clockStep(s.lastStamp, row.stamp) > 1000) {
        ++s.gaps;
    }
    s.haveStamp = true;
    s.lastStamp = row.stamp;
    MonitorRow r;
    r.sequence = ++s.rows;
    r.stamp = row.stamp;
    std::copy(std::begin(row.samples), std::end(row.samples), r.samples.begin());
    s.window.push_back(r);
    if (s.window.size() > windowRows) {
        s.window.pop_front();
    }
    s.lastRowMs = nowMs;
}

void followLines(FollowedLines& f)
{
    wholeLines(f.partial, readNew(f.path, f.offset), [&](const std::string& text, size_t start, size_t end) {
        f.last = text.substr(start, end - start);
        ++f.lines;
        const std::vector<std::string> values = lineValues(f.last);
        std::array<double, 8> numbers{};
        for (size_t c = 0; c < values.size() && c < numbers.size(); ++c) {
            std::from_chars(values[c].data(), values[c].data() + values[c].size(), numbers[c]);
        }
        f.history.push_back(numbers);
        if (f.history.size() > historyLines) {
            f.history.pop_front();
        }
    });
}

}  // namespace

void startFollowing(WorkspaceState& state, const std::string& workDir, const std::string& rawDataDir)
{
    state = WorkspaceState{};
    state.rawDataDir = rawDataDir;
    state.power.path = workDir + "/powerData.csv";
    state.average.path = workDir + "/averageData.csv";
}

bool runIsRecording(const std::string& rawDataDir)
{
    return probeWorkspace(rawDataDir.c_str()) == WorkspaceProbe::held;
}

void followOnce(WorkspaceState& state, int64_t nowMs)
{
    state.recording = runIsRecording(state.rawDataDir);
    // The directory is listed only until a file is found, or when the one
    // followed has gone (a new run); after that a rotation makes the next
    // number appear.
    int highest = state.file;
    struct stat st {};
    if (state.file == 0 || stat(rawDataPath(state.rawDataDir, state.file).c_str(), &st) != 0) {
        highest = highestRawDataFile(state.rawDataDir);
    }
    while (highest != 0 && stat(rawDataPath(state.rawDataDir, highest + 1).c_str(), &st) == 0) {
        ++highest;
    }
    if (highest != state.file) {
        // Rows of the file followed so far first, then the newer one.
        if (state.file != 0 && highest > state.file) {
            const std::string older = rawDataPath(state.rawDataDir, state.file);
            wholeLines(
                state.partialRow, readNew(older, state.fileOffset),
                [&](const std::string& text, size_t start, size_t end) { takeRow(state, text, start, end, nowMs); });
        }
        state.file = highest;
        state.fileOffset = 0;
        state.partialRow.clear();
    }
    if (state.file != 0) {
        wholeLines(state.partialRow, readNew(rawDataPath(state.rawDataDir, state.file), state.fileOffset),
                   [&](const std::string& text, size_t start, size_t end) { takeRow(state, text, start, end, nowMs); });
    }
    followLines(state.power);
    followLines(state.average);
}

double rowsPerSecond(const WorkspaceState& state)
{
    if (state.window.size() < 2) {
        return 0;
    }
    const int32_t last = state.window.back().stamp;
    size_t within = 0;
    for (auto it = state.window.rbegin(); it != state.window.rend(); ++it) {
        const int64_t age = clockStep(it->stamp, last);
        if (age < 0 || age >= 10000) {
            break;
        }
        ++within;
    }
    const int64_t span = clockStep(state.window[state.window.size() - within].stamp, last);
    return span > 0 ? static_cast<double>(within - 1) * 1000.0 / static_cast<double>(span) : 0;
}

std::vector<std::string> lineValues(const std::string& line)
{
    std::vector<std::string> values;
    size_t start = 0;
    for (size_t sep = line.find(" , ");; sep = line.find(" , ", start)) {
        values.push_back(line.substr(start, sep == std::string::npos ? std::string::npos : sep - start));
        if (sep == std::string::npos) {
            break;
        }
        start = sep + 3;
    }
    return values;
}
