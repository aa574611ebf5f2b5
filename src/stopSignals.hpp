// Stopping a recording: SIGINT, SIGTERM and SIGHUP (Ctrl-C, kill, a closed
// terminal) ask acquisition to end as the end of input would, so that every
// row already arrived is kept and every finished file is processed. A second
// of these signals ends the process at once, by the signal's own default
// action, so that a stop that hangs can still be interrupted.
#pragma once

// Installs the handler of the three signals and the pipe through which it
// wakes a waiting acquisition. Returns 0, or the error that prevented it
// (the signals then keep their default action).
int installStopSignals();

// True once one of the signals has arrived.
bool stopRequested();

// A descriptor that becomes readable when a stop is requested, to wait on
// together with standard input; -1 when installStopSignals has not run.
int stopSignalDescriptor();
