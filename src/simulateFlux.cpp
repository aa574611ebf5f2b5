#include "simulateFlux.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "main.hpp"

namespace {

constexpr size_t frameSize = 26;
constexpr size_t markerSize = 18;
constexpr char syncMarker[markerSize + 1] = "#################\n";
constexpr char markerReadError[] = "Erreur lecture après ###...#";

// Standard input is read in large blocks; the raw data file being written gets
// a buffer larger than a whole file (500 rows of at most 84 bytes), so each
// file reaches the disk in one write. Only the acquisition worker uses them,
// and only one raw data file is open at a time.
char stdinBuffer[1 << 20];
char rawFileBuffer[1 << 16];

// The text of the timestamp this thread wrote last; it starts as the text
// of 0.
struct StampText {
    int32_t value = 0;
    size_t length = 1;
    char text[12] = "0";
};
thread_local StampText lastStamp;

int32_t decodeSample(const unsigned char* frame, int32_t channel)
{
    const unsigned char* sample = frame + static_cast<ptrdiff_t>(3 * channel - 2);
    const int32_t u = (sample[0] << 16) | (sample[1] << 8) | sample[2];
    return u < (1 << 23) ? u : u - (1 << 24);
}

// Opens `name` for writing ("w+") with the large buffer; reports a failure.
FILE* openRawDataFile(const char* name)
{
    FILE* out = std::fopen(name, "w+");
    if (out == nullptr) {
        reportFailure("create", name, errno);
        return nullptr;
    }
    std::setvbuf(out, rawFileBuffer, _IOFBF, sizeof rawFileBuffer);
    return out;
}

// Closes `out`; false, reported, when a row could not be written or the close
// failed, since the file then lacks rows.
bool closeRawDataFile(FILE* out, const char* name)
{
    int err = 0;
    if (std::ferror(out) != 0) {
        err = errno != 0 ? errno : EIO;
    }
    if (std::fclose(out) != 0 && err == 0) {
        err = errno;
    }
    if (err != 0) {
        reportFailure("write", name, err);
        return false;
    }
    return true;
}

}  // namespace

bool writeOneRawData(FILE* out)
{
    unsigned char unit[frameSize];
    if (fread_unlocked(unit, 1, frameSize, stdin) != frameSize) {
        return false;
    }
    const int64_t now = millis();
    const unsigned char* frame = unit;
    unsigned char rebuilt[frameSize];
    if (std::memcmp(unit, syncMarker, markerSize) == 0) {
        std::memcpy(rebuilt, unit + markerSize, frameSize - markerSize);
        if (fread_unlocked(rebuilt + frameSize - markerSize, 1, markerSize, stdin) != markerSize) {
            std::fputs(markerReadError, stderr);
            return true;
        }
        frame = rebuilt;
    }

    // Timestamp, 8 samples and their separators: at most 11 + 8 * 9 bytes.
    char row[96];
    char* const end = row + sizeof row;
    // The count of milliseconds reduced to its low 32 bits, read as signed.
    // A replay brings thousands of frames a millisecond: the text of the
    // last timestamp is kept and only made anew when the count changes.
    const auto stamp = static_cast<int32_t>(static_cast<uint32_t>(now));
    if (stamp != lastStamp.value) {
        lastStamp.value = stamp;
        lastStamp.length = static_cast<size_t>(
            std::to_chars(lastStamp.text, lastStamp.text + sizeof lastStamp.text, stamp).ptr - lastStamp.text);
    }
    std::memcpy(row, lastStamp.text, sizeof lastStamp.text);
    char* p = row + lastStamp.length;
    *p++ = ',';
    // The selected channels as one bit each, found in one pass over the
    // selection: bit c is set exactly when intInArray finds c in it.
    uint32_t selected = 0;
    for (int32_t i = 0; i < sizeSelectionArray; ++i) {
        if (selectionCaptors[i] >= 1 && selectionCaptors[i] <= 8) {
            selected |= 1U << selectionCaptors[i];
        }
    }
    const int32_t lastChannel = maxInArray(selectionCaptors, sizeSelectionArray);
    for (int32_t channel = 1; channel <= 8; ++channel) {
        if ((selected & (1U << channel)) != 0) {
            p = std::to_chars(p, end, decodeSample(frame, channel)).ptr;
            *p++ = channel == lastChannel ? '\n' : ',';
        }
    }
    const auto length = static_cast<size_t>(p - row);
    if (fwrite_unlocked(row, 1, length, out) != length) {
        return false;
    }
    ++cptData;
    return true;
}

void* threadSimulateFlux(void* /*unused*/)
{
    std::setvbuf(stdin, stdinBuffer, _IOFBF, sizeof stdinBuffer);
    // The element appended last: appending from it, rather than from the
    // head, keeps every append independent of the length of the queue.
    QueueElement* lastAppended = firstRawDataQueue;
    char* name = createNewRawDataFileName();
    FILE* out = name != nullptr ? openRawDataFile(name) : nullptr;
    while (out != nullptr && writeOneRawData(out)) {
        if (cptData != nRow) {
            continue;
        }
        const bool finished = closeRawDataFile(out, name);
        out = nullptr;
        if (!finished) {
            break;
        }
        cptData = 0;
        ++cptFile;
        queueAddLastQ(lastAppended, name, static_cast<int32_t>(std::strlen(name)));
        lastAppended = queueGetNextE(lastAppended);
        std::free(name);
        name = createNewRawDataFileName();
        out = name != nullptr ? openRawDataFile(name) : nullptr;
    }
    if (name == nullptr) {
        reportFailure("create", "the next raw data file", ENOMEM);
    }
    // The unfinished last file is closed here, so that a failure to write its
    // rows is reported too; it is never queued.
    if (out != nullptr) {
        closeRawDataFile(out, name);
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

int64_t millis()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
