#include "eventsFile.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "fileIo.hpp"
#include "wholeLines.hpp"
#include "workspace.hpp"

namespace {

std::string inDirectory(const std::string& dir, const char* name)
{
    return dir + (dir.empty() || dir.back() == '/' ? "" : "/") + name;
}

// Whether the file behind `fd` (open for appending) ends with a newline or
// is empty. 0 with `terminated` set, or the error of reading its last byte,
// which is read through a descriptor of its own as the append one cannot
// read.
int endsWithNewline(const std::string& path, int fd, bool& terminated)
{
    // The size now, under the lock: not the one the open saw.
    struct stat st {};
    if (const int err = statOpenFile(fd, st); err != 0) {
        return err;
    }
    terminated = true;
    if (st.st_size == 0) {
        return 0;
    }
    int readFd = -1;
    if (const int err = openRegularFile(path.c_str(), readFd); err != 0) {
        return err;
    }
    char last = '\n';
    size_t got = 0;
    const int err = readAt(readFd, &last, 1, st.st_size - 1, got);
    closeFile(readFd);
    terminated = got != 1 || last == '\n';
    return err;
}

// Takes an exclusive lock of events.csv for the mark being appended; it
// goes with the descriptor. A file system without locks (ENOLCK, EOPNOTSUPP)
// leaves the mark unlocked: losing it would be worse than the rare empty
// line two unlocked marks can make after an unterminated one.
void lockForMark(int fd)
{
    lockExclusively(fd);
}

}  // namespace

std::string eventsPath(const std::string& workDir)
{
    return inDirectory(workDir, "events.csv");
}

bool isWorkspace(const std::string& workDir)
{
    struct stat st {};
    return statPath(inDirectory(workDir, rawDataDirectory).c_str(), st) == 0 && S_ISDIR(st.st_mode);
}

MarkOutcome appendMark(const std::string& workDir, const Event& event)
{
    if (!eventTimeInRange(event.ms)) {
        return {MarkResult::badTime, "", 0};
    }
    if (Refusal refusal = eventTextRefusal(event.text)) {
        return {MarkResult::badText, std::move(*refusal), 0};
    }
    if (!isWorkspace(workDir)) {
        return {MarkResult::noWorkspace, "", 0};
    }
    const std::string path = eventsPath(workDir);
    int fd = -1;
    if (const int err = openRegularFileForAppend(path.c_str(), fd); err != 0) {
        return {MarkResult::failed, "", err};
    }
    lockForMark(fd);
    bool terminated = true;
    int err = endsWithNewline(path, fd, terminated);
    if (err == 0) {
        const std::string line = (terminated ? "" : "\n") + eventLine(event);
        err = writeWholeLines(fd, line.data(), line.size());
    }
    if (const int closed = closeFile(fd); closed != 0 && err == 0) {
        err = closed;
    }
    return err == 0 ? MarkOutcome{} : MarkOutcome{MarkResult::failed, "", err};
}

int readEachEvent(const std::string& path, const std::function<void(Event&, long)>& take,
                  const std::function<void(long)>& passOver)
{
    int fd = -1;
    if (const int err = openRegularFile(path.c_str(), fd); err != 0) {
        return err == ENOENT ? 0 : err;
    }
    char buffer[maxEventLineBytes + 1];
    LineReader reader;
    startLineReader(reader, fd, buffer, sizeof buffer);
    int err = 0;
    for (;;) {
        std::string_view line;
        err = readBoundedLine(reader, line);
        if (err != 0 && err != ioLineTooLong) {
            break;
        }
        Event event;
        if (err == 0 && !reader.unterminated && parseEventLine(line, event)) {
            take(event, reader.lineNumber);
        } else {
            passOver(reader.lineNumber);
        }
    }
    closeFile(fd);
    return err == ioEndOfFile ? 0 : err;
}

int readEvents(const std::string& path, EventsRead& read)
{
    read = EventsRead{};
    return readEachEvent(
        path,
        [&read](Event& event, long line) {
            read.events.push_back(std::move(event));
            read.eventLines.push_back(line);
        },
        [&read](long line) { read.unreadableLines.push_back(line); });
}
