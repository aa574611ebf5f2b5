// Acquisition: reads sensor frames from standard input, stamps each with the
// wall clock and writes it as one row into numbered raw data files of nRow
// rows in ../RawDataFiles, handing each finished file to the queue.
//
// A frame is 26 bytes; channel c (1 to 8) is a 24-bit two's-complement sample
// at offsets 3c-2 to 3c, most significant byte first. A 26-byte unit whose
// first 18 bytes are "#################\n" is a sync marker: the frame is its
// last 8 bytes followed by the next 18 bytes of the stream, never looked
// into. A unit in which a whole marker starts elsewhere realigns the stream
// on that marker.
//
// A row is the timestamp, then the selected channels in increasing channel
// number, separated by "," and ended by "\n", every number as "%d" writes it.
#pragma once

#include <cstdint>

#include "rawDataFile.hpp"
#include "sensorInput.hpp"

// The acquisition worker's thread entry. Creates ../RawDataFiles/RawData1.csv
// and fills it; at nRow rows it closes the file, queues its name and goes on
// with the next number. Whenever no input is ready, the rows held are written
// to the file before waiting. At the end of input, on a stop request
// (stopSignals) or after a failed read of standard input (reported), it
// closes the unfinished file with every whole row that arrived, clears
// rawDataWriteFlag and returns null. A raw data file that cannot be created,
// written or closed is reported, is not queued, and ends acquisition as the
// end of input does.
void* threadSimulateFlux(void* unused);

// Decides the 26-byte unit at the start of the undecoded bytes of `in`. A
// unit that is not a sync marker but holds the first byte of a whole marker
// at offset 1 to 25 makes no row: its bytes before the marker are dropped,
// and the first time this happens in the file `out`, one line on standard
// error says at which row of which file the stream was realigned. Returns
// false, taking nothing, while the bytes that would decide it have not
// arrived and more may come (`in.closed` is false); true otherwise.
bool alignOnSyncMarker(SensorInput& in, RawDataFile& out);

// Takes the next frame (with its marker, if the unit at the start is one)
// from the undecoded bytes of `in` and appends its row, stamped `stamp`
// (milliseconds since the epoch), to the rows held by `out`, which must have
// room for maxRawRowBytes more. Adds 1 to cptData. Returns false, taking
// nothing, when the undecoded bytes do not hold a whole frame.
bool writeOneRawData(SensorInput& in, RawDataFile& out, int64_t stamp);

// The clock that stamps the rows: millis unless a test sets another.
extern int64_t (*acquisitionClock)();

// "../RawDataFiles/RawData<cptFile>.csv" in a new string owned by the caller
// (release it with free), or null when memory runs out.
char* createNewRawDataFileName();

// n in decimal as "%d" writes it (the digits, after a minus sign when n is
// negative; "0" for 0) in a new string owned by the caller (release it with
// free), or null when memory runs out.
char* convertIntegerToChar(int32_t n);

// 0 when `value` equals one of the first `count` entries of `array`, else -1.
int32_t intInArray(int32_t value, const int32_t* array, int32_t count);

// The largest of the first `count` entries of `array`, or 0 when none is
// greater than 0.
int32_t maxInArray(const int32_t* array, int32_t count);

// The UTC wall clock in whole milliseconds since the Unix epoch.
int64_t millis();
