// Control: the pipeline's fixed settings, the values derived from them, the
// state the two workers share and the failure report (sharedState.cpp), and
// the processing workers (processingWorkers.cpp). main.cpp holds the process
// entry.
#pragma once

#include <atomic>
#include <cstdint>

#include "queue.hpp"

// Settings: compiled in, never written during a run.
extern double freqEch;               // sensor frames per second
extern int32_t nRow;                 // rows per raw data file, rows per block
extern int32_t nCol;                 // fields per raw data row: timestamp + channels
extern int32_t selectionCaptors[8];  // channel numbers written to the raw data files
extern int32_t sizeSelectionArray;   // entries of selectionCaptors in use

// Derived by initSharedState before any worker starts; 0.0 until then.
extern double period;            // seconds between two rows: 1 / freqEch
extern double invTimeBandWidth;  // 1 / (nRow * period): inverse block duration

// Shared state.
extern int32_t cptFile;                     // number of the raw data file being written
extern int32_t cptData;                     // rows in the current raw data file
extern std::atomic<bool> rawDataWriteFlag;  // true while acquisition runs
extern QueueElement* firstRawDataQueue;     // head element of the raw-file queue

// Set by any worker when something the user must know about failed (a file
// that could not be written, a line that was lost); the exit status is then 1.
extern std::atomic<bool> pipelineFailed;

// Writes "sensor-pipeline: cannot <action> <what>: <reason of err>" on
// standard error as one line and marks the run as failed.
void reportFailure(const char* action, const char* what, int err);

// The same with the reason given as text.
void reportFailureReason(const char* action, const char* what, const char* reason);

// Start-up before the workers: sets rawDataWriteFlag, derives period and
// invTimeBandWidth and creates the head element of the queue.
void initSharedState();

// Processing worker that main starts: for every finished raw data file, in
// queue order, appends its power line, then its average line; keeps the file.
// Returns once a pass that began with rawDataWriteFlag clear is over.
void* threadCalculBoth(void* unused);

// A seam for tests: when set, the processing workers call it at the end of
// each walk of the queue, before the next pass reads rawDataWriteFlag, the
// moment where an append and the clearing of the flag by acquisition would
// race with the walk. Null in the program.
extern void (*queueWalkedHook)();

// Alternative workers, not started: each runs one computation per file and
// then deletes the file, whether or not its block was accepted.
void* threadCalculPower(void* unused);
void* threadCalculAverage(void* unused);
