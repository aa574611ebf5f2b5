#include "workspaceFollow.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

#include "eventsFile.hpp"
#include "fileIo.hpp"
#include "rawRowReader.hpp"
#include "recordingClock.hpp"
#include "wallClock.hpp"
#include "workspace.hpp"

namespace {

// Read at most this much of one file at one look.
constexpr long long readBound = 1 << 20;

// The longest raw data line taken; a longer one is no row.
constexpr size_t rawLineRoom = 256;

// A workspace whose raw data stopped growing is listed again this often.
constexpr int64_t rescanEveryMs = 1000;

// Modification times are kept to the file system's clock tick: a file
// modified this little before a look may have been modified after it.
constexpr int64_t clockTickMs = 10;

// The rotations followed at one look, at most.
constexpr int maxStepsPerLook = 64;

// Opens `path` as a regular file in `fd`, its status in `st`. A file other
// than the one read so far (another inode), or one shorter than `offset`, is
// to be read from its start: `offset` becomes 0 and `restarted` is set.
// False when it cannot be opened as a regular file.
bool openFollowed(const std::string& path, long long& offset, unsigned long long& device, unsigned long long& inode,
                  bool& restarted, int& fd, struct stat& st)
{
    restarted = false;
    if (openRegularFile(path.c_str(), fd) != 0) {
        return false;
    }
    // openRegularFile keeps the status it checked to itself, so the size,
    // inode and modification time are asked for once more.
    if (fstat(fd, &st) != 0) {
        close(fd);
        return false;
    }
    const auto dev = static_cast<unsigned long long>(st.st_dev);
    const auto ino = static_cast<unsigned long long>(st.st_ino);
    if ((inode != 0 && (ino != inode || dev != device)) || st.st_size < offset) {
        restarted = offset > 0 || inode != 0;
        offset = 0;
    }
    device = dev;
    inode = ino;
    return true;
}

// What `path` holds after `offset`, up to readBound, moving `offset`, as
// openFollowed opens it. False when it cannot be opened.
bool readNew(const std::string& path, long long& offset, unsigned long long& device, unsigned long long& inode,
             long long& size, int64_t& modifiedMs, bool& restarted, std::string& bytes)
{
    bytes.clear();
    int fd = -1;
    struct stat st {};
    if (!openFollowed(path, offset, device, inode, restarted, fd, st)) {
        return false;
    }
    size = st.st_size;
    modifiedMs = modificationMs(st);
    const long long want = std::min<long long>(size - offset, readBound);
    if (want > 0) {
        bytes.resize(static_cast<size_t>(want));
        const ssize_t got = pread(fd, bytes.data(), bytes.size(), offset);
        bytes.resize(got > 0 ? static_cast<size_t>(got) : 0);
        offset += static_cast<long long>(bytes.size());
    }
    close(fd);
    return true;
}

// Calls `take(line, overlong)` for each whole line of `partial` + `bytes`,
// keeping the rest in `partial`. A line longer than `room` is given empty,
// with `overlong` set, and never held whole.
template <typename Take>
void wholeLines(std::string& partial, bool& overlong, std::string_view bytes, size_t room, Take take)
{
    while (!bytes.empty()) {
        const size_t newline = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, newline);
        if (!overlong) {
            if (partial.size() + piece.size() > room) {
                overlong = true;
                partial.clear();
            } else {
                partial.append(piece);
            }
        }
        if (newline == std::string_view::npos) {
            return;
        }
        take(std::string_view(partial), overlong);
        partial.clear();
        overlong = false;
        bytes.remove_prefix(newline + 1);
    }
}

void forgetRows(WorkspaceState& s)
{
    ++s.run;
    s.rows = 0;
    s.window.clear();
    s.rowFile = 0;
    s.haveStamp = false;
    s.gaps = 0;
    s.firstRowWallMs = -1;
    s.lastRowWallMs = -1;
    s.bytesBefore = 0;
}

