#include "fileGestion.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "failure.hpp"
#include "fileIo.hpp"
#include "wholeLines.hpp"

namespace {

constexpr char keptName[] = "rawData.csv";
constexpr char trimmedName[] = "newFile.csv";
constexpr int pieceCapacity = 256;

// The bytes of the file being trimmed, read through a buffer of its own.
struct PieceReader {
    int fd = -1;
    char buffer[1 << 16];
    size_t start = 0;
    size_t filled = 0;
    bool atEnd = false;
    int err = 0;  // the read that failed ends the pieces
};

// Gives what fgets with a buffer of pieceCapacity bytes would: at most 255
// bytes, up to and including a newline, in `piece`. Returns the byte count,
// 0 at the end or after a failed read. Counting the bytes keeps zero bytes
// inside a piece.
size_t readPiece(PieceReader& in, const char*& piece)
{
    for (;;) {
        const size_t held = in.filled - in.start;
        const size_t most = held < pieceCapacity - 1 ? held : pieceCapacity - 1;
        const char* from = in.buffer + in.start;
        const auto* newline = static_cast<const char*>(std::memchr(from, '\n', most));
        if (newline != nullptr || held >= pieceCapacity - 1 || in.atEnd || in.err != 0) {
            const size_t length = newline != nullptr ? static_cast<size_t>(newline - from) + 1 : most;
            piece = from;
            in.start += length;
            return length;
        }
        size_t got = 0;
        in.err = readAfterKept(in.fd, in.buffer, sizeof in.buffer, in.start, in.filled, got);
        in.atEnd = got == 0;
    }
}

// The result files this thread has appended a whole line to: each ends with
// that line's newline, so it is not looked at again (one run per workspace,
// and only this worker writes them). A failed append forgets its file.
constexpr int rememberedFiles = 4;
thread_local char endsWhole[rememberedFiles][256];

int rememberedSlot(const char* fileName)
{
    for (int i = 0; i < rememberedFiles; ++i) {
        if (std::strncmp(endsWhole[i], fileName, sizeof endsWhole[i]) == 0) {
            return i;
        }
    }
    return -1;
}

void rememberWholeEnd(const char* fileName, bool whole)
{
    const int slot = rememberedSlot(fileName);
    if (!whole && slot >= 0) {
        endsWhole[slot][0] = '\0';
    }
    if (whole && slot < 0 && std::strlen(fileName) < sizeof endsWhole[0]) {
        const int empty = rememberedSlot("");
        if (empty >= 0) {
            std::snprintf(endsWhole[empty], sizeof endsWhole[empty], "%s", fileName);
        }
    }
}

// Whether the open file `fd` ends inside a line: its last byte is not a
// newline (a line torn by a crash, or a file edited by hand).
int tornEnd(int fd, bool& torn)
{
    torn = false;
    struct stat st {};
    if (const int err = statOpenFile(fd, st); err != 0) {
        return err;
    }
    if (st.st_size > 0) {
        char last = '\n';
        size_t got = 0;
        if (const int err = readAt(fd, &last, 1, st.st_size - 1, got); err != 0) {
            return err;
        }
        torn = got == 1 && last != '\n';
    }
    return 0;
}

}  // namespace

namespace {

// Builds the result line of `count` values at `line`, which has room for
// 1 + count * resultValueRoom bytes, after a newline first when
// `newlineFirst`.
size_t buildLine(char* line, const double* values, int32_t count, bool newlineFirst)
{
    char* p = line;
    if (newlineFirst) {
        *p++ = '\n';
    }
    return static_cast<size_t>(p - line) + formatResultLine(p, values, count);
}

// Reports a line of `fileName` that was lost, naming the raw data file it
// was the line of when it is known.
void reportLostLine(const char* fileName, const char* lineOf, int err)
{
    if (lineOf == nullptr) {
        reportFailure("append to", fileName, err);
        return;
    }
    char what[4200];
    std::snprintf(what, sizeof what, "%s the line of %s", fileName, lineOf);
    reportFailure("append to", what, err);
}

}  // namespace

void writeDataInFile(const char* fileName, const double* values, int32_t count, const char* lineOf)
{
    // Read and append, created when missing. Whatever the name is gets the
    // line: only a write tells a full device from a file.
    int out = -1;
    if (const int err = openFile(fileName, O_RDWR | O_APPEND | O_CREAT, out); err != 0) {
        reportLostLine(fileName, lineOf, err);
        return;
    }
    bool torn = false;
    int err = rememberedSlot(fileName) >= 0 ? 0 : tornEnd(out, torn);
    // A line of eight values fits on the stack; a longer one is allocated.
    char onStack[1 + 8 * resultValueRoom];
    const size_t room = 1 + static_cast<size_t>(count > 0 ? count : 0) * resultValueRoom;
    char* line = room <= sizeof onStack ? onStack : static_cast<char*>(std::malloc(room));
    if (err == 0 && line == nullptr) {
        err = ENOMEM;
    }
    if (err == 0 && count > 0) {
        // The line goes to the file whole or not at all (a write that fails
        // or stops short is cut back); a torn last line gets its newline
        // first, so that this one stays whole.
        err = writeWholeLines(out, line, buildLine(line, values, count, torn));
    }
    if (line != onStack) {
        std::free(line);
    }
    if (const int closed = closeFile(out); closed != 0 && err == 0) {
        err = closed;
    }
    rememberWholeEnd(fileName, err == 0 && count > 0);
    if (err != 0) {
        reportLostLine(fileName, lineOf, err);
    }
}

void clearRawData(int32_t n)
{
    PieceReader in;
    if (const int err = openRegularFile(keptName, in.fd); err != 0) {
        reportFailure("read", keptName, err);
        return;
    }
    int out = -1;
    if (const int err = openFile(trimmedName, O_RDWR | O_CREAT | O_TRUNC, out); err != 0) {
        reportFailure("create", trimmedName, err);
        closeFile(in.fd);
        return;
    }
    const char* piece = nullptr;
    // A read at the end of the file takes nothing and still counts.
    for (int32_t i = 0; i < n; ++i) {
        readPiece(in, piece);
    }
    int writeErr = 0;
    for (size_t length = readPiece(in, piece); length > 0 && writeErr == 0; length = readPiece(in, piece)) {
        writeErr = writeAll(out, piece, length);
    }
    const int readErr = in.err;
    closeFile(in.fd);
    if (const int closed = closeFile(out); closed != 0 && writeErr == 0) {
        writeErr = closed;
    }
    if (readErr != 0 || writeErr != 0) {
        if (readErr != 0) {
            reportFailure("read", keptName, readErr);
        } else {
            reportFailure("write", trimmedName, writeErr);
        }
        removeFile(trimmedName);
        return;
    }
    // The rename replaces rawData.csv in one step: there is always one.
    if (const int err = renameFile(trimmedName, keptName); err != 0) {
        reportFailure("rename newFile.csv to", keptName, err);
        removeFile(trimmedName);
    }
}
