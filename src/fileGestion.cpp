#include "fileGestion.hpp"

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

}  // namespace

void writeDataInFile(const char* fileName, const double* values, int32_t count)
{
    FILE* out = std::fopen(fileName, "a+");
    if (out == nullptr) {
        reportFailure("append to", fileName, errno);
        return;
    }
    // A line of eight values fits; the stream then needs no buffer of its own.
    char lineBuffer[1024];
    std::setvbuf(out, lineBuffer, _IOFBF, sizeof lineBuffer);
    int err = 0;
    for (int32_t i = 0; i < count && err == 0; ++i) {
        // "%f" of the largest double has 309 digits before the point.
        char text[330];
        char* p = std::to_chars(text, text + sizeof text - 3, values[i], std::chars_format::fixed, 6).ptr;
        if (i < count - 1) {
            *p++ = ' ';
            *p++ = ',';
            *p++ = ' ';
        } else {
            *p++ = '\n';
        }
        const auto length = static_cast<size_t>(p - text);
        if (std::fwrite(text, 1, length, out) != length) {
            err = errnoOr(EIO);
        }
    }
    if (std::fclose(out) != 0 && err == 0) {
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
