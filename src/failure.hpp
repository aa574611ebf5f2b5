// Failure reports: every failure a user must know about is one line on
// standard error, naming the program, what failed and why, and makes the
// exit status 1.
#pragma once

#include <atomic>

// Set by any worker when something the user must know about failed (a file
// that could not be written, a line that was lost); the exit status is then 1.
extern std::atomic<bool> pipelineFailed;

// Names the running program in every report from now on; `name` must stay
// valid for the rest of the process. "sensor-pipeline" until it is called.
void setProgramName(const char* name);

// The name set by setProgramName.
const char* programName();

// Writes "<program>: cannot <action> <what>: <reason of err>" on standard
// error as one line and marks the run as failed. `err` is an errno value or
// a code of the I/O layer (fileIo).
void reportFailure(const char* action, const char* what, int err);

// The same with the reason given as text.
void reportFailureReason(const char* action, const char* what, const char* reason);

// Writes the same line as reportFailure, as a note: the run is not marked as
// failed, since nothing the user needs was lost.
void reportNote(const char* action, const char* what, int err);
