// Following a text file while something appends to it: each look reads the
// whole lines written since the last one, through the I/O layer's bounded
// line reader, so that memory stays constant whatever the file holds. A file
// replaced (another inode) or shortened is read again from its start. One
// followed-file type serves the result files and events.csv alike.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

// Where a followed file was read up to.
struct TextCursor {
    long long offset = 0;           // the end of the last whole line taken
    unsigned long long device = 0;  // of the file read so far
    unsigned long long inode = 0;   // 0 before any
    long long size = 0;             // at the last look
    bool skipping = false;          // inside a line too long, whose newline has not come
};

// Read at most this much of one file at one look; the rest waits for the next.
inline constexpr long long lookBytes = 1 << 20;

// Opens `path` for a look from `cursor` into `fd`. A file other than the
// one read so far (another inode), or one shorter than the offset, is to be
// read from its start: the cursor is moved there and `restarted` set.
// Returns 0, or the error of the open (ENOENT when the file is not there).
int openFollowed(const std::string& path, TextCursor& cursor, int& fd, bool& restarted);

// Reads the whole lines of `fd` (opened by openFollowed) after `cursor`, up
// to about lookBytes, giving each to `take` with whether it was longer than
// `room` bytes (its text is then empty), and closes `fd`. A last line
// without its newline waits for the next look. Returns 0, or the error of a
// read: the cursor then stays after the last line taken, so that what failed
// is read again at the next look, never taken for "nothing new".
int readNewLines(int fd, TextCursor& cursor, size_t room,
                 const std::function<void(std::string_view line, bool overlong)>& take);

// A text file followed line by line, each line read into an Item: the
// latest ones are kept.
template <typename Item>
struct FollowedText {
    std::string path;
    TextCursor cursor;
    int generation = 0;        // counts the times the file was read again from its start
    long long lines = 0;       // whole lines read since
    long long unreadable = 0;  // of them, those that are no Item
    long long taken = 0;       // Items taken since; the last kept.size() of them are kept
    int failure = 0;           // the error of the last look, 0 when it read
    std::deque<Item> kept;
};

// How a file's lines are read: `room` bounds a line, `keep` the Items kept;
// read(line, number, item) reads the line numbered `number` from 1 (its
// text empty when overlong) and says whether it is readable; an unreadable
// one is counted, and kept (as read) only when `keepUnreadable`.
template <typename Item>
struct TextReading {
    size_t room = 0;
    size_t keep = 0;
    bool keepUnreadable = false;
    bool (*read)(std::string_view line, bool overlong, long long number, Item& item) = nullptr;
};

// Looks at `f` once as `how` says. Returns the error of the open or of a
// read, 0 when it read; kept in `f.failure`, but for a file not there.
template <typename Item>
int followText(FollowedText<Item>& f, const TextReading<Item>& how)
{
    int fd = -1;
    bool restarted = false;
    int err = openFollowed(f.path, f.cursor, fd, restarted);
    if (err == 0) {
        if (restarted) {
            ++f.generation;
            f.lines = f.unreadable = f.taken = 0;
            f.kept.clear();
        }
        err = readNewLines(fd, f.cursor, how.room, [&](std::string_view line, bool overlong) {
            Item item;
            const bool readable = how.read(line, overlong, ++f.lines, item);
            f.unreadable += readable ? 0 : 1;
            if (readable || how.keepUnreadable) {
                ++f.taken;
                f.kept.push_back(std::move(item));
                if (f.kept.size() > how.keep) {
                    f.kept.pop_front();
                }
            }
        });
    }
    f.failure = err == ENOENT ? 0 : err;
    return err;
}