void takeRow(WorkspaceState& s, std::string_view text, bool overlong, int64_t nowMs)
{
    if (overlong || text.size() > rawLineRoom) {
        return;
    }
    // The row parser wants the newline and 16 readable bytes after the line.
    char line[rawLineRoom + 17] = {};
    std::memcpy(line, text.data(), text.size());
    line[text.size()] = '\n';
    ExportRow row;
    if (!parseRawRowLine(line, line + text.size(), row)) {
        return;
    }
    if (s.haveStamp && clockStep(s.lastStamp, row.stamp) > gapThresholdMs) {
        ++s.gaps;
    }
    s.haveStamp = true;
    s.lastStamp = row.stamp;
    s.lastRowWallMs = nearestFullTime(row.stamp, s.lastRowWallMs != -1 ? s.lastRowWallMs : millis());
    if (s.firstRowWallMs == -1) {
        s.firstRowWallMs = s.lastRowWallMs;
    }
    MonitorRow r;
    r.sequence = ++s.rows;
    r.stamp = row.stamp;
    std::copy(std::begin(row.samples), std::end(row.samples), r.samples.begin());
    s.window.push_back(r);
    if (s.window.size() > windowRows) {
        s.window.pop_front();
    }
    s.lastRowMs = nowMs;
    s.rowFile = s.file.number;
}

// Reads the new rows of the file followed. A file that was emptied or
// replaced starts a new run; one that went away is looked for again.
void readFollowed(WorkspaceState& s, int64_t nowMs)
{
    FollowedFile& f = s.file;
    std::string bytes;
    bool restarted = false;
    if (!readNew(rawDataFilePath(s.rawDataDir, f.number), f.offset, f.device, f.inode, f.size, f.modifiedMs, restarted,
                 bytes)) {
        s.lastScanMs = -1;
        return;
    }
    if (restarted) {
        forgetRows(s);
        f.partial.clear();
        f.overlong = false;
    }
    if (!bytes.empty()) {
        s.lastBytesMs = nowMs;
    }
    wholeLines(f.partial, f.overlong, bytes, rawLineRoom,
               [&](std::string_view line, bool overlong) { takeRow(s, line, overlong, nowMs); });
}

void follow(WorkspaceState& s, int32_t number, int64_t nowMs)
{
    s.previousFile = s.file;
    s.previousFile.partial.clear();
    s.file = FollowedFile{};
    s.file.number = number;
    readFollowed(s, nowMs);
}

// The raw data file a run writes: the newest by modification time (the
// higher number on a tie), or the one before it when the newest is empty
// (a run that ended on a file's last row has just made the next one). When
// `since` is not -1, the lowest-numbered file modified since then: the first
// file of a run that started since, but for `previous` (the file followed
// before `current`) when it was not modified after it was read. `current`
// when it is the newest. 0 when there is none.
int32_t fileToFollow(const std::string& rawDataDir, int64_t since, int32_t current, const FollowedFile& previous)
{
    RawDataScan scan;
    scanRawDataDirectory(rawDataDir.c_str(), scan, true);
    int32_t chosen = 0;
    int64_t newest = std::numeric_limits<int64_t>::min();
    size_t at = 0;
    for (size_t i = 0; i < scan.numbers.size(); ++i) {
        if (since != -1) {
            const bool readBefore = scan.numbers[i] == previous.number && scan.modifiedMs[i] == previous.modifiedMs;
            if (scan.modifiedMs[i] >= since && !readBefore) {
                return scan.numbers[i];
            }
        } else if (scan.modifiedMs[i] >= newest) {
            newest = scan.modifiedMs[i];
            chosen = scan.numbers[i];
            at = i;
        }
    }
    struct stat st {};
    if (chosen != 0 && chosen != current && at > 0 && scan.numbers[at - 1] == chosen - 1 &&
        stat(rawDataFilePath(rawDataDir, chosen).c_str(), &st) == 0 && st.st_size == 0) {
        return chosen - 1;
    }
    return chosen;
}

