#include "simulateFlux.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "failure.hpp"
#include "frameDecoding.hpp"
#include "settings.hpp"
#include "sharedState.hpp"
#include "wallClock.hpp"
#include "workspace.hpp"

namespace {

constexpr char markerReadError[] = "Erreur lecture apr\xc3\xa8s ###...#";

// Standard input is read in blocks of up to 1 MiB. The rows of the raw data
// file being written are held in a buffer larger than a whole file (500 rows
// of at most 84 bytes), so that a file whose input never pauses reaches the
// disk in one write. Only the acquisition worker uses them, and only one raw
// data file is open at a time.
unsigned char stdinBuffer[1 << 20];
char rawFileBuffer[1 << 16];

// Builds the name of raw data file cptFile into `name` and creates the
// file; false, reported, when either fails.
bool openNextRawDataFile(RawDataFile& out, char*& name)
{
    name = createNewRawDataFileName();
    if (name == nullptr) {
        reportFailure("create", "the next raw data file", ENOMEM);
        return false;
    }
    if (!openRawDataFile(out, name, rawFileBuffer, sizeof rawFileBuffer)) {
        return false;
    }
    tellRawDataFile(cptFile);
    return true;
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
    auto* name = static_cast<char*>(std::malloc(rawDataPathRoom));
    if (name != nullptr) {
        formatRawDataPath(cptFile, name);
    }
    return name;
}

int64_t (*acquisitionClock)() = millis;
