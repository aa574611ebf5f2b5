#include "workspace.hpp"

#include <fcntl.h>
#include <sys/stat.h>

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

bool lockWorkspace()
{
    // The lock is on the directory itself, so that nothing new appears in
    // it. The descriptor stays open for the whole run: the locks end with
    // the process.
    int dir = -1;
    if (openDirectory(rawDataDirectory, dir) != 0) {
        return true;
    }
    // A directory opens for reading only, and a write lock needs a
    // descriptor open for writing. So a second run is refused by the
    // exclusive flock, and probes see the run by its read lock, which they
    // ask about with F_OFD_GETLK and never take: nothing a probe does can
    // make a run wait or be refused.
    const int err = lockExclusivelyWithoutWaiting(dir);
    if (err == EWOULDBLOCK) {
        std::fprintf(stderr, "%s: cannot use %s: another run is using it\n", programName(), rawDataDirectory);
        closeFile(dir);
        return false;
    }
    if (err != 0) {
        // A file system without locks: the run goes on, unguarded, and the
        // user is told. Nothing is lost, so the status does not change.
        char reason[errorTextRoom];
        std::fprintf(stderr, "%s: cannot lock %s: %s; a second run there would not be refused\n", programName(),
                     rawDataDirectory, errorText(err, reason));
    }
    // Where the read lock is refused too, probes find the workspace free:
    // what they show is all that is lost.
    struct flock seen = wholeFile(F_RDLCK);
    setOpenFileLock(dir, seen);
    return true;
}

WorkspaceProbe probeWorkspace(const char* rawDataDir)
{
    int dir = -1;
    if (openDirectory(rawDataDir, dir) != 0) {
        return WorkspaceProbe::unknown;
    }
    // Asks whether a write lock could be taken: any run's read lock says no.
    struct flock asked = wholeFile(F_WRLCK);
    const int err = getOpenFileLock(dir, asked);
    closeFile(dir);
    if (err != 0) {
        return WorkspaceProbe::unknown;
    }
    return asked.l_type == F_UNLCK ? WorkspaceProbe::free : WorkspaceProbe::held;
}
