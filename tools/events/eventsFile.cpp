#include "eventsFile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "fileIo.hpp"

namespace {

// Opens `path` with `flags` and O_NONBLOCK, and keeps it only when it is a
// regular file. 0 with `fd` set, or the error.
int openRegular(const std::string& path, int flags, int& fd)
{
    fd = open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd < 0) {
        // A FIFO without a reader, opened for writing, or a socket.
        return errno == ENXIO ? ioNotRegularFile : errno;
    }
    struct stat st {};
    const int err = fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? ioNotRegularFile : 0;
    if (err != 0) {
        close(fd);
        fd = -1;
    }
    return err;
}

}  // namespace

std::string eventsPath(const std::string& workDir)
{
    return workDir + (workDir.empty() || workDir.back() == '/' ? "" : "/") + "events.csv";
}

int openEventsForAppend(const std::string& path, int& fd)
{
    return openRegular(path, O_WRONLY | O_APPEND | O_CREAT, fd);
}

int appendEventLine(int fd, const std::string& line)
{
    ssize_t written = -1;
    do {
        written = write(fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0) {
        return errno;
    }
    return static_cast<size_t>(written) == line.size() ? 0 : ENOSPC;
}

int readEvents(const std::string& path, EventsRead& read)
{
    read = EventsRead{};
    int fd = -1;
    const int err = openRegular(path, O_RDONLY, fd);
    if (err != 0) {
        return err == ENOENT ? 0 : err;
    }
    std::string content;
    char chunk[65536];
    for (;;) {
        const ssize_t got = ::read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            const int readErr = errno;
            close(fd);
            return readErr;
        }
        if (got == 0) {
            break;
        }
        content.append(chunk, static_cast<size_t>(got));
    }
    close(fd);
    long number = 0;
    for (size_t at = 0; at < content.size();) {
        ++number;
        const size_t newline = content.find('\n', at);
        Event event;
        if (newline != std::string::npos && parseEventLine(std::string_view(content).substr(at, newline - at), event)) {
            read.events.push_back(std::move(event));
        } else {
            read.unreadableLines.push_back(number);
        }
        at = newline == std::string::npos ? content.size() : newline + 1;
    }
    return 0;
}
