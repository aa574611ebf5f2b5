// The one I/O layer of the pipeline and the tools: opening a regular file
// without blocking, reading, reading lines of bounded length, writing
// everything, and the text of an error. Interrupted reads and writes of files
// are retried here and nowhere else; the calls for which an interruption
// means something (the waits on standard input and the pacing, which then
// look for a stop request) or that are no file I/O (the workspace's locks)
// handle it where they are made.
//
// Every function of the layer returns an int: 0 when it did what it says, a
// positive errno value when the system refused, or one of the layer's own
// negative codes below. errorText gives the text of any of them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The path names something other than a regular file (a FIFO, a device, a
// directory): it is refused without being read.
inline constexpr int ioNotRegularFile = -1;

// A line longer than the reader's bound: it was skipped to its end.
inline constexpr int ioLineTooLong = -2;

// No line is left: the file was read to its end.
inline constexpr int ioEndOfFile = -3;

// Room for the text of an error, with its terminating zero.
inline constexpr size_t errorTextRoom = 256;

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

// Opens `path` for reading without ever waiting on it (a FIFO with no
// writer would otherwise block the open): O_NONBLOCK at the open, then
// cleared. Sets `fd` and returns 0, or returns the error of the open or of
// fstat, or ioNotRegularFile (the descriptor is then closed and `fd` is -1).
int openRegularFile(const char* path, int& fd);

// Opens `path` for appending, creating it (mode 0666 less the umask) when
// missing, without ever waiting on it: every write then goes to the end of
// the file, whoever else appends to it. Sets `fd` and returns 0, or returns
// the error of the open or of fstat, or ioNotRegularFile for anything but a
// regular file (a FIFO, a socket, a device, a directory).
int openRegularFileForAppend(const char* path, int& fd);

// Reads up to `length` bytes from `fd` into `buffer` with one read, retried
// when interrupted. Sets `got` to the bytes read (0 at the end of the file,
// and on a failure) and returns 0, or the error of the read.
int readSome(int fd, char* buffer, size_t length, size_t& got);

// Moves the bytes of `buffer` not yet taken, [start, filled), to its front,
// then reads more after them with readSome, up to `capacity` bytes in all.
// Sets `start` to 0, `filled` to the bytes now held and `got` to those read;
// returns 0, or the error of the read.
int readAfterKept(int fd, char* buffer, size_t capacity, size_t& start, size_t& filled, size_t& got);

// Writes the `length` bytes at `data` to `fd`, whatever the count of writes
// it takes. `written` is set to the bytes that reached the file. Returns 0,
// or the error of the write that failed; a write that takes nothing and
// reports nothing is EIO.
int writeAll(int fd, const char* data, size_t length, size_t& written);

// writeAll for callers that need no count.
int writeAll(int fd, const char* data, size_t length);

// Lines read from a descriptor into a buffer of the caller's, whose size
// bounds a line: memory stays constant whatever the file holds.
struct LineReader {
    int fd = -1;             // not owned
    char* buffer = nullptr;  // `capacity` bytes; [start, filled) not yet taken
    size_t capacity = 0;
    size_t start = 0;
    size_t filled = 0;
    bool atEnd = false;         // a read returned 0
    bool skipping = false;      // inside a line too long, looking for its end
    long lineNumber = 0;        // of the line given last, from 1; too long ones count
    bool unterminated = false;  // the line given last ends the file without a newline
    long long readBytes = 0;    // read from `fd` so far
};

// Starts reading lines of at most `capacity` - 1 bytes (their newline apart)
// from `fd` into `buffer`, which holds `capacity` bytes (at least 2).
void startLineReader(LineReader& reader, int fd, char* buffer, size_t capacity);

// Gives the next line in `line`, without its newline, valid until the next
// call. Returns 0 for a line, ioLineTooLong for a line that does not fit
// (skipped to its end, `line` empty), ioEndOfFile when no line is left, or
// the error of a failed read, never taken for the end of the file. Either
// line may be the last one, without its newline: `unterminated` is then set.
int readBoundedLine(LineReader& reader, std::string_view& line);

// The bytes of the lines given so far, their newlines included: where the
// next line starts, counted from where the reader started. This function
// can't fail.
long long lineReaderTaken(const LineReader& reader);

// Moves the file offset of `fd` to `offset`, where a reader started next
// begins. Returns 0, or the error of the seek.
int seekFile(int fd, long long offset);
