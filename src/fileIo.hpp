// The one OS layer of the pipeline and the tools. Every open, read, write,
// status, close, truncation, temporary file, rename, removal, directory made
// or listed and lock of a file, and the waits, go through the functions below,
// and they make their system calls through one table, systemCalls, that a
// test may change at run time to make any call fail, stop short or be
// interrupted, in whichever program's code makes it.
//
// An interrupted call is retried here and nowhere else, with these
// exceptions, where an interruption is how a stop is seen or no retry is
// allowed:
// - waitForFiles (poll) returns EINTR: acquisition's wait on standard input
//   then looks for a stop request (sensorInput);
// - closeFile is never retried: on Linux the descriptor is gone either way;
// - the handler that removes the temporary files on a stop signal unlinks
//   them itself, with the async-signal-safe call and not through the table,
//   and so does the handler of the stop signals that wakes acquisition
//   (stopSignals) with its write to a pipe.
// Calls that are no I/O of a file stay where they are made: the terminal's
// settings (terminalInput), the sockets, the epoll set and the tick
// descriptor of the monitor's server, the recorder's child between fork and
// exec (its /dev/null and the pipe that tells a failed exec: only
// async-signal-safe calls there, never a table a test may have changed), and
// the files that EDFlib opens and writes itself (the export then reopens its
// file through this layer to write the fields EDFlib cuts).
//
// Every function of the layer that can fail returns an int: 0 when it did
// what it says, a positive errno value when the system refused, or one of
// the layer's own negative codes below. errorText gives the text of any of
// them.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <string>
#include <string_view>

// The path names something other than a regular file (a FIFO, a device, a
// directory): it is refused without being read.
inline constexpr int ioNotRegularFile = -1;

// A line longer than the reader's bound: it was skipped to its end.
inline constexpr int ioLineTooLong = -2;

// No line is left: the file was read to its end. Also the end of a
// directory listing.
inline constexpr int ioEndOfFile = -3;

// Room for the text of an error, with its terminating zero.
inline constexpr size_t errorTextRoom = 256;

// The system calls of the layer, one entry each, with the system's own
// signature (open and fcntl without their variadic part). A test replaces an
// entry to inject a fault and calls resetSystemCalls afterwards; entries are
// plain pointers, so they are changed only while no other thread uses the
// layer.
struct SystemCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buffer, size_t length);
    ssize_t (*write)(int fd, const void* data, size_t length);
    ssize_t (*pread)(int fd, void* buffer, size_t length, off_t offset);
    ssize_t (*pwrite)(int fd, const void* data, size_t length, off_t offset);
    int (*stat)(const char* path, struct stat* st);
    int (*fstat)(int fd, struct stat* st);
    int (*fstatat)(int dirFd, const char* name, struct stat* st, int flags);
    int (*statvfs)(const char* path, struct statvfs* st);
    int (*ftruncate)(int fd, off_t length);
    int (*fchmod)(int fd, mode_t mode);
    int (*mkostemp)(char* pattern, int flags);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*mkdir)(const char* path, mode_t mode);
    DIR* (*opendir)(const char* path);
    dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);
    int (*flock)(int fd, int operation);
    int (*fcntlLock)(int fd, int command, struct flock* lock);
    int (*poll)(pollfd* fds, nfds_t count, int timeout);
    int (*clockNanosleep)(clockid_t clock, int flags, const timespec* deadline, timespec* left);
};

// The table every call of the layer goes through.
extern SystemCalls systemCalls;

// Puts the system's own calls back in every entry of systemCalls. This
// function can't fail.
void resetSystemCalls();

// The text of `err`: the system's for an errno value, "not a regular file",
// "line too long" or "end of file" for the layer's own codes. The text is
// written into `room` (errorTextRoom bytes) or is a constant; either way it
// stays valid while `room` does. This function can't fail.
const char* errorText(int err, char* room);

// The same as a string, for callers that build messages as strings.
std::string errorString(int err);

// errno, or `fallback` when a call failed without setting it (stdio and
// EDFlib can). This function can't fail.
int errnoOr(int fallback);

// Opens `path` with `flags` (O_CLOEXEC added) and mode 0666 before the
// umask where it is created, retried when interrupted, whatever the file
// is. Sets `fd` and returns 0, or returns the error with `fd` -1.
int openFile(const char* path, int flags, int& fd);

// Opens `path` for reading without ever waiting on it (a FIFO with no
// writer would otherwise block the open): O_NONBLOCK at the open, then
// cleared. Sets `fd`, and `checked` when given to the status it checked,
// and returns 0; or returns the error of the open or of fstat, or
// ioNotRegularFile (the descriptor is then closed and `fd` is -1).
int openRegularFile(const char* path, int& fd, struct stat* checked = nullptr);

