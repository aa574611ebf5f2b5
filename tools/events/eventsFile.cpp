#include "eventsFile.hpp"

#include <cerrno>
#include <string_view>

#include "fileIo.hpp"

std::string eventsPath(const std::string& workDir)
{
    return workDir + (workDir.empty() || workDir.back() == '/' ? "" : "/") + "events.csv";
}

int readEvents(const std::string& path, EventsRead& read)
{
    read = EventsRead{};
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
            read.events.push_back(std::move(event));
            read.eventLines.push_back(reader.lineNumber);
        } else {
            read.unreadableLines.push_back(reader.lineNumber);
        }
    }
    closeFile(fd);
    return err == ioEndOfFile ? 0 : err;
}
