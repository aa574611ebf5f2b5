#include "fileIo.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// The system's calls with the table's signatures: open and fcntl are
// variadic, and a pointer to a function of the C library may not be what a
// test's replacement is.
int systemOpen(const char* path, int flags, mode_t mode)
{
    return ::open(path, flags, mode);
}

int systemFcntlLock(int fd, int command, struct flock* lock)
{
    return ::fcntl(fd, command, lock);
}

int systemStat(const char* path, struct stat* st)
{
    return ::stat(path, st);
}

constexpr SystemCalls systemDefaults = {
    .open = systemOpen,
    .close = ::close,
    .read = ::read,
    .write = ::write,
    .pread = ::pread,
    .pwrite = ::pwrite,
    .stat = systemStat,
    .fstat = ::fstat,
    .fstatat = ::fstatat,
    .statvfs = ::statvfs,
    .ftruncate = ::ftruncate,
    .fchmod = ::fchmod,
    .mkostemp = ::mkostemp,
    .rename = ::rename,
    .unlink = ::unlink,
    .mkdir = ::mkdir,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .flock = ::flock,
    .fcntlLock = systemFcntlLock,
    .poll = ::poll,
    .clockNanosleep = ::clock_nanosleep,
};
}  // namespace

SystemCalls systemCalls = systemDefaults;

void resetSystemCalls()
{
    systemCalls = systemDefaults;
}

const char* errorText(int err, char* room)
{
    switch (err) {
        case ioNotRegularFile:
            return "not a regular file";
        case ioLineTooLong:
            return "line too long";
        case ioEndOfFile:
            return "end of file";
        default:
            // The GNU strerror_r returns its text, which may not be in `room`.
            return strerror_r(err, room, errorTextRoom);
    }
}

std::string errorString(int err)
{
    char room[errorTextRoom];
    return errorText(err, room);
}

int errnoOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

int openFile(const char* path, int flags, int& fd)
{
    for (;;) {
        fd = systemCalls.open(path, flags | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errnoOr(EIO);
        }
    }
}

int closeFile(int fd)
{
    return systemCalls.close(fd) == 0 ? 0 : errnoOr(EIO);
}

namespace {

// Opens `path` with `flags` and O_NONBLOCK, and keeps it only when it is a
// regular file, O_NONBLOCK then cleared. 0 with `fd` set (and `checked` to
// its status), or the error with `fd` -1.
int openRegular(const char* path, int flags, int& fd, struct stat* checked)
{
    int err = openFile(path, flags | O_NONBLOCK, fd);
    if (err != 0) {
        // A FIFO without a reader, opened for writing, or a socket.
        return err == ENXIO && (flags & O_ACCMODE) != O_RDONLY ? ioNotRegularFile : err;
    }
    struct stat st {};
    err = systemCalls.fstat(fd, &st) == 0 ? 0 : errnoOr(EIO);
    if (err == 0 && !S_ISREG(st.st_mode)) {
        err = ioNotRegularFile;
    }
    // Reads and writes of a regular file never wait anyway; the flag is
    // cleared so that the descriptor works as any other.
    if (err == 0 && fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
        err = errno;
    }
    if (err != 0) {
        closeFile(fd);
        fd = -1;
        return err;
    }
    if (checked != nullptr) {
        *checked = st;
    }
    return 0;
}

}  // namespace

int openRegularFile(const char* path, int& fd, struct stat* checked)
{
    return openRegular(path, O_RDONLY, fd, checked);
}

int openRegularFileForAppend(const char* path, int& fd, struct stat* checked)
{
    return openRegular(path, O_WRONLY | O_APPEND | O_CREAT, fd, checked);
}

int openRegularFileForReadAndAppend(const char* path, int& fd, struct stat* checked)
{
    return openRegular(path, O_RDWR | O_APPEND | O_CREAT, fd, checked);
}

int openRegularFileForUpdate(const char* path, int& fd, struct stat* checked)
{
    return openRegular(path, O_RDWR, fd, checked);
}

int statPath(const char* path, struct stat& st)
{
    return systemCalls.stat(path, &st) == 0 ? 0 : errnoOr(EIO);
}

int statOpenFile(int fd, struct stat& st)
{
    return systemCalls.fstat(fd, &st) == 0 ? 0 : errnoOr(EIO);
}

int statFileSystem(const char* path, struct statvfs& st)
{
    return systemCalls.statvfs(path, &st) == 0 ? 0 : errnoOr(EIO);
}

int readSome(int fd, char* buffer, size_t length, size_t& got)
{
    for (;;) {
        const ssize_t read = systemCalls.read(fd, buffer, length);
        if (read >= 0) {
            got = static_cast<size_t>(read);
            return 0;
        }
        if (errno != EINTR) {
            got = 0;
            return errnoOr(EIO);
        }
    }
}

