// The recorder's copy of the stream: every byte read from standard input
// goes at once to the pipeline's pipe, so that a row's way to its raw data
// file grows by one read and one write only, and is kept in recording.bin,
// which is written in blocks behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// recording.bin is written when this many bytes wait for it (about 0.6 s of
// a board's stream), when standard input has been idle for keepIdleMs, and
// at the end.
inline constexpr size_t keepBlockBytes = 4096;
inline constexpr int keepIdleMs = 250;

struct StreamCopy {
    int pipeline = -1;          // the write end of the pipeline's standard input; -1 once it is gone
    int kept = -1;              // recording.bin, open for appending
    std::vector<char> waiting;  // [0, held): read, not yet in recording.bin
    size_t held = 0;
    uint64_t read = 0;       // bytes read from standard input
    uint64_t keptBytes = 0;  // bytes written to recording.bin
    int keepError = 0;       // the first failed write of recording.bin; nothing more is written then
    int readError = 0;       // the failed read that ended the copy
    int pipelineError = 0;   // the write to the pipe that found the pipeline gone
};

enum class CopyEnd {
    ended,    // standard input ended
    stopped,  // a stop signal arrived (stopSignals)
    failed,   // reading standard input failed: readError
};

// Copies standard input as described above until it ends, fails or a stop
// is requested; what waits for recording.bin is written before it returns.
// A pipeline that stops reading (EPIPE) no longer gets bytes: the copy goes
// on into recording.bin alone, and pipelineError says so.
CopyEnd copyStream(StreamCopy& copy);
