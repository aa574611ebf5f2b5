#include "workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "failure.hpp"
#include "fileIo.hpp"
#include "wallClock.hpp"

namespace {

constexpr std::string_view namePrefix = rawDataNamePrefix;
constexpr std::string_view nameSuffix = rawDataNameSuffix;

// Writes "RawData<n>.csv" and its terminating zero at `out`.
size_t formatName(int32_t n, char* out)
{
    char* p = std::copy(namePrefix.begin(), namePrefix.end(), out);
    p = std::to_chars(p, p + 11, n).ptr;
    p = std::copy(nameSuffix.begin(), nameSuffix.end(), p);
    *p = '\0';
    return static_cast<size_t>(p - out);
}

// The whole range of a file, as a lock describes it.
struct flock wholeFile(short type)
{
    struct flock range {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = 0;
    range.l_len = 0;
    return range;
}

}  // namespace

std::string rawDataFileName(int32_t n)
{
    char name[rawDataFileNameRoom];
    return std::string(name, formatRawDataFileName(n, name));
}

size_t formatRawDataFileName(int32_t n, char* name)
{
    return formatName(n, name);
}

size_t formatRawDataPath(int32_t n, char* path)
{
    constexpr size_t directoryLength = sizeof rawDataDirectory - 1;
    std::memcpy(path, rawDataDirectory, directoryLength);
    path[directoryLength] = '/';
    return directoryLength + 1 + formatName(n, path + directoryLength + 1);
}

std::string rawDataFilePath(std::string_view directory, int32_t n)
{
    std::string path(directory);
    path += '/';
    return path += rawDataFileName(n);
}

RawDataName parseRawDataFileName(std::string_view name, int32_t& number)
{
    if (name.size() < namePrefix.size() + nameSuffix.size() || !name.starts_with(namePrefix) ||
        !name.ends_with(nameSuffix)) {
        return RawDataName::other;
    }
    const std::string_view digits = name.substr(namePrefix.size(), name.size() - namePrefix.size() - nameSuffix.size());
    // Digits only: from_chars alone would take a sign.
    if (digits.empty() || digits.front() == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return RawDataName::odd;
    }
    int32_t value = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (ec != std::errc{} || end != digits.data() + digits.size()) {
        return RawDataName::odd;
    }
    number = value;
    return RawDataName::rawData;
}

int scanRawDataDirectory(const char* directory, RawDataScan& scan, bool withModificationTimes)
{
    scan = RawDataScan{};
    DirectoryListing listing;
    int err = openDirectoryListing(directory, listing);
    if (err != 0) {
        return err;
    }
    for (;;) {
        const char* entry = nullptr;
        err = nextDirectoryEntry(listing, entry);
        if (err != 0) {
            err = err == ioEndOfFile ? 0 : err;
            break;
        }
        int32_t number = 0;
        const RawDataName kind = parseRawDataFileName(entry, number);
        if (kind == RawDataName::rawData) {
            scan.numbers.push_back(number);
        } else if (kind == RawDataName::odd) {
            scan.oddNames.emplace_back(entry);
        }
    }
    std::sort(scan.numbers.begin(), scan.numbers.end());
    std::sort(scan.oddNames.begin(), scan.oddNames.end());
    if (withModificationTimes) {
        scan.modifiedMs.reserve(scan.numbers.size());
        char name[rawDataFileNameRoom];
        for (const int32_t number : scan.numbers) {
            formatRawDataFileName(number, name);
            struct stat st {};
            scan.modifiedMs.push_back(statInDirectory(listing, name, st) == 0 ? modificationMs(st) : -1);
        }
    }
    closeDirectoryListing(listing);
    return err;
}

namespace {

// The bytes of the directory's locks that probes read. Offset 0 is held by
// every run, so that any probe of the whole range sees it; offset 2n names
// raw data file n, the one the run writes. Locks of one owner on adjacent
// bytes merge into one, hence the even offsets.
constexpr off_t heldOffset = 0;

constexpr off_t fileOffset(int32_t n)
{
    return 2 * static_cast<off_t>(n);
}

// The workspace of this process's run.
WorkspaceHold processHold;

// Takes (F_RDLCK) or gives back (F_UNLCK) the read lock on the byte at
// `offset` of the directory; false when refused.
bool readLockByte(int dir, short type, off_t offset)
{
    struct flock range = wholeFile(type);
    range.l_start = offset;
    range.l_len = 1;
    return setOpenFileLock(dir, range) == 0;
}

// Writes the run's mark into `rawDataDir`. A failure is the caller's to
// ignore.
void writeRunMark(const char* rawDataDir)
{
    char text[48];
    char* p = std::to_chars(text, text + 20, millis()).ptr;
    *p++ = ' ';
    p = std::to_chars(p, p + 20, static_cast<int64_t>(getpid())).ptr;
    *p++ = '\n';
    int fd = -1;
    const std::string path = std::string(rawDataDir) + "/" + runMarkName;
    if (openFile(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK, fd) == 0) {
        writeAll(fd, text, static_cast<size_t>(p - text));
        closeFile(fd);
    }
}

}  // namespace

bool lockWorkspaceAt(const char* rawDataDir, WorkspaceHold& hold)
{
    // The lock is on the directory itself, so that nothing new appears in
    // it. The descriptor stays open for the whole run: the locks end with
    // the process.
    hold = WorkspaceHold{};
    int dir = -1;
    if (openDirectory(rawDataDir, dir) != 0) {
        return true;
    }
    // A directory opens for reading only, and a write lock needs a
    // descriptor open for writing. So a second run is refused by the
    // exclusive flock, and probes see the run by its read locks, which they
    // ask about with F_OFD_GETLK and never take: nothing a probe does can
    // make a run wait or be refused.
    const int err = lockExclusivelyWithoutWaiting(dir);
    if (err == EWOULDBLOCK) {
        std::fprintf(stderr, "%s: cannot use %s: another run is using it\n", programName(), rawDataDir);
        closeFile(dir);
        return false;
    }
    if (err != 0) {
        // A file system without locks: the run goes on, unguarded, and the
        // user is told. Nothing is lost, so the status does not change.
        char reason[errorTextRoom];
        std::fprintf(stderr, "%s: cannot lock %s: %s; a second run there would not be refused\n", programName(),
                     rawDataDir, errorText(err, reason));
    }
    // Where the read lock is refused too, probes find the workspace free:
    // what they show is all that is lost.
    readLockByte(dir, F_RDLCK, heldOffset);
    writeRunMark(rawDataDir);
    hold.dir = dir;
    return true;
}

bool lockWorkspace()
{
    return lockWorkspaceAt(rawDataDirectory, processHold);
}

void tellRawDataFile(WorkspaceHold& hold, int32_t n)
{
    if (hold.dir < 0 || n < 1) {
        return;
    }
    // The new file's lock comes before the old one goes, so that a probe
    // between the two sees one of them, never none.
    if (readLockByte(hold.dir, F_RDLCK, fileOffset(n)) && hold.told != 0 && hold.told != n) {
        readLockByte(hold.dir, F_UNLCK, fileOffset(hold.told));
    }
    hold.told = n;
}

void tellRawDataFile(int32_t n)
{
    tellRawDataFile(processHold, n);
}

bool readRunMark(const char* rawDataDir, RunMark& mark)
{
    int fd = -1;
    if (openRegularFile((std::string(rawDataDir) + "/" + runMarkName).c_str(), fd) != 0) {
        return false;
    }
    char text[48];
    size_t got = 0;
    const int err = readSome(fd, text, sizeof text, got);
    closeFile(fd);
    const char* end = text + got;
    if (err != 0 || got == 0 || end[-1] != '\n') {
        return false;
    }
    RunMark read;
    const auto [afterStart, startErr] = std::from_chars(text, end, read.startedMs);
    if (startErr != std::errc{} || afterStart == end || *afterStart != ' ') {
        return false;
    }
    const auto [afterPid, pidErr] = std::from_chars(afterStart + 1, end, read.pid);
    if (pidErr != std::errc{} || afterPid != end - 1) {
        return false;
    }
    mark = read;
    return true;
}

WorkspaceProbe probeWorkspace(const char* rawDataDir, int32_t* writing)
{
    int dir = -1;
    if (openDirectory(rawDataDir, dir) != 0) {
        return WorkspaceProbe::unknown;
    }
    // Asks whether a write lock could be taken: any run's read lock says no.
    struct flock asked = wholeFile(F_WRLCK);
    const int err = getOpenFileLock(dir, asked);
    const bool held = err == 0 && asked.l_type != F_UNLCK;
    if (held && writing != nullptr) {
        // The file's lock, asked for among the raw data files' offsets only.
        struct flock file = wholeFile(F_WRLCK);
        file.l_start = fileOffset(1);
        file.l_len = fileOffset(lastRawDataNumber) - fileOffset(1) + 1;
        *writing =
            getOpenFileLock(dir, file) == 0 && file.l_type != F_UNLCK ? static_cast<int32_t>(file.l_start / 2) : 0;
    }
    closeFile(dir);
    if (err != 0) {
        return WorkspaceProbe::unknown;
    }
    return held ? WorkspaceProbe::held : WorkspaceProbe::free;
}
