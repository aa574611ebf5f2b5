// Failure reports: every failure a user must know about is one line on
// standard error, naming what failed and why, and makes the exit status 1.
#pragma once

#include <atomic>

// Set by any worker when something the user must know about failed (a file
// that could not be written, a line that was lost); the exit status is then 1.
extern std::atomic<bool> pipelineFailed;

// Writes "sensor-pipeline: cannot <action> <what>: <reason of err>" on
// standard error as one line and marks the run as failed.
void reportFailure(const char* action, const char* what, int err);

// The same with the reason given as text.
void reportFailureReason(const char* action, const char* what, const char* reason);