// Follows the run into its next raw data files: the next number, once the
// file followed is read to its end and the next one was modified since (an
// older one is left over from an earlier run).
void followRotations(WorkspaceState& s, int64_t nowMs)
{
    for (int step = 0; step < maxStepsPerLook; ++step) {
        const FollowedFile& f = s.file;
        if (f.number == 0 || f.number == std::numeric_limits<int32_t>::max() || f.offset < f.size) {
            return;
        }
        struct stat st {};
        if (stat(rawDataFilePath(s.rawDataDir, f.number + 1).c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            modificationMs(st) < f.modifiedMs) {
            return;
        }
        s.bytesBefore += f.offset;
        follow(s, f.number + 1, nowMs);
    }
}

void takeResultLine(FollowedLines& f, std::string_view text, bool overlong)
{
    ResultLine line;
    line.number = ++f.lines;
    const std::string whole(overlong ? std::string_view() : text);
    line.readable = !overlong && parseResultLine(whole, line.values);
    if (line.readable) {
        line.text = whole;
    } else {
        ++f.unreadable;
    }
    f.history.push_back(std::move(line));
    if (f.history.size() > historyLines) {
        f.history.pop_front();
    }
}

// Reads the new whole lines of the file that `f` follows and hands each to
// `take`, with whether it was too long for `room`. A file replaced or
// shortened is read again from its start, after `restart` forgot what it
// held. A last line without its newline waits for the next look.
template <typename Followed, typename Restart, typename Take>
void followNewLines(Followed& f, size_t room, Restart restart, Take take)
{
    std::string bytes;
    bool restarted = false;
    long long size = 0;
    int64_t modifiedMs = 0;
    if (!readNew(f.path, f.offset, f.device, f.inode, size, modifiedMs, restarted, bytes)) {
        return;
    }
    if (restarted) {
        ++f.generation;
        f.partial.clear();
        f.overlong = false;
        restart();
    }
    wholeLines(f.partial, f.overlong, bytes, room, take);
}

void followLines(FollowedLines& f)
{
    followNewLines(
        f, resultLineRoom,
        [&] {
            f.lines = 0;
            f.unreadable = 0;
            f.history.clear();
        },
        [&](std::string_view line, bool overlong) { takeResultLine(f, line, overlong); });
}

void takeEvent(FollowedEvents& f, std::string_view line)
{
    Event event;
    if (!parseEventLine(line, event)) {
        ++f.unreadable;
        return;
    }
    ++f.events;
    f.recent.push_back(std::move(event));
    if (f.recent.size() > recentEvents) {
        f.recent.pop_front();
    }
}

// Reads the new whole lines of events.csv as the result files are read; an
// overlong line is counted once, however it arrives.
void followEvents(FollowedEvents& f)
{
    followNewLines(
        f, maxEventLineBytes,
        [&] {
            f.events = 0;
            f.unreadable = 0;
            f.recent.clear();
        },
        [&](std::string_view line, bool overlong) {
            if (overlong) {
                ++f.unreadable;
            } else {
                takeEvent(f, line);
            }
        });
}

// A result value as the pipeline writes it: an optional minus, digits, and
// optionally a point followed by digits.
bool plainNumber(std::string_view text, double& value)
{
    size_t i = text.starts_with('-') ? 1 : 0;
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        ++i;
    }
    if (i == digits) {
        return false;
    }
    if (i < text.size() && text[i] == '.') {
        const size_t fraction = ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        if (i == fraction) {
            return false;
        }
    }
    if (i != text.size()) {
        return false;
    }
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc{} && end == text.data() + text.size();
}

}  // namespace

void startFollowing(WorkspaceState& state, const std::string& workDir, const std::string& rawDataDir)
{
    state = WorkspaceState{};
    state.rawDataDir = rawDataDir;
    state.power.path = workDir + "/" + powerFileName;
    state.average.path = workDir + "/" + averageFileName;
    state.events.path = eventsPath(workDir);
}

