#include "simulateFlux.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "main.hpp"
#include "rawRow.hpp"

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

}  // namespace

bool writeOneRawData(SensorInput& in, RawDataFile& out, int64_t stamp)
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
    // completed its first 26 bytes; a marker's frame may need one more read.
    int64_t previousStamp = 0;
    while (writing) {
        InputEvent event = readSensorInput(in, false);
        if (event == InputEvent::paused) {
            // Nothing more is ready: the rows held reach the file before the
            // wait, so that they are on disk while the input is idle.
            writing = flushRawDataFile(out);
            event = writing ? readSensorInput(in, true) : event;
        }
        if (event != InputEvent::arrived) {
            if (event == InputEvent::ended && markerAwaitsItsFrame(in)) {
                std::fputs(markerReadError, stderr);
            } else if (event == InputEvent::failed) {
                reportFailure("read", "standard input", in.error);
            }
            break;
        }
        const int64_t now = acquisitionClock();
        for (;;) {
            if (out.capacity - out.held < maxRawRowBytes && !flushRawDataFile(out)) {
                writing = false;
                break;
            }
            const int64_t stamp = in.start + frameSize <= in.heldBeforeRead ? previousStamp : now;
            if (!writeOneRawData(in, out, stamp)) {
                break;
            }
            if (cptData == nRow && !rotate(out, name, lastAppended)) {
                writing = false;
                break;
            }
        }
        previousStamp = now;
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
    int32_t digitCount = 0;
    for (int32_t rest = n; rest != 0; rest /= 10) {
        ++digitCount;
    }
    auto* digits = static_cast<char*>(std::malloc(static_cast<size_t>(digitCount) + 1));
    if (digits == nullptr) {
        return nullptr;
    }
    digits[digitCount] = '\0';
    for (int32_t i = digitCount - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + n % 10);
        n /= 10;
    }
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
