// Helpers shared by the tests: a scratch workspace laid out as the pipeline
// expects it (a working directory with RawDataFiles beside it), sensor frames
// encoded by the test itself, and the expected result lines computed here
// independently of the program.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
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

// `count` frames of testSamples(first ...).
std::string testStream(int count, int first = 0);

inline const std::string syncMarker = "#################\n";

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
std::vector<std::string> splitLines(const std::string& text);

// Points the process's standard input at a file holding `bytes`.
void feedStdin(const Workspace& ws, const std::string& bytes);

// The result line of `values` as "%f" values joined by " , ".
std::string resultLine(const std::vector<double>& values);

// Power and mean of each of the eight channels of one block of samples, with
// the pipeline's settings (period 1/250 s, scale 1/(500 * period)).
std::vector<double> expectedPower(const std::vector<Samples>& block);
std::vector<double> expectedAverage(const std::vector<Samples>& block);

struct RunResult {
    int status = -1;  // exit status, or -1 when the program did not exit
    std::string errors;
};

// Runs `program` with `ws.work` as the working directory and `input` (a file
// path, or "" for an empty input) as standard input.
RunResult runIn(const Workspace& ws, const std::string& program, const std::string& stdinRedirect);

// Runs the pipeline on `bytes` as its standard input.
RunResult runPipeline(const Workspace& ws, const std::string& bytes);

}  // namespace testing_support