int readAt(int fd, char* buffer, size_t length, off_t offset, size_t& got)
{
    got = 0;
    while (got < length) {
        const ssize_t read = systemCalls.pread(fd, buffer + got, length - got, offset + static_cast<off_t>(got));
        if (read > 0) {
            got += static_cast<size_t>(read);
        } else if (read == 0) {
            return 0;
        } else if (errno != EINTR) {
            return errnoOr(EIO);
        }
    }
    return 0;
}

int readAfterKept(int fd, char* buffer, size_t capacity, size_t& start, size_t& filled, size_t& got)
{
    const size_t kept = filled - start;
    std::memmove(buffer, buffer + start, kept);
    start = 0;
    filled = kept;
    const int err = readSome(fd, buffer + filled, capacity - filled, got);
    filled += got;
    return err;
}

namespace {

// Writes `length` bytes of `data` through `writeSome(from, count)`, a write
// or a pwrite at the offset of byte `from`, until all are written; an
// interruption is retried, a write of nothing is EIO. `written` counts what
// reached the file.
template <typename WriteSome>
int writeWhole(const char* data, size_t length, size_t& written, WriteSome writeSome)
{
    written = 0;
    while (written < length) {
        const ssize_t wrote = writeSome(data + written, length - written, written);
        if (wrote > 0) {
            written += static_cast<size_t>(wrote);
        } else if (wrote == 0) {
            return EIO;
        } else if (errno != EINTR) {
            return errnoOr(EIO);
        }
    }
    return 0;
}

}  // namespace

int writeAll(int fd, const char* data, size_t length, size_t& written)
{
    return writeWhole(data, length, written, [fd](const char* from, size_t count, size_t /*at*/) {
        return systemCalls.write(fd, from, count);
    });
}

int writeAll(int fd, const char* data, size_t length)
{
    size_t written = 0;
    return writeAll(fd, data, length, written);
}

int writeAllAt(int fd, const char* data, size_t length, off_t offset)
{
    size_t written = 0;
    return writeWhole(data, length, written, [fd, offset](const char* from, size_t count, size_t at) {
        return systemCalls.pwrite(fd, from, count, offset + static_cast<off_t>(at));
    });
}

int truncateFile(int fd, off_t length)
{
    for (;;) {
        if (systemCalls.ftruncate(fd, length) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errnoOr(EIO);
        }
    }
}

int renameFile(const char* from, const char* to)
{
    return systemCalls.rename(from, to) == 0 ? 0 : errnoOr(EIO);
}

int removeFile(const char* path)
{
    return systemCalls.unlink(path) == 0 ? 0 : errnoOr(EIO);
}

int makeDirectory(const char* path)
{
    return systemCalls.mkdir(path, 0777) == 0 ? 0 : errnoOr(EIO);
}

namespace {

// The temporary files a stop signal removes. A slot is written before it is
// marked in use, and the handler reads only marked slots.
constexpr size_t temporarySlots = 4;
constexpr size_t temporaryPathRoom = 4096;
char temporaryPaths[temporarySlots][temporaryPathRoom];
volatile sig_atomic_t temporaryInUse[temporarySlots] = {};

constexpr int temporaryStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Only async-signal-safe calls: unlink, then the signal's default action
// (SA_RESETHAND restored it), which ends the program with the signal. The
// unlink is the system's own, not the table's: a test's replacement need
// not be safe in a handler.
void removeTemporariesOnSignal(int signal)
{
    for (size_t i = 0; i < temporarySlots; ++i) {
        if (temporaryInUse[i] != 0) {
            ::unlink(temporaryPaths[i]);
        }
    }
    raise(signal);
}

void catchStopSignalsForTemporaries()
{
    static bool caught = false;
    if (caught) {
        return;
    }
    caught = true;
    struct sigaction action {};
    action.sa_handler = removeTemporariesOnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int s : temporaryStopSignals) {
        struct sigaction previous {};
        // A signal ignored at the start (nohup) stays ignored.
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler != SIG_IGN) {
            sigaction(s, &action, nullptr);
        }
    }
}

// The stop signals held back while it lives: one that comes meanwhile waits,
// and its handler runs when they are let through again.
struct HeldStopSignals {
    sigset_t before{};
    HeldStopSignals()
    {
        sigset_t held;
        sigemptyset(&held);
        for (const int s : temporaryStopSignals) {
            sigaddset(&held, s);
        }
        pthread_sigmask(SIG_BLOCK, &held, &before);
    }
    ~HeldStopSignals() { pthread_sigmask(SIG_SETMASK, &before, nullptr); }
    HeldStopSignals(const HeldStopSignals&) = delete;
    HeldStopSignals& operator=(const HeldStopSignals&) = delete;
};

