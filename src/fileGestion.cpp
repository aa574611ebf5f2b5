#include "fileGestion.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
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

// Reads what fgets with a buffer of pieceCapacity bytes would: at most 255
// bytes, up to and including a newline. Returns the byte count, 0 at the end.
// Counting the bytes keeps zero bytes inside a piece.
size_t readPiece(FILE* in, char* piece)
{
    size_t length = 0;
    while (length < pieceCapacity - 1) {
        const int c = std::getc(in);
        if (c == EOF) {
            break;
        }
        piece[length++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    return length;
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
    if (fstat(fd, &st) != 0) {
        return errnoOr(EIO);
    }
    if (st.st_size > 0) {
        char last = '\n';
        const ssize_t got = pread(fd, &last, 1, st.st_size - 1);
        if (got < 0) {
            return errnoOr(EIO);
        }
        torn = got == 1 && last != '\n';
    }
    return 0;
}

}  // namespace

size_t formatResultLine(char* line, const double* values, int32_t count)
{
    char* p = line;
    for (int32_t i = 0; i < count; ++i) {
        p = std::to_chars(p, p + resultValueRoom - 3, values[i], std::chars_format::fixed, 6).ptr;
        if (i < count - 1) {
            *p++ = ' ';
            *p++ = ',';
            *p++ = ' ';
        } else {
            *p++ = '\n';
        }
    }
    return static_cast<size_t>(p - line);
}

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
    // Read and append, created when missing.
    const int out = open(fileName, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (out < 0) {
        reportLostLine(fileName, lineOf, errno);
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
        // The line goes to the file in one write, whole or not at all; a
        // torn last line gets its newline first, so that this one stays whole.
        err = writeWholeLines(out, line, buildLine(line, values, count, torn));
    }
    if (line != onStack) {
        std::free(line);
    }
    if (close(out) != 0 && err == 0) {
        err = errnoOr(EIO);
    }
    rememberWholeEnd(fileName, err == 0 && count > 0);
    if (err != 0) {
        reportLostLine(fileName, lineOf, err);
    }
}

void clearRawData(int32_t n)
{
    FILE* in = std::fopen(keptName, "r");
    if (in == nullptr) {
        reportFailure("read", keptName, errno);
        return;
    }
    FILE* out = std::fopen(trimmedName, "w+");
    if (out == nullptr) {
        reportFailure("create", trimmedName, errno);
        std::fclose(in);
        return;
    }
    char piece[pieceCapacity];
    // A read at the end of the file takes nothing and still counts.
    for (int32_t i = 0; i < n; ++i) {
        readPiece(in, piece);
    }
    int writeErr = 0;
    for (size_t length = readPiece(in, piece); length > 0 && writeErr == 0; length = readPiece(in, piece)) {
        if (std::fwrite(piece, 1, length, out) != length) {
            writeErr = errnoOr(EIO);
        }
    }
    const int readErr = std::ferror(in) != 0 ? errnoOr(EIO) : 0;
    std::fclose(in);
    if (std::fclose(out) != 0 && writeErr == 0) {
        writeErr = errnoOr(EIO);
    }
    if (readErr != 0 || writeErr != 0) {
        if (readErr != 0) {
            reportFailure("read", keptName, readErr);
        } else {
            reportFailure("write", trimmedName, writeErr);
        }
        std::remove(trimmedName);
        return;
    }
    // The rename replaces rawData.csv in one step: there is always one.
    if (std::rename(trimmedName, keptName) != 0) {
        reportFailure("rename newFile.csv to", keptName, errno);
        std::remove(trimmedName);
    }
}
