// The processing workers: each follows the raw-file queue from its head and
// runs its computations on every finished raw data file, in queue order.
#pragma once

// Processing worker that main starts: for every finished raw data file, in
// queue order, appends its power line, then its average line; keeps the file.
// Returns once a pass that began with rawDataWriteFlag clear is over.
void* threadCalculBoth(void* unused);

// Alternative workers, not started: each runs one computation per file and
// then deletes the file, whether or not its block was accepted.
void* threadCalculPower(void* unused);
void* threadCalculAverage(void* unused);

// A seam for tests: when set, the processing workers call it at the end of
// each walk of the queue, before the next pass reads rawDataWriteFlag, the
// moment where an append and the clearing of the flag by acquisition would
// race with the walk. Null in the program.
extern void (*queueWalkedHook)();
