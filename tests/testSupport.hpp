// Helpers of the GoogleTest tests: a fixture in a scratch workspace, checks
// of the files a run leaves against the independent readings of
// reference.hpp, and runs of the program, from a file or on a live input.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "reference.hpp"
#include "scratchWorkspace.hpp"

namespace testing_support {

// A fixture whose tests run with the workspace's work directory as the
// current directory, as the pipeline's relative paths need.
class InWorkspace : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    Workspace ws;

private:
    std::filesystem::path previous;
};

inline constexpr int64_t anyTime = -1;

// Checks that raw data file `number` holds exactly the rows of
// frames[first, first + count), stamped between `from` and `to`
// (milliseconds since the epoch) unless `from` is anyTime.
void expectRawFile(const Workspace& ws, int number, const std::vector<Samples>& frames, size_t first, size_t count,
                   int64_t from = anyTime, int64_t to = 0);

// Checks everything a run that read `frames` leaves: the raw data files of
// 500 rows and the last one, and one power and one average line per finished
// file.
void expectRunOutput(const Workspace& ws, const std::vector<Samples>& frames, int64_t from = anyTime, int64_t to = 0);

// Points the process's standard input (descriptor 0) at a file holding `bytes`.
void feedStdin(const Workspace& ws, const std::string& bytes);

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit
    int signal = 0;   // the signal that ended it, when one did
    std::string errors;
    long peakKiB = 0;  // its peak resident memory (runIn only)
};

// Runs `program` with `ws.work` as the working directory and the shell
// redirections `redirections` (standard input, say); standard error is
// captured unless the redirections already send it elsewhere.
RunResult runIn(const Workspace& ws, const std::string& program, const std::string& redirections);

// Runs the pipeline on `bytes` as its standard input.
RunResult runPipeline(const Workspace& ws, const std::string& bytes);

// A run of a program whose standard input is a pipe the test writes, or a
// descriptor the test gives, with its standard error kept in a file.
struct LiveRun {
    pid_t pid = -1;
    int input = -1;  // the write end of its standard input, when a pipe
    std::filesystem::path errors;
};

// Starts `argv` (the pipeline by default) in ws.work. With `stdinFd` given
// the child reads that descriptor instead of a pipe; `nonBlocking` makes the
// pipe non-blocking; `beforeExec`, when given, runs in the child just before
// the program starts.
LiveRun startLive(const Workspace& ws, std::vector<std::string> argv = {}, bool nonBlocking = false, int stdinFd = -1,
                  void (*beforeExec)() = nullptr);

// For startLive's beforeExec: SIGHUP ignored in the child, as `nohup` or
// `trap '' HUP` leave it.
void ignoreHangUp();

// Sends `signal` to the run, if it has not ended (a pid of -1 would reach
// every process of the user).
void signalRun(const LiveRun& run, int signal);

// Writes all of `bytes` to the run's input.
void feed(const LiveRun& run, const std::string& bytes);

// Closes the run's input: the end of its stream.
void endInput(LiveRun& run);

// Waits for the run to end (killing it after a generous bound) and returns
// how it ended and what it wrote on standard error.
RunResult finish(LiveRun& run);

// True once the run has ended; fills `result` then.
bool hasEnded(LiveRun& run, RunResult& result);

// Polls `condition` until it holds or a generous bound passes.
bool eventually(const std::function<bool()>& condition);

// A small tmpfs mounted over a directory of the workspace for the length of
// a test; made only where the test may mount one.
class SmallDisk {
public:
    SmallDisk(std::filesystem::path dir, const char* size);
    ~SmallDisk();
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& reason() const { return reason_; }

    // Fills what is left of the disk, but for `spare` bytes.
    void fill(size_t spare = 0) const;

private:
    std::filesystem::path dir_;
    bool mounted_ = false;
    std::string reason_;
};

// The number of lines (newlines) in the file at `path`, 0 when it is missing.
size_t lineCount(const std::filesystem::path& path);

// `text` as one word of the shell, whatever it holds.
std::string shellQuoted(const std::string& text);

}  // namespace testing_support
