#include "fileIo.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

namespace {

// Opens `path` with `flags`, O_NONBLOCK and O_CLOEXEC, and keeps it only
// when it is a regular file, O_NONBLOCK then cleared. 0 with `fd` set, or
// the error with `fd` -1.
int openRegular(const char* path, int flags, int& fd)
{
    fd = open(path, flags | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        // A FIFO without a reader, opened for writing, or a socket.
        return errno == ENXIO && (flags & O_ACCMODE) != O_RDONLY ? ioNotRegularFile : errno;
    }
    struct stat st {};
    int err = fstat(fd, &st) == 0 ? 0 : errno;
    if (err == 0 && !S_ISREG(st.st_mode)) {
        err = ioNotRegularFile;
    }
    // Reads and writes of a regular file never wait anyway; the flag is
    // cleared so that the descriptor works as any other.
    if (err == 0 && fcntl(fd, F_SETFL, flags & O_APPEND) != 0) {
        err = errno;
    }
    if (err != 0) {
        close(fd);
        fd = -1;
    }
    return err;
}

}  // namespace

int openRegularFile(const char* path, int& fd)
{
    return openRegular(path, O_RDONLY, fd);
}

int openRegularFileForAppend(const char* path, int& fd)
{
    return openRegular(path, O_WRONLY | O_APPEND | O_CREAT, fd);
}

int readSome(int fd, char* buffer, size_t length, size_t& got)
{
    for (;;) {
        const ssize_t read = ::read(fd, buffer, length);
        if (read >= 0) {
            got = static_cast<size_t>(read);
            return 0;
        }
        if (errno != EINTR) {
            got = 0;
            return errno;
        }
    }
}

int writeAll(int fd, const char* data, size_t length, size_t& written)
{
    written = 0;
    while (written < length) {
        const ssize_t wrote = write(fd, data + written, length - written);
        if (wrote > 0) {
            written += static_cast<size_t>(wrote);
        } else if (wrote == 0) {
            return EIO;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

int writeAll(int fd, const char* data, size_t length)
{
    size_t written = 0;
    return writeAll(fd, data, length, written);
}

void startLineReader(LineReader& reader, int fd, char* buffer, size_t capacity)
{
    reader = LineReader{};
    reader.fd = fd;
    reader.buffer = buffer;
    reader.capacity = capacity;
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

// Reads more bytes after those not yet taken, moved to the front first.
// 0 (atEnd set when the read returned 0) or the read's error.
int refill(LineReader& reader)
{
    size_t got = 0;
    const int err = readAfterKept(reader.fd, reader.buffer, reader.capacity, reader.start, reader.filled, got);
    reader.atEnd = err == 0 && got == 0;
    reader.readBytes += static_cast<long long>(got);
    return err;
}

}  // namespace

int readBoundedLine(LineReader& reader, std::string_view& line)
{
    line = {};
    reader.unterminated = false;
    size_t searched = reader.start;
    for (;;) {
        const char* from = reader.buffer + searched;
        const auto* newline = static_cast<const char*>(std::memchr(from, '\n', reader.filled - searched));
        if (newline != nullptr) {
            const auto end = static_cast<size_t>(newline - reader.buffer);
            const size_t begin = reader.start;
            reader.start = end + 1;
            ++reader.lineNumber;
            if (reader.skipping) {
                reader.skipping = false;
                return ioLineTooLong;
            }
            line = std::string_view(reader.buffer + begin, end - begin);
            return 0;
        }
        if (reader.atEnd) {
            if (reader.skipping) {
                reader.skipping = false;
                reader.unterminated = true;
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
        if (reader.skipping || reader.filled - reader.start == reader.capacity) {
            // No newline in a full buffer: the line is too long; what is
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

long long lineReaderTaken(const LineReader& reader)
{
    return reader.readBytes - static_cast<long long>(reader.filled - reader.start);
}

int seekFile(int fd, long long offset)
{
    return lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0 ? errno : 0;
}
