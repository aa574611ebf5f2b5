// I/O failures, injected: the OS layer's table of system calls is replaced
// for the time of a test (injectedFaults), so that a test can make the n-th
// call of one of them fail, stop short or be interrupted, as a fault
// simulator does, and see the failure branch that a real disk, pipe or
// serial port reaches only by luck.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "failure.hpp"
#include "failureFlag.hpp"
#include "fileGestion.hpp"
#include "fileIo.hpp"
#include "getArray.hpp"
#include "injectedFaults.hpp"
#include "runFixtures.hpp"
#include "sharedState.hpp"
#include "simulateFlux.hpp"
#include "testSupport.hpp"
#include "wholeLines.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

class IoFaults : public RestoresSettings {
protected:
    // Runs acquisition on `frames` frames of testStream with `faults` armed;
    // returns what it wrote on standard error.
    std::string acquire(int frames, std::vector<Fault> faults)
    {
        resetSharedState();
        feedStdin(ws, testStream(frames));
        testing::internal::CaptureStderr();
        withFaults(std::move(faults), [] { threadSimulateFlux(nullptr); });
        return testing::internal::GetCapturedStderr();
    }

    // The names acquisition queued.
    static std::vector<std::string> queued()
    {
        std::vector<std::string> names;
        for (QueueElement* e = queueGetNextE(firstRawDataQueue); e != nullptr; e = queueGetNextE(e)) {
            names.emplace_back(queueGetTabChar(e));
        }
        return names;
    }
};

TEST_F(IoFaults, AcquisitionReportsEveryFailedCallAndKeepsWholeRows)
{
    // Standard input is a file: the first read brings every frame, the
    // second finds the end. A raw data file is written once, when finished.
    const std::string file1 = "../RawDataFiles/RawData1.csv";
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        std::string errors;
        long rowsOfLastFile;  // -1: some, fewer than 500
        size_t queuedFiles;
    };
    const Case cases[] = {
        {"a read of standard input fails",
         {{Call::read, 1, EIO}},
         "sensor-pipeline: cannot read standard input: Input/output error\n",
         0,
         0},
        {"a read is interrupted", {{Call::read, 1, EINTR}}, "", 200, 1},
        {"a read of a non-blocking input finds nothing", {{Call::read, 1, EAGAIN}}, "", 200, 1},
        {"the wait for input fails",
         {{Call::poll, 1, ENOMEM}},
         "sensor-pipeline: cannot read standard input: Cannot allocate memory\n",
         0,
         0},
        {"the wait for input is interrupted", {{Call::poll, 1, EINTR}}, "", 200, 1},
        {"the write of a finished file fails",
         {{Call::write, 1, ENOSPC}},
         "sensor-pipeline: cannot write " + file1 + ": No space left on device\n",
         0,
         0},
        {"the write of a finished file stops short",
         {{Call::write, 1, 0}, {Call::write, 2, EDQUOT}},
         "sensor-pipeline: cannot write " + file1 + ": Disk quota exceeded\n",
         -1,
         0},
        {"the close of a finished file fails",
         {{Call::close, 1, EIO}},
         "sensor-pipeline: cannot write " + file1 + ": Input/output error\n",
         500,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string errors = acquire(700, c.faults);
        EXPECT_EQ(errors, c.errors);
        EXPECT_EQ(pipelineFailed.load(), !c.errors.empty());
        EXPECT_FALSE(rawDataWriteFlag.load());
        EXPECT_EQ(queued().size(), c.queuedFiles);
        // Whatever failed, a raw data file holds whole rows only.
        const fs::path last = ws.rawFile(static_cast<int>(c.queuedFiles) + 1);
        const std::string content = readFile(last);
        EXPECT_TRUE(content.empty() || content.back() == '\n');
        if (c.rowsOfLastFile >= 0) {
            EXPECT_EQ(lineCount(last), static_cast<size_t>(c.rowsOfLastFile));
        } else {
            EXPECT_GT(lineCount(last), 0U);
            EXPECT_LT(lineCount(last), 500U);
        }
    }
}

TEST_F(IoFaults, ShortWriteIsCutBackToTheLastWholeLine)
{
    // Half of the bytes reach the file, then the disk is full: the part of
    // the line after the last whole one is cut away. When the cut-back
    // cannot look up the size, the part stays; the error is the write's.
    const std::string lines = "1,2,3\n4,5,6\n7,8,9\n";
    for (const bool sizeKnown : {true, false}) {
        SCOPED_TRACE(sizeKnown ? "size known" : "fstat fails");
        const std::string path = (ws.root / "lines.csv").string();
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        int err = 0;
        std::vector<Fault> faults = {{Call::write, 1, 0}, {Call::write, 2, ENOSPC}};
        if (!sizeKnown) {
            faults.push_back({Call::fstat, 1, EIO});
        }
        withFaults(faults, [&] { err = writeWholeLines(fd, lines.data(), lines.size()); });
        close(fd);
        EXPECT_EQ(err, ENOSPC);
        EXPECT_EQ(readFile(path), sizeKnown ? "1,2,3\n" : lines.substr(0, lines.size() / 2));
    }
}

