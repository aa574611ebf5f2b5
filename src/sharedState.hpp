// The state the two workers share, and start-up before they run.
#pragma once

#include <atomic>
#include <cstdint>

#include "queue.hpp"

// Written by the acquisition worker alone.
extern int32_t cptFile;  // number of the raw data file being written
extern int32_t cptData;  // rows in the current raw data file

// Shared by the workers, without a lock: the flag is cleared with release
// ordering after the last append and read with acquire ordering.
extern std::atomic<bool> rawDataWriteFlag;  // true while acquisition runs
extern QueueElement* firstRawDataQueue;     // head element of the raw-file queue

// Start-up before the workers: sets rawDataWriteFlag, derives the channel
// selection and creates the head element of the queue.
void initSharedState();
