// Helpers shared by the tests: a scratch workspace laid out as the pipeline
// expects it (a working directory with RawDataFiles beside it), sensor frames
// encoded by the test itself, and the expected result lines computed here
// independently of the program.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testing_support {

using Samples = std::array<int32_t, 8>;

// <tmp>/pipeline-XXXXXX/{work,RawDataFiles}, removed when it goes out of scope.
struct Workspace {
    Workspace();
    ~Workspace();
    Workspace(const Workspace&) = delete;
    Workspace& operator=(const Workspace&) = delete;

    std::filesystem::path root;
    std::filesystem::path work;
    std::filesystem::path raw;

    std::filesystem::path rawFile(int number) const;
};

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

// A 26-byte frame carrying `samples`: channel c at bytes 3c-2..3c, most
// significant first; bytes 0 and 25 get `edge`.
std::string encodeFrame(const Samples& samples, unsigned char edge = 0);

// The samples of frame i of the streams the tests build: distinct per channel
// and per frame, negative ones included, spanning the 24-bit range.
Samples testSamples(int i);

// `count` frames of testSamples(first ...), and the samples they carry.
std::string testStream(int count, int first = 0);
std::vector<Samples> testFrames(int count);

// The frames a byte stream carries, decoded here as the pipeline must read
// them: units of 26 bytes, a unit that starts with the sync marker followed by
// 18 more bytes, an incomplete last unit dropped.
// `markerCut`, when given, tells whether the stream ended within the 18 bytes
// that follow a marker.
std::vector<Samples> decodeStream(const std::string& bytes, bool* markerCut = nullptr);

inline const std::string markerCutMessage = "Erreur lecture apr\xc3\xa8s ###...#";

// The result lines of the finished blocks of `frames`, in block order.
std::string expectedResultLines(const std::vector<Samples>& frames, bool powerLines);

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

inline const std::string syncMarker = "#################\n";

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::vector<std::string> splitLines(const std::string& text);

// Points the process's standard input (descriptor 0) at a file holding `bytes`.
void feedStdin(const Workspace& ws, const std::string& bytes);

// The result line of `values` as "%f" values joined by " , ".
std::string resultLine(const std::vector<double>& values);

// Power and mean of each of the eight channels of one block of samples, with
// the pipeline's settings (period 1/250 s, scale 1/(500 * period)).
std::vector<double> expectedPower(const std::vector<Samples>& block);
std::vector<double> expectedAverage(const std::vector<Samples>& block);

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit
    int signal = 0;   // the signal that ended it, when one did
    std::string errors;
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
LiveRun startLive(const Workspace& ws, std::vector<std::string> argv = {}, bool nonBlocking = false,
                  int stdinFd = -1, void (*beforeExec)() = nullptr);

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

// The number of lines (newlines) in the file at `path`, 0 when it is missing.
size_t lineCount(const std::filesystem::path& path);

}  // namespace testing_support
