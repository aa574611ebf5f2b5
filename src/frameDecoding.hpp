// Frame decoding: the 26-byte units of the stream, each a frame or a sync
// marker, turned into rows, and realignment on a sync marker.
//
// A frame is 26 bytes; channel c (1 to 8) is a 24-bit two's-complement sample
// at offsets 3c-2 to 3c, most significant byte first. A 26-byte unit whose
// first 18 bytes are "#################\n" is a sync marker: the frame is its
// last 8 bytes followed by the next 18 bytes of the stream, never looked
// into. A unit in which a whole marker starts elsewhere realigns the stream
// on that marker.
//
// The kernels are defined here, inline, so that the acquisition loop decodes
// its frames without a call per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "rawDataFile.hpp"
#include "rawRow.hpp"
#include "sensorInput.hpp"
#include "sharedState.hpp"

inline constexpr size_t frameSize = 26;
inline constexpr size_t markerSize = 18;

// True when the 18 bytes at `unit` are the sync marker, 17 '#' and a
// newline, compared as words.
[[gnu::always_inline]] inline bool isSyncMarker(const unsigned char* unit)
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

// True when the unit at the start of the undecoded bytes of `in` is a sync
// marker whose 18 bytes after it have not all arrived.
bool markerAwaitsItsFrame(const SensorInput& in);

// The offset (1 to 25) of the first whole sync marker that starts inside the
// unit at `unit`, of which `left` bytes are there (26 or more); 0 when none
// does, or -1 while the bytes that would tell have not arrived and more may
// come (`closed` false).
ptrdiff_t markerInsideUnit(const unsigned char* unit, size_t left, bool closed);

// Tells on standard error at which row of `out` the stream was realigned:
// the row being written now, once per raw data file.
void tellRealignment(RawDataFile& out);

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
    if (marker < 0) {
        return false;
    }
    if (marker > 0) {
        // A stream joined mid-frame, or bytes lost on the line: the bytes
        // before the marker are dropped, and the units start at it. The row
        // is named once it is written: a marker whose frame never comes
        // makes none.
        out.realignmentPending = !out.realignmentTold;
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
    if (out.realignmentPending) [[unlikely]] {
        tellRealignment(out);
    }
    // The count of milliseconds reduced to its low 32 bits, read as signed.
    const auto shortStamp = static_cast<int32_t>(static_cast<uint32_t>(stamp));
    out.held += formatRawRow(frame, shortStamp, out.rows + out.held);
    in.start += taken;
    ++cptData;
    return true;
}

// Decides the 26-byte unit at the start of the undecoded bytes of `in`. A
// unit that is not a sync marker but holds the first byte of a whole marker
// at offset 1 to 25 makes no row: its bytes before the marker are dropped,
// and the first time this happens in the file `out`, one line on standard
// error says at which row of which file the stream was realigned, once that
// row is written (writeOneRawData). Returns false, taking nothing, while the
// bytes that would decide it have not arrived and more may come
// (`in.closed` is false); true otherwise.
bool alignOnSyncMarker(SensorInput& in, RawDataFile& out);

// Takes the next frame (with its marker, if the unit at the start is one)
// from the undecoded bytes of `in` and appends its row, stamped `stamp`
// (milliseconds since the epoch), to the rows held by `out`, which must have
// room for maxRawRowBytes more. Adds 1 to cptData. Returns false, taking
// nothing, when the undecoded bytes do not hold a whole frame.
bool writeOneRawData(SensorInput& in, RawDataFile& out, int64_t stamp);