// Opens `path` for appending, creating it (mode 0666 less the umask) when
// missing, without ever waiting on it: every write then goes to the end of
// the file, whoever else appends to it. Sets `fd` and `checked` as
// openRegularFile does and returns 0, or returns the error of the open or of
// fstat, or ioNotRegularFile for anything but a regular file (a FIFO, a
// socket, a device, a directory).
int openRegularFileForAppend(const char* path, int& fd, struct stat* checked = nullptr);

// openRegularFileForAppend with reads allowed too (at an offset, with
// readAt), for a writer that looks at the end of the file before it appends.
int openRegularFileForReadAndAppend(const char* path, int& fd, struct stat* checked = nullptr);

// Opens the existing regular file `path` for reading and writing at offsets
// (readAt, writeAllAt), without waiting on it, as openRegularFile does.
int openRegularFileForUpdate(const char* path, int& fd, struct stat* checked = nullptr);

// Closes `fd`. Returns 0, or the error of a close that failed (a write that
// the file system could not complete); the descriptor is released either
// way, and the close is never retried.
int closeFile(int fd);

// The status of the file at `path`, following links, in `st`. 0 or the
// error.
int statPath(const char* path, struct stat& st);

// The status of the open file `fd`, in `st`. 0 or the error. Opening through
// this layer already gives the status it checked; this is for a file whose
// size changed since.
int statOpenFile(int fd, struct stat& st);

// The status of the file system that holds `path`, in `st`. 0 or the error.
int statFileSystem(const char* path, struct statvfs& st);

// Reads up to `length` bytes from `fd` into `buffer` with one read, retried
// when interrupted. Sets `got` to the bytes read (0 at the end of the file,
// and on a failure) and returns 0, or the error of the read (EAGAIN for a
// non-blocking descriptor that has nothing yet).
int readSome(int fd, char* buffer, size_t length, size_t& got);

// Moves the bytes of `buffer` not yet taken, [start, filled), to its front,
// then reads more after them with readSome, up to `capacity` bytes in all.
// Sets `start` to 0, `filled` to the bytes now held and `got` to those read;
// returns 0, or the error of the read.
int readAfterKept(int fd, char* buffer, size_t capacity, size_t& start, size_t& filled, size_t& got);

// Reads `length` bytes of `fd` from `offset` into `buffer`, whatever the
// count of reads it takes, each retried when interrupted. Sets `got` to the
// bytes read: fewer than `length` only where the file ends. Returns 0, or the
// error of the read that failed.
int readAt(int fd, char* buffer, size_t length, off_t offset, size_t& got);

// Writes the `length` bytes at `data` to `fd`, whatever the count of writes
// it takes. `written` is set to the bytes that reached the file. Returns 0,
// or the error of the write that failed; a write that takes nothing and
// reports nothing is EIO.
int writeAll(int fd, const char* data, size_t length, size_t& written);

// writeAll for callers that need no count.
int writeAll(int fd, const char* data, size_t length);

// Writes the `length` bytes at `data` into `fd` at `offset`, as writeAll
// does at the end. 0 or the error.
int writeAllAt(int fd, const char* data, size_t length, off_t offset);

// Cuts the open file `fd` to `length` bytes. 0 or the error.
int truncateFile(int fd, off_t length);

// Renames `from` to `to`, replacing `to` in one step. 0 or the error.
int renameFile(const char* from, const char* to);

// Removes the name `path`. 0 or the error.
int removeFile(const char* path);

// Makes the directory `path`, mode 0777 less the umask. 0, EEXIST when
// something is there already, or the error.
int makeDirectory(const char* path);

// Creates an empty file beside `output`, named output.XXXXXX, with the mode
// a new file gets (0666 less the umask), and gives its name in `temporary`;
// when `fd` is given, the file stays open there for writing, else it is
// closed. From before the file exists until it is registered, the stop
// signals (SIGINT, SIGTERM, SIGHUP) are held back, and from then until
// renameTemporary or removeTemporary such a signal removes it before it ends
// the program as it would have, so that no signal can leave it behind.
// Meant for programs of one thread, as the tools that write temporaries are.
// Returns 0 or the error (nothing is left then).
int createTemporaryBeside(const std::string& output, std::string& temporary, int* fd = nullptr);

// Renames the temporary file over `output` and forgets it, the stop signals
// held back in between, so that a signal finds the temporary either still
// there and removes it, or renamed. 0 or the error of the rename (the
// temporary is then still there, still removed by a signal).
int renameTemporary(const std::string& temporary, const std::string& output);

