#include "textFollow.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "fileIo.hpp"

namespace {

// The longest line any follower takes, and its newline.
constexpr size_t bufferRoom = 4097;

}  // namespace

int openFollowed(const std::string& path, TextCursor& cursor, int& fd, bool& restarted)
{
    restarted = false;
    int err = openRegularFile(path.c_str(), fd);
    if (err != 0) {
        return err;
    }
    // openRegularFile keeps the status it checked to itself, so the size and
    // inode are asked for once more.
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        err = errno;
        close(fd);
        fd = -1;
        return err;
    }
    const auto dev = static_cast<unsigned long long>(st.st_dev);
    const auto ino = static_cast<unsigned long long>(st.st_ino);
    if ((cursor.inode != 0 && (ino != cursor.inode || dev != cursor.device)) || st.st_size < cursor.offset) {
        restarted = cursor.offset > 0 || cursor.inode != 0;
        cursor.offset = 0;
        cursor.skipping = false;
    }
    cursor.device = dev;
    cursor.inode = ino;
    cursor.size = st.st_size;
    return 0;
}

int readNewLines(int fd, TextCursor& cursor, size_t room,
                 const std::function<void(std::string_view line, bool overlong)>& take)
{
    char buffer[bufferRoom];
    const size_t capacity = std::min(room + 1, sizeof buffer);
    int err = cursor.offset >= cursor.size ? 0 : seekFile(fd, cursor.offset);
    LineReader reader;
    startLineReader(reader, fd, buffer, capacity);
    const long long from = cursor.offset;
    while (err == 0 && cursor.offset < cursor.size && cursor.offset - from < lookBytes) {
        std::string_view line;
        const int got = readBoundedLine(reader, line);
        if (got == ioEndOfFile) {
            break;
        }
        if (got != 0 && got != ioLineTooLong) {
            err = got;
            break;
        }
        const bool overlong = got == ioLineTooLong || cursor.skipping;
        if (reader.unterminated) {
            // The line's newline has not come: a line that fits is read
            // again whole next time; one too long is skipped from here.
            if (overlong) {
                cursor.skipping = true;
                cursor.offset = from + lineReaderTaken(reader);
            }
            break;
        }
        cursor.skipping = false;
        cursor.offset = from + lineReaderTaken(reader);
        take(overlong ? std::string_view() : line, overlong);
    }
    close(fd);
    return err;
}