void followOnce(WorkspaceState& state, int64_t nowMs)
{
    const int64_t wall = millis();
    const bool held = probeWorkspace(state.rawDataDir.c_str()) == WorkspaceProbe::held;
    if (held && !state.held) {
        state.heldSinceMs = nowMs;
        state.everHeld = true;
        if (state.lastLookWallMs != -1) {
            // A run started since the last look, when none held the
            // workspace: its files are those modified since.
            forgetRows(state);
            state.file = FollowedFile{};
            state.runSinceWallMs = state.lastLookWallMs - clockTickMs;
        }
    }
    state.held = held;
    // Without a file, the directory is listed at every look during a run's
    // first second, then once a second.
    const bool lookForFile =
        state.file.number == 0 && ((held && nowMs - state.heldSinceMs < rescanEveryMs) || state.lastScanMs == -1 ||
                                   nowMs - state.lastScanMs >= rescanEveryMs);
    const bool idle = nowMs - state.lastBytesMs >= rescanEveryMs && nowMs - state.lastScanMs >= rescanEveryMs;
    bool followedAnew = false;
    if (lookForFile || idle) {
        // Once the directory was listed, a file modified since the last
        // listing is a run's that started since (or the one followed).
        const int64_t since = state.runSinceWallMs != -1   ? state.runSinceWallMs
                              : state.lastScanWallMs != -1 ? state.lastScanWallMs - clockTickMs
                                                           : -1;
        const int32_t chosen = fileToFollow(state.rawDataDir, since, state.file.number, state.previousFile);
        state.lastScanMs = nowMs;
        state.lastScanWallMs = wall;
        if (chosen != 0 && chosen != state.file.number) {
            if (state.file.number != 0) {
                forgetRows(state);
            }
            state.runSinceWallMs = -1;
            follow(state, chosen, nowMs);
            followedAnew = true;
        }
    }
    if (state.file.number != 0 && !followedAnew) {
        readFollowed(state, nowMs);
    }
    followRotations(state, nowMs);
    followLines(state.power);
    followLines(state.average);
    followEvents(state.events);
    struct statvfs fs {};
    state.diskFreeBytes = statvfs(state.rawDataDir.c_str(), &fs) == 0
                              ? static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize)
                              : -1;
    state.lastLookWallMs = wall;
}

RunState runState(const WorkspaceState& state, int64_t nowMs)
{
    if (state.held) {
        return stalledForMs(state, nowMs) > 0 ? RunState::stalled : RunState::recording;
    }
    return state.everHeld || state.file.number != 0 ? RunState::stopped : RunState::waiting;
}

int64_t stalledForMs(const WorkspaceState& state, int64_t nowMs)
{
    if (!state.held) {
        return 0;
    }
    const int64_t since = std::max(state.heldSinceMs, state.rows > 0 ? state.lastRowMs : state.heldSinceMs);
    return nowMs - since >= stallMs ? nowMs - since : 0;
}

double rowsPerSecond(const WorkspaceState& state, int64_t nowMs)
{
    if (state.window.empty()) {
        return 0;
    }
    const int64_t silence = nowMs - state.lastRowMs;
    const int32_t last = state.window.back().stamp;
    long long within = 0;
    int64_t oldest = silence;
    bool reachedStart = false;
    for (auto it = state.window.rbegin(); it != state.window.rend(); ++it) {
        const int64_t before = clockStep(it->stamp, last);
        if (before < 0) {
            break;  // the clock was set back: the rows before are of another time
        }
        if (before + silence >= 10000) {
            reachedStart = true;
            break;
        }
        ++within;
        oldest = before + silence;
    }
    if (reachedStart) {
        return static_cast<double>(within) / 10.0;
    }
    return oldest > 0 ? static_cast<double>(within - 1) * 1000.0 / static_cast<double>(oldest) : 0;
}

RunFacts runFacts(const WorkspaceState& state, int64_t nowMs)
{
    RunFacts facts;
    facts.bytesWritten = state.bytesBefore + state.file.offset;
    facts.diskFreeBytes = state.diskFreeBytes;
    if (state.firstRowWallMs == -1) {
        return facts;
    }
    facts.startedMs = state.firstRowWallMs;
    facts.elapsedMs = state.lastRowWallMs - state.firstRowWallMs + (state.held ? nowMs - state.lastRowMs : 0);
    const double rate = rowsPerSecond(state, nowMs);
    if (runState(state, nowMs) == RunState::recording && rate > 0 && state.rows > 0 && facts.diskFreeBytes >= 0) {
        const double bytesPerSecond = rate * static_cast<double>(facts.bytesWritten) / static_cast<double>(state.rows);
        facts.secondsLeft = static_cast<double>(facts.diskFreeBytes) / bytesPerSecond;
    }
    return facts;
}

bool parseResultLine(const std::string& line, std::array<double, 8>& values)
{
    std::string_view rest(line);
    for (size_t c = 0; c < values.size(); ++c) {
        const size_t sep = rest.find(" , ");
        const bool lastValue = c + 1 == values.size();
        if (lastValue != (sep == std::string_view::npos)) {
            return false;
        }
        if (!plainNumber(rest.substr(0, sep), values[c])) {
            return false;
        }
        rest = lastValue ? std::string_view() : rest.substr(sep + 3);
    }
    return true;
}
