#include "textFollow.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "fileFormats.hpp"
#include "fileIo.hpp"

namespace {

// The longest line any follower takes, and one byte more.
constexpr size_t bufferRoom = longestTextLine + 1;

}  // namespace

int openFollowed(const std::string& path, TextCursor& cursor, int& fd, bool& restarted)
{
    restarted = false;
    struct stat st {};
    if (const int err = openRegularFile(path.c_str(), fd, &st); err != 0) {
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
    // The reader starts each look after the last whole line taken: a last
    // line without its newline is read again whole, and a line too long goes
    // on being skipped.
    std::array<char, bufferRoom> buffer;
    LineReader reader;
    startFollowingLines(reader, buffer.data(), std::min(room + 1, buffer.size()));
    reader.fd = fd;
    reader.offset = static_cast<off_t>(cursor.offset);
    reader.skipping = cursor.skipping;
    const long long from = cursor.offset;
    int err = 0;
    while (cursor.offset - from < lookBytes) {
        std::string_view line;
        const int got = readBoundedLine(reader, line);
        if (got == ioEndOfFile) {
            if (reader.skipping) {
                cursor.skipping = true;
                cursor.offset = reader.offset;
            }
            break;
        }
        if (got != 0 && got != ioLineTooLong) {
            err = got;
            break;
        }
        cursor.skipping = false;
        cursor.offset = reader.offset - static_cast<off_t>(reader.filled - reader.start);
        take(got == 0 ? line : std::string_view(), got == ioLineTooLong);
    }
    closeFile(fd);
    return err;
}
