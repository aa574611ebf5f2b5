#include "getArray.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "failure.hpp"
#include "fieldConversion.hpp"
#include "fileIo.hpp"

namespace {

// A raw data file is about 40 kB: one read brings in all of it.
constexpr size_t readCapacity = 1 << 16;

// The buffer of the loads of this thread, kept from one load to the next: a
// load then allocates its rows and nothing else. A line longer than it moves
// the load to a larger buffer on the heap, released at the end of the load.
thread_local char loadBuffer[lineFrontRoom + readCapacity + lineWindowSize];

// The file whose load failed last on this thread: the processing worker
// loads each file once per result, and a file is reported once.
thread_local char lastReported[4096];

// Reports why `fileName` could not be loaded: the error of `read`, or what
// it found wrong with the file.
void reportLoadFailure(const char* fileName, const RawFileRead& read)
{
    if (std::strncmp(lastReported, fileName, sizeof lastReported) == 0) {
        return;
    }
    std::snprintf(lastReported, sizeof lastReported, "%s", fileName);
    if (read.err != 0) {
        reportFailure("load", fileName, read.err);
    } else {
        reportFailureReason("load", fileName, read.notRegular ? "not a regular file" : "incomplete");
    }
}

}  // namespace

RawFileRead fillArrayWithRawData(const char* fileName, RawDataArray array, int32_t rowCount, int32_t rowLength)
{
    RawFileRead outcome;
    if (array == nullptr) {
        return outcome;
    }
    // Opened without blocking: a FIFO or a device at the name of a raw data
    // file would otherwise hold the processing worker in open for ever.
    int in = -1;
    const int err = openRegularFile(fileName, in);
    if (err != 0) {
        outcome.notRegular = err == ioNotRegularFile;
        outcome.err = outcome.notRegular ? 0 : err;
        return outcome;
    }
    // Lines are read through one buffer that holds many of them and are
    // converted in place; reads go straight into it from the file, so a
    // whole raw data file takes one read. A line longer than the buffer
    // makes it grow. The window after the data is kept zeroed: a zero byte
    // ends a number, and a scan may read that far.
    size_t capacity = readCapacity;
    char* block = loadBuffer;
    std::memset(block, 0, lineFrontRoom);
    char* buffer = block + lineFrontRoom;
    size_t start = 0;   // first byte of the next line
    size_t filled = 0;  // bytes read into the buffer
    bool atEnd = false;
    for (int32_t r = 0; r < rowCount;) {
        char* const line = buffer + start;
        const auto* newline = static_cast<const char*>(std::memchr(line, '\n', filled - start));
        if (newline != nullptr) {
            convertLineFields(array[r++], rowLength, line, newline + 1, buffer + filled + lineWindowSize);
            ++outcome.wholeLines;
            start = static_cast<size_t>(newline + 1 - buffer);
            continue;
        }
        if (atEnd) {
            // A last line without a newline; nothing at all is no line.
            if (start < filled) {
                convertLineFields(array[r], rowLength, line, buffer + filled, buffer + filled + lineWindowSize);
            }
            break;
        }
        std::memmove(buffer, line, filled - start);
        filled -= start;
        start = 0;
        if (filled == capacity) {
            auto* larger = static_cast<char*>(
                std::realloc(block == loadBuffer ? nullptr : block, lineFrontRoom + capacity * 2 + lineWindowSize));
            if (larger == nullptr) {
                outcome.err = ENOMEM;
                break;
            }
            if (block == loadBuffer) {
                std::memcpy(larger, loadBuffer, lineFrontRoom + filled);
            }
            block = larger;
            buffer = block + lineFrontRoom;
            capacity *= 2;
        }
        // A failed read ends the lines as the end of the file does, and
        // is told.
        size_t got = 0;
        outcome.err = readSome(in, buffer + filled, capacity - filled, got);
        filled += got;
        std::memset(buffer + filled, 0, lineWindowSize);
        atEnd = outcome.err != 0 || got == 0;
    }
    if (block != loadBuffer) {
        std::free(block);
    }
    closeFile(in);
    return outcome;
}

bool checkArrayFullyFill(RawDataArray array, int32_t rowCount, int32_t /*rowLength*/)
{
    if (array == nullptr) {
        return false;
    }
    for (int32_t r = 0; r < rowCount; ++r) {
        if (array[r][0] == 0) {
            return false;
        }
    }
    return true;
}

RawDataArray getRawDataArray(const char* fileName, int32_t rowCount, int32_t rowLength)
{
    RawDataArray array = get(rowCount, rowLength);
    if (array == nullptr) {
        RawFileRead outOfMemory;
        outOfMemory.err = ENOMEM;
        reportLoadFailure(fileName, outOfMemory);
        return nullptr;
    }
    // Every row read whole is a row: the timestamps are not looked at, since
    // the clock reads 0 once every 2^32 ms.
    const RawFileRead read = fillArrayWithRawData(fileName, array, rowCount, rowLength);
    if (read.err != 0 || read.notRegular || read.wholeLines < rowCount) {
        reportLoadFailure(fileName, read);
        freeArray(array, rowCount);
        return nullptr;
    }
    lastReported[0] = '\0';
    return array;
}

void printArrayData(RawDataArray array, int32_t rowCount, int32_t rowLength)
{
    for (int32_t r = 0; r < rowCount; ++r) {
        std::printf("line n\xc2\xb0%d : ", r);
        for (int32_t k = 0; k < rowLength; ++k) {
            std::printf("%" PRId64 " , ", array[r][k]);
        }
        if (rowLength > 0) {
            std::printf("\n");
        }
    }
}
