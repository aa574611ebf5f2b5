#include "runFollow.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "failure.hpp"
#include "fileIo.hpp"
#include "recordingClock.hpp"

namespace {

// The files a monitor that comes upon a run reads of it: the window's.
constexpr int32_t windowFiles = static_cast<int32_t>((windowRows + rowsPerRawDataFile - 1) / rowsPerRawDataFile);

// Modification times are kept to the file system's clock tick, which can lag
// the wall clock the mark was stamped with by this much.
constexpr int64_t clockTickMs = 10;

// The rotations followed at one look, at most.
constexpr int maxStepsPerLook = 64;

void takeRow(RunFollow& s, std::string_view text, bool overlong, int64_t nowMs, int64_t wallMs)
{
    ++s.fileLines;
    if (overlong || text.size() > maxRawRowBytes) {
        return;
    }
    // The row parser wants the newline and 16 readable bytes after the line.
    char line[maxRawRowBytes + 17] = {};
    std::memcpy(line, text.data(), text.size());
    line[text.size()] = '\n';
    ExportRow row;
    if (!parseRawRowLine(line, line + text.size(), row)) {
        return;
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
    if (s.rowFile != s.file) {
        s.rowFile = s.file;
        s.shownFile = s.path.substr(s.path.rfind('/') + 1);
    }
    paceRow(s.pace, row.stamp, r.sequence, wallMs);
}

// The last raw data file of a run that let go before it was seen: the
// highest of the files numbered on from RawData1.csv that were modified
// since the run began. 0 when it wrote none.
int32_t lastFileOf(const RunFollow& s)
{
    RawDataScan scan;
    scanRawDataDirectory(s.rawDataDir.c_str(), scan, true);
    int32_t last = 0;
    for (size_t i = 0; i < scan.numbers.size() && scan.numbers[i] == last + 1; ++i) {
        if (scan.modifiedMs[i] < s.mark.startedMs - clockTickMs) {
            break;
        }
        last = scan.numbers[i];
    }
    return last;
}

// Starts following the run of `mark`: from its first file, or, for a run
// come upon late, from the files of the window, the rows before them
// counted as the whole files they are.
void startRun(RunFollow& s, const RunMark& mark, bool held, int32_t writing)
{
    const int run = s.run + 1;
    const long long free = s.diskFreeBytes;
    const std::string rawDataDir = s.rawDataDir;
    startRunFollow(s, rawDataDir);
    s.run = run;
    s.diskFreeBytes = free;
    s.marked = true;
    s.mark = mark;
    const int32_t last = held ? writing : lastFileOf(s);
    s.file = std::max(1, last - windowFiles + 1);
    s.path = rawDataFilePath(s.rawDataDir, s.file);
    s.shownFile = rawDataFileName(s.file);
    s.rows = static_cast<long long>(s.file - 1) * rowsPerRawDataFile;
    for (int32_t n = 1; n < s.file; ++n) {
        struct stat st {};
        if (statPath(rawDataFilePath(s.rawDataDir, n).c_str(), st) == 0) {
            s.bytesBefore += st.st_size;
        }
    }
}

// Takes the next file of the run: the one just read is whole.
void stepFile(RunFollow& s)
{
    s.bytesBefore += s.cursor.offset;
    ++s.file;
    s.path = rawDataFilePath(s.rawDataDir, s.file);
    if (s.rowFile == 0) {
        s.shownFile = rawDataFileName(s.file);
    }
    s.cursor = TextCursor{};
    s.fileLines = 0;
}

// Tells a failed read once, until a read succeeds again.
void noteFailure(RunFollow& s, const std::string& path, int err)
{
    if (err != s.failure || path != s.failedPath) {
        reportNote("read", path.c_str(), err);
    }
    s.failure = err;
    s.failedPath = path;
}

// Reads the run's new rows, file after file, as far as the run allows.
void readRun(RunFollow& s, int64_t nowMs, int64_t wallMs)
{
    for (int step = 0; step < maxStepsPerLook && !s.ended; ++step) {
        if (s.held && s.file > s.told) {
            return;  // the run has not begun this file yet
        }
        int fd = -1;
        bool restarted = false;
        int err = openFollowed(s.path, s.cursor, fd, restarted);
        if (err == 0) {
            if (restarted) {
                // Emptied under the run: its rows are read again as new.
                s.fileLines = 0;
            }
            err = readNewLines(fd, s.cursor, longestTextLine, [&](std::string_view line, bool overlong) {
                takeRow(s, line, overlong, nowMs, wallMs);
            });
        }
        if (err == ENOENT && !s.held) {
            s.ended = true;  // the run never made this file
            return;
        }
        if (err != 0 && err != ENOENT) {
            noteFailure(s, s.path, err);
            return;
        }
        s.failure = 0;
        if (err == 0 && s.cursor.offset < s.cursor.size) {
            return;  // the rest at the next look
        }
        if (s.held ? s.file == s.told : (s.fileLines < rowsPerRawDataFile || s.file == lastRawDataNumber)) {
            // Still written, or the run's last file.
            s.ended = !s.held;
            return;
        }
        stepFile(s);
    }
}

}  // namespace

void startRunFollow(RunFollow& follow, const std::string& rawDataDir)
{
    follow = RunFollow{};
    follow.rawDataDir = rawDataDir;
}

void followRun(RunFollow& follow, int64_t nowMs, int64_t wallMs)
{
    struct statvfs fs {};
    follow.diskFreeBytes = statFileSystem(follow.rawDataDir.c_str(), fs) == 0
                               ? static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize)
                               : -1;
    // The mark before and after the probe: a run that began or ended
    // between them is seen at the next look, whole.
    RunMark mark;
    const bool marked = readRunMark(follow.rawDataDir.c_str(), mark);
    int32_t writing = 0;
    const bool held = probeWorkspace(follow.rawDataDir.c_str(), &writing) == WorkspaceProbe::held;
    RunMark again;
    const bool steady = readRunMark(follow.rawDataDir.c_str(), again) == marked && (!marked || again == mark);
    if (steady) {
        // A run holds the workspace again after the one followed ended:
        // a new run, even where its mark could not replace the last one.
        const bool heldAgain = held && follow.ended;
        if ((marked && (!follow.marked || mark != follow.mark)) || heldAgain) {
            startRun(follow, mark, held, writing);
        }
        if (held && !follow.held) {
            follow.heldSinceMs = nowMs;
        }
        follow.held = held;
        follow.told = held ? writing : 0;
        if (follow.marked) {
            readRun(follow, nowMs, wallMs);
        }
    }
}
