// Standard input when it is a terminal. The terminal the program was typed
// at brings keystrokes, not sensor frames. Any other terminal is a serial
// port redirected to standard input: it is read raw for the length of the
// run, so that no byte of a frame is taken for a control character.
#pragma once

// True when standard input is the controlling terminal of the process.
bool inputIsControllingTerminal();

// When standard input is a terminal, keeps its settings and puts it in raw
// mode (cfmakeraw: no line editing, echo, signals, CR/NL mapping, flow
// control or stripping); its speed stays as it was set. Returns 0, also when
// standard input is no terminal, or the error that prevented it (the
// settings are then as they were).
int makeInputRaw();

// Gives standard input back the settings makeInputRaw kept; nothing when it
// changed none. Returns 0 or the error of tcsetattr.
int restoreInputSettings();

// True for the errors of a terminal whose device has gone (EIO, ENXIO,
// ENODEV): the other end of a pseudo-terminal closed, an adapter pulled.
bool terminalIsGone(int err);