// False when no slot is free or the path does not fit: the file is then not
// made at all.
bool registerTemporary(const std::string& temporary)
{
    for (size_t i = 0; i < temporarySlots; ++i) {
        if (temporaryInUse[i] == 0 && temporary.size() < temporaryPathRoom) {
            std::memcpy(temporaryPaths[i], temporary.c_str(), temporary.size() + 1);
            // The path is whole before the handler may look at it.
            std::atomic_signal_fence(std::memory_order_seq_cst);
            temporaryInUse[i] = 1;
            return true;
        }
    }
    return false;
}

void forgetTemporary(const std::string& temporary)
{
    for (size_t i = 0; i < temporarySlots; ++i) {
        if (temporaryInUse[i] != 0 && temporary == temporaryPaths[i]) {
            temporaryInUse[i] = 0;
        }
    }
}

}  // namespace

int createTemporaryBeside(const std::string& output, std::string& temporary, int* fd)
{
    if (fd != nullptr) {
        *fd = -1;
    }
    std::string pattern = output + ".XXXXXX";
    if (pattern.size() >= temporaryPathRoom) {
        return ENAMETOOLONG;
    }
    const HeldStopSignals held;
    catchStopSignalsForTemporaries();
    int made = -1;
    for (;;) {
        made = systemCalls.mkostemp(pattern.data(), O_CLOEXEC);
        if (made >= 0 || errno != EINTR) {
            break;
        }
    }
    if (made < 0) {
        return errnoOr(EIO);
    }
    if (!registerTemporary(pattern)) {
        closeFile(made);
        removeFile(pattern.c_str());
        return EMFILE;
    }
    // mkstemp gives 0600; the finished file gets what a new file would.
    const mode_t mask = umask(0);
    umask(mask);
    int err = systemCalls.fchmod(made, 0666 & ~mask) == 0 ? 0 : errnoOr(EIO);
    if (err != 0 || fd == nullptr) {
        const int closed = closeFile(made);
        err = err != 0 ? err : closed;
        made = -1;
    }
    if (err != 0) {
        removeFile(pattern.c_str());
        forgetTemporary(pattern);
        return err;
    }
    if (fd != nullptr) {
        *fd = made;
    }
    temporary = pattern;
    return 0;
}

int renameTemporary(const std::string& temporary, const std::string& output)
{
    const HeldStopSignals held;
    const int err = renameFile(temporary.c_str(), output.c_str());
    if (err == 0) {
        forgetTemporary(temporary);
    }
    return err;
}

void removeTemporary(const std::string& temporary)
{
    const HeldStopSignals held;
    removeFile(temporary.c_str());
    forgetTemporary(temporary);
}

int openDirectoryListing(const char* path, DirectoryListing& listing)
{
    listing.dir = systemCalls.opendir(path);
    return listing.dir != nullptr ? 0 : errnoOr(EIO);
}

int nextDirectoryEntry(DirectoryListing& listing, const char*& name)
{
    // readdir tells a failed read from the end by errno alone. It is unsafe
    // only for a stream that threads share, and a listing is its caller's own.
    errno = 0;
    const dirent* entry = systemCalls.readdir(listing.dir);  // NOLINT(concurrency-mt-unsafe)
    if (entry == nullptr) {
        return errno != 0 ? errno : ioEndOfFile;
    }
    name = entry->d_name;
    return 0;
}

int statInDirectory(const DirectoryListing& listing, const char* name, struct stat& st)
{
    return systemCalls.fstatat(dirfd(listing.dir), name, &st, 0) == 0 ? 0 : errnoOr(EIO);
}

void closeDirectoryListing(DirectoryListing& listing)
{
    if (listing.dir != nullptr) {
        systemCalls.closedir(listing.dir);
        listing.dir = nullptr;
    }
}

int openDirectory(const char* path, int& fd)
{
    return openFile(path, O_RDONLY | O_DIRECTORY, fd);
}

int lockExclusively(int fd)
{
    for (;;) {
        if (systemCalls.flock(fd, LOCK_EX) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errnoOr(EIO);
        }
    }
}

int lockExclusivelyWithoutWaiting(int fd)
{
    for (;;) {
        if (systemCalls.flock(fd, LOCK_EX | LOCK_NB) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errnoOr(EIO);
        }
    }
}

namespace {

int openFileLock(int fd, int command, struct flock& lock)
{
    for (;;) {
        if (systemCalls.fcntlLock(fd, command, &lock) == 0) {
            return 0;
        }
        if (errno != EINTR) {
            return errnoOr(EIO);
        }
    }
}

}  // namespace

