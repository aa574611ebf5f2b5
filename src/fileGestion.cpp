#include "fileGestion.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "main.hpp"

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

int errnoOr(int fallback)
{
    return errno != 0 ? errno : fallback;
}

// Room for one value and what follows it: "%f" of the largest double has
// 309 digits before the point.
constexpr size_t valueRoom = 330;

// Writes all `length` bytes; 0 when done, otherwise the error.
int writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t wrote = write(fd, data, length);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return wrote < 0 ? errnoOr(EIO) : EIO;
        }
        data += wrote;
        length -= static_cast<size_t>(wrote);
    }
    return 0;
}

}  // namespace

void writeDataInFile(const char* fileName, const double* values, int32_t count)
{
    // Read and append, created when missing, as fopen's "a+" does.
    const int out = open(fileName, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (out < 0) {
        reportFailure("append to", fileName, errno);
        return;
    }
    // A line of eight values fits and goes to the file in one write.
    char line[4096];
    size_t used = 0;
    int err = 0;
    for (int32_t i = 0; i < count && err == 0; ++i) {
        if (sizeof line - used < valueRoom) {
            err = writeAll(out, line, used);
            used = 0;
        }
        char* p = std::to_chars(line + used, line + used + valueRoom - 3, values[i], std::chars_format::fixed, 6).ptr;
        if (i < count - 1) {
            *p++ = ' ';
            *p++ = ',';
            *p++ = ' ';
        } else {
            *p++ = '\n';
        }
        used = static_cast<size_t>(p - line);
    }
    if (err == 0 && used > 0) {
        err = writeAll(out, line, used);
    }
    if (close(out) != 0 && err == 0) {
        err = errnoOr(EIO);
    }
    if (err != 0) {
        reportFailure("append to", fileName, err);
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