// Removes the temporary file and forgets it. This function can't fail: a
// temporary that cannot be removed stays.
void removeTemporary(const std::string& temporary);

// A directory being listed.
struct DirectoryListing {
    DIR* dir = nullptr;
};

// Starts listing `path`. 0, or the error (the listing is then closed).
int openDirectoryListing(const char* path, DirectoryListing& listing);

// The next name of the listing, "." and ".." among them, valid until the
// next call. 0 with `name` set, ioEndOfFile when none is left, or the error
// of the read.
int nextDirectoryEntry(DirectoryListing& listing, const char*& name);

// The status of `name` in the directory listed, following links.
// 0 or the error.
int statInDirectory(const DirectoryListing& listing, const char* name, struct stat& st);

// Ends the listing. This function can't fail.
void closeDirectoryListing(DirectoryListing& listing);

// Opens the directory `path` itself, for a lock on it. 0 with `fd` set, or
// the error with `fd` -1.
int openDirectory(const char* path, int& fd);

// Takes the exclusive flock of `fd`, waiting for whoever holds it. 0 or the
// error.
int lockExclusively(int fd);

// Takes the exclusive flock of `fd` without waiting. 0, EWOULDBLOCK when
// another holds it, or the error.
int lockExclusivelyWithoutWaiting(int fd);

// Sets (F_OFD_SETLK) or asks about (F_OFD_GETLK, the answer in `lock`) an
// open file description lock of `fd`, never waiting. 0 or the error.
int setOpenFileLock(int fd, struct flock& lock);
int getOpenFileLock(int fd, struct flock& lock);

// Waits on `fds` for up to `timeout` milliseconds (-1: without end), with
// `ready` set to the count of descriptors ready. 0, or the error of poll,
// EINTR among them: an interrupted wait is not retried, so that its caller
// looks for a stop request.
int waitForFiles(pollfd* fds, nfds_t count, int timeout, int& ready);

// Sleeps until `deadline` of the monotonic clock, retried when interrupted.
// 0 or the error.
int sleepUntil(const timespec& deadline);

// The one bounded line reader of the pipeline and the tools: lines read
// from a descriptor into a buffer of the caller's, with a bound on a line,
// so that memory stays constant whatever the file holds.
struct LineReader {
    int fd = -1;             // not owned
    char* buffer = nullptr;  // `capacity` bytes, then `zeroRoom`; [start, filled) not yet taken
    size_t capacity = 0;
    size_t bound = 0;     // the longest line given, its newline apart
    size_t zeroRoom = 0;  // zero bytes kept after the bytes read
    size_t start = 0;
    size_t filled = 0;
    bool atEnd = false;         // a read returned 0
    bool skipping = false;      // inside a line too long, looking for its end
    long lineNumber = 0;        // of the line given last, from 1; too long ones count
    bool unterminated = false;  // the line given last ends the file without a newline
    // A file still being written: a last line without its newline is kept
    // for a later call, which reads on where this one ended, at `offset`,
    // through whatever descriptor `fd` then is.
    bool following = false;
    off_t offset = 0;  // following: the bytes of the file read so far
};

// Starts reading lines of at most `capacity` - 1 bytes (their newline apart)
// from `fd` into `buffer`, which holds `capacity` bytes (at least 2).
void startLineReader(LineReader& reader, int fd, char* buffer, size_t capacity);

// Starts reading lines of at most `bound` bytes (their newline apart, `bound`
// below `capacity`) from `fd` into `buffer`, which holds `capacity` +
// `zeroRoom` bytes: the `zeroRoom` bytes after those read are kept zero, for
// a parser that reads words past the end of a line.
void startLineReader(LineReader& reader, int fd, char* buffer, size_t capacity, size_t bound, size_t zeroRoom);

// Starts following a file still being written, as startLineReader does with
// no descriptor yet: each look sets `fd` to the file opened for it, and
// readBoundedLine gives the whole lines that came since the last look, then
// ioEndOfFile while the last line has no newline yet. A file replaced or cut
// shorter is followed from its start again with restartFollowing.
void startFollowingLines(LineReader& reader, char* buffer, size_t capacity);

// Forgets what was read of the file followed: the next look reads it from
// its start, lines counted from 1 again.
void restartFollowing(LineReader& reader);

// Gives the next line in `line`, without its newline, valid until the next
// call. Returns 0 for a line (the last one may lack its newline: then
// `unterminated` is set), ioLineTooLong for a line longer than the bound
// (skipped to its end, `line` empty), ioEndOfFile when no line is left, or
// the error of a failed read, never taken for the end of the file.
int readBoundedLine(LineReader& reader, std::string_view& line);
