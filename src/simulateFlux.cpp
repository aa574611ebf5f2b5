#include "simulateFlux.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "failure.hpp"
#include "rawRow.hpp"
#include "settings.hpp"
#include "sharedState.hpp"

namespace {

constexpr size_t frameSize = 26;
constexpr size_t markerSize = 18;
constexpr char markerReadError[] = "Erreur lecture apr\xc3\xa8s ###...#";

// Standard input is read in blocks of up to 1 MiB. The rows of the raw data
// file being written are held in a buffer larger than a whole file (500 rows
// of at most 84 bytes), so that a file whose input never pauses reaches the
// disk in one write. Only the acquisition worker uses them, and only one raw
// data file is open at a time.
unsigned char stdinBuffer[1 << 20];
char rawFileBuffer[1 << 16];

// The 18 bytes of the sync marker, 17 '#' and a newline, compared as words.
bool isSyncMarker(const unsigned char* unit)
{
    constexpr uint64_t hashes = 0x2323232323232323ULL;
    uint64_t first;
    uint64_t second;
    uint16_t last;
    std::memcpy(&first, unit, 8);
    std::memcpy(&second, unit + 8, 8);
    std::memcpy(&last, unit + 16, 2);
    const unsigned char tail[2] = {'#', '\n'};
    uint16_t expectedLast;
    std::memcpy(&expectedLast, tail, 2);
    return ((first ^ hashes) | (second ^ hashes) | static_cast<uint64_t>(last ^ expectedLast)) == 0;
}

// A unit whose 18 bytes after the marker have not all arrived.
bool markerAwaitsItsFrame(const SensorInput& in)
{
    const size_t left = in.filled - in.start;
    return left >= frameSize && left < frameSize + markerSize && isSyncMarker(in.bytes + in.start);
}

constexpr ptrdiff_t undecided = -1;

// The offset (1 to 25) of the first whole sync marker that starts inside the
// unit at `unit`, of which `left` bytes are there (26 or more); 0 when none
// does, or `undecided` while the bytes that would tell have not arrived and
// more may come.
ptrdiff_t markerInsideUnit(const unsigned char* unit, size_t left, bool closed)
{
    static constexpr unsigned char marker[markerSize + 1] = "#################\n";
    for (size_t k = 1; k < frameSize; ++k) {
        const size_t there = std::min(left - k, markerSize);
        if (std::memcmp(unit + k, marker, there) != 0) {
            continue;
        }
        // A marker at a later offset would be cut short too.
        if (there < markerSize) {
            return closed ? 0 : undecided;
        }
        return static_cast<ptrdiff_t>(k);
    }
    return 0;
}

// Tells, once per raw data file, where the stream became trustworthy again.
void tellRealignment(RawDataFile& out)
{
    if (!out.realignmentTold && out.name != nullptr) {
        std::fprintf(stderr, "sensor-pipeline: realigned on a sync marker at row %d of %s\n",
                     static_cast<int>(cptData) + 1, out.name);
    }
    out.realignmentTold = true;
}

// alignOnSyncMarker, inlined where acquisition decodes its frames.
[[gnu::always_inline]] inline bool alignUnit(SensorInput& in, RawDataFile& out)
{
    const unsigned char* unit = in.bytes + in.start;
    const size_t left = in.filled - in.start;
    // A marker that starts at offset 1 to 17 puts a '#' at byte 17, one at 9
    // to 25 a '#' at byte 25: most units are told apart by these two bytes.
    if (left < frameSize || (unit[17] != '#' && unit[25] != '#') || isSyncMarker(unit)) {
        return true;
    }
    const ptrdiff_t marker = markerInsideUnit(unit, left, in.closed);
    if (marker == undecided) {
        return false;
    }
    if (marker > 0) {
        // A stream joined mid-frame, or bytes lost on the line: the bytes
        // before the marker are dropped, and the units start at it.
        tellRealignment(out);
        in.start += static_cast<size_t>(marker);
    }
    return true;
}

// writeOneRawData, inlined where acquisition decodes its frames.
[[gnu::always_inline]] inline bool takeFrame(SensorInput& in, RawDataFile& out, int64_t stamp)
{
    const unsigned char* unit = in.bytes + in.start;
    const size_t left = in.filled - in.start;
    if (left < frameSize) {
        return false;
    }
    const unsigned char* frame = unit;
    size_t taken = frameSize;
    if (isSyncMarker(unit)) {
        if (left < frameSize + markerSize) {
            return false;
        }
        // The frame starts behind the marker; it lies whole in the buffer.
        frame = unit + markerSize;
        taken += markerSize;
    }
    // The count of milliseconds reduced to its low 32 bits, read as signed.
    const auto shortStamp = static_cast<int32_t>(static_cast<uint32_t>(stamp));
    out.held += formatRawRow(frame, shortStamp, out.rows + out.held);
    in.start += taken;
    ++cptData;
    return true;
}

// Builds the name of raw data file cptFile into `name` and creates the
// file; false, reported, when either fails.
bool openNextRawDataFile(RawDataFile& out, char*& name)
{
    name = createNewRawDataFileName();
    if (name == nullptr) {
        reportFailure("create", "the next raw data file", ENOMEM);
        return false;
    }
    return openRawDataFile(out, name, rawFileBuffer, sizeof rawFileBuffer);
}

// Closes the finished file, queues its name after `lastAppended` and opens
// the next one; false when the finished file lacks rows or the next cannot
// be created (both reported), and acquisition ends.
bool rotate(RawDataFile& out, char*& name, QueueElement*& lastAppended)
{
    const bool finished = closeRawDataFile(out);
    if (!finished) {
        return false;
    }
    cptData = 0;
    ++cptFile;
    queueAddLastQ(lastAppended, name, static_cast<int32_t>(std::strlen(name)));
    lastAppended = queueGetNextE(lastAppended);
    std::free(name);
    return openNextRawDataFile(out, name);
}

// Writes the row of every frame the undecoded bytes decide, realigned on a
// sync marker where one starts inside a unit, rotating at
// nRow rows. A unit whose first 26 bytes were there before the last read is
// stamped `heldStamp`, the others `now`. False when a file could not be
// written or the next one created (both reported).
bool writeHeldFrames(SensorInput& in, RawDataFile& out, char*& name, QueueElement*& lastAppended, int64_t now,
                     int64_t heldStamp)
{
    for (;;) {
        if (out.capacity - out.held < maxRawRowBytes && !flushRawDataFile(out)) {
            return false;
        }
        if (!alignUnit(in, out)) {
            return true;
        }
        const int64_t stamp = in.start + frameSize <= in.heldBeforeRead ? heldStamp : now;
        if (!takeFrame(in, out, stamp)) {
            return true;
        }
        if (cptData == nRow && !rotate(out, name, lastAppended)) {
            return false;
        }
    }
}

}  // namespace

