// Acquisition: reads sensor frames from standard input, stamps each with the
// wall clock and writes it as one row into numbered raw data files of nRow
// rows in ../RawDataFiles, handing each finished file to the queue; the
// frames are decoded by frameDecoding.
//
// A row is the timestamp, then the selected channels in increasing channel
// number, separated by "," and ended by "\n", every number as "%d" writes it.
#pragma once

#include <cstdint>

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

// The clock that stamps the rows: millis (wallClock) unless a test sets another.
extern int64_t (*acquisitionClock)();

// "../RawDataFiles/RawData<cptFile>.csv" in a new string owned by the caller
// (release it with free), or null when memory runs out.
char* createNewRawDataFileName();