TEST_F(IoFaults, LoaderReportsTheFailedCall)
{
    std::string block;
    for (int r = 1; r <= 500; ++r) {
        block += std::to_string(r) + ",1,2,3,4,5,6,7,8\n";
    }
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        const char* reason;  // null: the block loads
    };
    const Case cases[] = {
        {"fstat fails", {{Call::fstat, 1, EIO}}, "Input/output error"},
        {"read fails", {{Call::read, 1, EIO}}, "Input/output error"},
        {"read is interrupted", {{Call::read, 1, EINTR}}, nullptr},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A file of its own for each case: a file is reported once in a row.
        const std::string name = "block" + std::to_string(++number) + ".csv";
        writeFile(name, block);
        RawDataArray a = nullptr;
        testing::internal::CaptureStderr();
        EXPECT_EQ(setsFailureFlag([&] { withFaults(c.faults, [&] { a = getRawDataArray(name.c_str(), 500, 9); }); }),
                  c.reason != nullptr);
        const std::string errors = testing::internal::GetCapturedStderr();
        EXPECT_EQ(a != nullptr, c.reason == nullptr);
        EXPECT_EQ(errors, c.reason == nullptr ? "" : "sensor-pipeline: cannot load " + name + ": " + c.reason + "\n");
        freeArray(a, 500);
    }
}

TEST_F(IoFaults, ResultLineLostToAFailedCallNamesItsRawDataFile)
{
    // The result file already holds a line, so its end is looked at (fstat,
    // pread) before the new line is written and the file closed.
    const double values[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::string earlier =
        "0.000000 , 0.000000 , 0.000000 , 0.000000 , 0.000000 , 0.000000 , 0.000000 , 0.000000\n";
    struct Case {
        const char* what;
        Fault fault;
        const char* reason;
        bool lineKept;
    };
    const Case cases[] = {
        {"fstat fails", {Call::fstat, 1, EIO}, "Input/output error", false},
        {"pread fails", {Call::pread, 1, EIO}, "Input/output error", false},
        {"write fails", {Call::write, 1, ENOSPC}, "No space left on device", false},
        {"close fails", {Call::close, 1, EIO}, "Input/output error", true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A result file of its own for each case: the writer remembers the
        // files whose end it wrote.
        const std::string name = "result" + std::to_string(++number) + ".csv";
        writeFile(name, earlier);
        testing::internal::CaptureStderr();
        EXPECT_TRUE(setsFailureFlag([&] {
            withFaults({c.fault}, [&] { writeDataInFile(name.c_str(), values, 8, "../RawDataFiles/RawData7.csv"); });
        }));
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "sensor-pipeline: cannot append to " + name +
                                                              " the line of ../RawDataFiles/RawData7.csv: " + c.reason +
                                                              "\n");
        EXPECT_EQ(readFile(name), c.lineKept ? earlier + resultLine({1, 2, 3, 4, 5, 6, 7, 8}) : earlier);
    }
}

}  // namespace

namespace {

TEST_F(IoFaults, WholeWritesRetryInterruptionsAndGoOnAfterShortWrites)
{
    const std::string bytes = "0123456789abcdef\n";
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        int err;
        size_t written;
    };
    const Case cases[] = {
        {"every byte at once", {}, 0, bytes.size()},
        {"interrupted, then written", {{Call::write, 1, EINTR}, {Call::write, 2, EINTR}}, 0, bytes.size()},
        {"short writes go on", {{Call::write, 1, 0}, {Call::write, 2, 0}}, 0, bytes.size()},
        {"a failure after a short write", {{Call::write, 1, 0}, {Call::write, 2, ENOSPC}}, ENOSPC, bytes.size() / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (ws.root / "whole.txt").string();
        const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        int err = -1;
        size_t written = 0;
        withFaults(c.faults, [&] { err = writeAll(fd, bytes.data(), bytes.size(), written); });
        close(fd);
        EXPECT_EQ(err, c.err);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(readFile(path), bytes.substr(0, c.written));
    }
}

TEST_F(IoFaults, LineReadErrorIsNeverTheEndOfTheFile)
{
    writeFile("lines.csv", "first\nsecond\n");
    struct Case {
        const char* what;
        std::vector<Fault> faults;
        std::vector<int> codes;  // of the successive reads, up to the end
    };
    const Case cases[] = {
        {"the first read fails", {{Call::read, 1, EIO}}, {EIO, 0, 0, ioEndOfFile}},
        {"the read that would find the end fails", {{Call::read, 2, EIO}}, {0, 0, EIO, ioEndOfFile}},
        {"interrupted reads are retried", {{Call::read, 1, EINTR}, {Call::read, 2, EINTR}}, {0, 0, ioEndOfFile}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int fd = -1;
        ASSERT_EQ(openRegularFile("lines.csv", fd), 0);
        char buffer[64];
        LineReader reader;
        startLineReader(reader, fd, buffer, sizeof buffer);
        std::vector<int> codes;
        std::string text;
        withFaults(c.faults, [&] {
            for (int guard = 0; guard < 10; ++guard) {
                std::string_view line;
                codes.push_back(readBoundedLine(reader, line));
                text += std::string(line) + "|";
                if (codes.back() == ioEndOfFile) {
                    break;
                }
            }
        });
        close(fd);
        EXPECT_EQ(codes, c.codes);
        EXPECT_NE(text.find("first|"), std::string::npos);
        EXPECT_NE(text.find("second|"), std::string::npos);
    }
}

TEST_F(IoFaults, OpenThatCannotLookAtTheFileFails)
{
    writeFile("plain.csv", "1\n");
    int fd = 0;
    int err = 0;
    withFaults({{Call::fstat, 1, EIO}}, [&] { err = openRegularFile("plain.csv", fd); });
    EXPECT_EQ(err, EIO);
    EXPECT_EQ(fd, -1);
}

}  // namespace
