// One run per workspace: every run takes an exclusive lock on
// ../RawDataFiles before it creates, empties or appends to any file, and
// holds it until the process ends, whatever ends it.
#pragma once

// False when another run holds the lock (for 200 ms: a monitor that tests
// the lock holds a shared one for a moment only): then one line on standard
// error says so. True when the lock is taken; also when ../RawDataFiles cannot be
// opened (the run then fails later, with the reason, as it would have), and
// when the file system refuses locks (one line on standard error says so).
bool lockWorkspace();