bool alignOnSyncMarker(SensorInput& in, RawDataFile& out)
{
    return alignUnit(in, out);
}

bool writeOneRawData(SensorInput& in, RawDataFile& out, int64_t stamp)
{
    return takeFrame(in, out, stamp);
}

void* threadSimulateFlux(void* /*unused*/)
{
    SensorInput in{};
    in.bytes = stdinBuffer;
    in.capacity = sizeof stdinBuffer;
    // The element appended last: appending from it, rather than from the
    // head, keeps every append independent of the length of the queue.
    QueueElement* lastAppended = firstRawDataQueue;
    char* name = nullptr;
    RawDataFile out{};
    bool writing = openNextRawDataFile(out, name);
    // A frame is stamped with the clock read right after the read that
    // completed its first 26 bytes; `heldStamp` is that clock for a unit
    // that is still held, waiting for the bytes that decide it.
    int64_t heldStamp = 0;
    while (writing) {
        InputEvent event = readSensorInput(in, false);
        if (event == InputEvent::paused) {
            // Nothing more is ready: the rows held reach the file before the
            // wait, so that they are on disk while the input is idle.
            writing = flushRawDataFile(out);
            if (!writing) {
                break;
            }
            event = readSensorInput(in, true);
        }
        // At the end of the input, a unit held to be decided is decided on
        // the bytes there are: every frame that arrived whole is kept.
        in.closed = event != InputEvent::arrived;
        const int64_t now = in.closed ? heldStamp : acquisitionClock();
        writing = writeHeldFrames(in, out, name, lastAppended, now, heldStamp);
        if (in.start + frameSize > in.heldBeforeRead) {
            heldStamp = now;
        }
        if (in.closed) {
            if (writing && event == InputEvent::ended && markerAwaitsItsFrame(in)) {
                std::fputs(markerReadError, stderr);
            } else if (event == InputEvent::failed) {
                reportFailure("read", "standard input", in.error);
            }
            break;
        }
    }
    // The unfinished last file is closed here with every whole row that
    // arrived, and a failure to write them is reported; it is never queued.
    if (out.fd >= 0) {
        closeRawDataFile(out);
    }
    std::free(name);
    rawDataWriteFlag.store(false, std::memory_order_release);
    return nullptr;
}

char* createNewRawDataFileName()
{
    static constexpr char prefix[] = "../RawDataFiles/RawData";
    static constexpr char suffix[] = ".csv";
    char* digits = convertIntegerToChar(cptFile);
    if (digits == nullptr) {
        return nullptr;
    }
    const size_t digitCount = std::strlen(digits);
    const size_t length = sizeof prefix - 1 + digitCount + sizeof suffix - 1;
    auto* name = static_cast<char*>(std::malloc(length + 1));
    if (name != nullptr) {
        std::memcpy(name, prefix, sizeof prefix - 1);
        std::memcpy(name + sizeof prefix - 1, digits, digitCount);
        std::memcpy(name + sizeof prefix - 1 + digitCount, suffix, sizeof suffix - 1);
        name[length] = '\0';
    }
    std::free(digits);
    return name;
}

char* convertIntegerToChar(int32_t n)
{
    char text[12];
    const char* end = std::to_chars(text, text + sizeof text, n).ptr;
    const auto length = static_cast<size_t>(end - text);
    auto* digits = static_cast<char*>(std::malloc(length + 1));
    if (digits == nullptr) {
        return nullptr;
    }
    std::memcpy(digits, text, length);
    digits[length] = '\0';
    return digits;
}

int32_t intInArray(int32_t value, const int32_t* array, int32_t count)
{
    for (int32_t i = 0; i < count; ++i) {
        if (array[i] == value) {
            return 0;
        }
    }
    return -1;
}

int32_t maxInArray(const int32_t* array, int32_t count)
{
    int32_t largest = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (array[i] > largest) {
            largest = array[i];
        }
    }
    return largest;
}

int64_t (*acquisitionClock)() = millis;

int64_t millis()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
