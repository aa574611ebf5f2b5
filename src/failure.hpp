// Failure reports: every failure a user must know about is one line on
// standard error, naming the program, what failed and why, and makes the
// exit status 1. Refusals and warnings go out here too, under the same name.
// What a message takes from a file (a name, a value, an event's text) is
// shown with its control bytes spelled out (terminalText).
#pragma once

#include <atomic>
#include <optional>
#include <string>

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

// Why a value was refused, in words that a message ends with ("label 3 is
// empty"); none when it was taken. What a check returns that does not tell
// the user itself, so that its caller can say where the value came from.
using Refusal = std::optional<std::string>;

// Writes "<program>: <message>" on standard error as one line: a refusal, or
// another message whose exit status its caller decides. Marks nothing.
void reportRefusal(const std::string& message);

// Writes "<program>: warning: <message>" on standard error as one line.
void reportWarning(const std::string& message);