int setOpenFileLock(int fd, struct flock& lock)
{
    return openFileLock(fd, F_OFD_SETLK, lock);
}

int getOpenFileLock(int fd, struct flock& lock)
{
    return openFileLock(fd, F_OFD_GETLK, lock);
}

int waitForFiles(pollfd* fds, nfds_t count, int timeout, int& ready)
{
    ready = systemCalls.poll(fds, count, timeout);
    if (ready >= 0) {
        return 0;
    }
    ready = 0;
    return errnoOr(EIO);
}

int sleepUntil(const timespec& deadline)
{
    for (;;) {
        // clock_nanosleep returns its error rather than setting errno.
        const int err = systemCalls.clockNanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
        if (err != EINTR) {
            return err;
        }
    }
}

void startLineReader(LineReader& reader, int fd, char* buffer, size_t capacity)
{
    startLineReader(reader, fd, buffer, capacity, capacity - 1, 0);
}

void startLineReader(LineReader& reader, int fd, char* buffer, size_t capacity, size_t bound, size_t zeroRoom)
{
    reader = LineReader{};
    reader.fd = fd;
    reader.buffer = buffer;
    reader.capacity = capacity;
    reader.bound = bound;
    reader.zeroRoom = zeroRoom;
    std::memset(buffer, 0, zeroRoom);
}

void startFollowingLines(LineReader& reader, char* buffer, size_t capacity)
{
    startLineReader(reader, -1, buffer, capacity);
    reader.following = true;
}

void restartFollowing(LineReader& reader)
{
    reader.start = 0;
    reader.filled = 0;
    reader.atEnd = false;
    reader.skipping = false;
    reader.lineNumber = 0;
    reader.offset = 0;
}

namespace {

// Reads more bytes after those not yet taken, moved to the front first; a
// followed file is read at its offset. 0 (atEnd set when the read found
// nothing) or the read's error.
int refill(LineReader& reader)
{
    size_t got = 0;
    int err = 0;
    if (reader.following) {
        const size_t kept = reader.filled - reader.start;
        std::memmove(reader.buffer, reader.buffer + reader.start, kept);
        reader.start = 0;
        reader.filled = kept;
        err = readAt(reader.fd, reader.buffer + kept, reader.capacity - kept, reader.offset, got);
        reader.offset += static_cast<off_t>(got);
        reader.filled += got;
    } else {
        err = readAfterKept(reader.fd, reader.buffer, reader.capacity, reader.start, reader.filled, got);
    }
    std::memset(reader.buffer + reader.filled, 0, reader.zeroRoom);
    reader.atEnd = err == 0 && got == 0;
    return err;
}

}  // namespace

int readBoundedLine(LineReader& reader, std::string_view& line)
{
    line = {};
    reader.unterminated = false;
    if (reader.following) {
        // What the file holds now is read again at each look.
        reader.atEnd = false;
    }
    size_t searched = reader.start;
    for (;;) {
        const char* from = reader.buffer + searched;
        const auto* newline = static_cast<const char*>(std::memchr(from, '\n', reader.filled - searched));
        if (newline != nullptr) {
            const auto end = static_cast<size_t>(newline - reader.buffer);
            const size_t begin = reader.start;
            reader.start = end + 1;
            ++reader.lineNumber;
            if (reader.skipping || end - begin > reader.bound) {
                reader.skipping = false;
                return ioLineTooLong;
            }
            line = std::string_view(reader.buffer + begin, end - begin);
            return 0;
        }
        if (reader.atEnd && reader.following) {
            // The last line waits for its newline, or for more of a line too long.
            return ioEndOfFile;
        }
        if (reader.atEnd) {
            if (reader.skipping || reader.filled - reader.start > reader.bound) {
                reader.skipping = false;
                reader.start = reader.filled;
                ++reader.lineNumber;
                return ioLineTooLong;
            }
            if (reader.start == reader.filled) {
                return ioEndOfFile;
            }
            line = std::string_view(reader.buffer + reader.start, reader.filled - reader.start);
            reader.start = reader.filled;
            reader.unterminated = true;
            ++reader.lineNumber;
            return 0;
        }
        if (reader.skipping || reader.filled - reader.start > reader.bound) {
            // No newline within the bound: the line is too long; what is
            // held of it is dropped, and the rest looked through.
            reader.skipping = true;
            reader.start = reader.filled;
        }
        const size_t keptBefore = reader.filled - reader.start;
        const int err = refill(reader);
        if (err != 0) {
            return err;
        }
        searched = keptBefore;
    }
}
