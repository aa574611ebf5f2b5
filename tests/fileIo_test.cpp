// The I/O layer: regular files opened without blocking, lines read with a
// bound in constant memory, and the text of every error it returns.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "failure.hpp"
#include "fileIo.hpp"
#include "testSupport.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

TEST(FileIo, OpensRegularFilesOnlyAndNeverWaits)
{
    Workspace ws;
    writeFile(ws.root / "plain.csv", "1\n");
    ASSERT_EQ(mkfifo((ws.root / "fifo").c_str(), 0600), 0);  // no writer: a blocking open would wait for good
    const struct {
        const char* what;
        fs::path path;
        int err;
    } cases[] = {
        {"a regular file", ws.root / "plain.csv", 0},
        {"a FIFO without a writer", ws.root / "fifo", ioNotRegularFile},
        {"a directory", ws.raw, ioNotRegularFile},
        {"a device", "/dev/zero", ioNotRegularFile},
        {"a missing file", ws.root / "missing.csv", ENOENT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A value no refused open may leave behind: the function must overwrite it with -1, so
        // that a caller cannot go on with a stale descriptor.
        int fd = 123;
        EXPECT_EQ(openRegularFile(c.path.c_str(), fd), c.err);
        if (c.err != 0) {
            EXPECT_EQ(fd, -1);
            continue;
        }
        ASSERT_GE(fd, 0);
        const int flags = fcntl(fd, F_GETFL);
        // Opening must not wait, yet O_NONBLOCK may not stay set on the descriptor handed out.
        EXPECT_EQ(flags & O_NONBLOCK, 0) << "reads as any descriptor once open";
        // The access mode is a field and not a single bit, and O_RDONLY is 0 on Linux, so the
        // masked value is compared whole.
        EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
        // Close-on-exec is a flag of the descriptor, not of the open file, hence F_GETFD here and
        // F_GETFL above.
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
        close(fd);
    }
}

TEST(FileIo, OpensForAppendingRegularFilesOnly)
{
    Workspace ws;
    const fs::path path = ws.root / "events.csv";
    writeFile(path, "first\n");
    ASSERT_EQ(mkfifo((ws.root / "fifo").c_str(), 0600), 0);  // no reader: a blocking open would wait for good
    // A directory gives EISDIR here but ioNotRegularFile when opened for reading: the system
    // itself refuses to open a directory for writing, while a read-only open succeeds and the file
    // type has to be looked at.
    const struct {
        const char* what;
        fs::path path;
        int err;
    } refused[] = {
        {"a FIFO without a reader", ws.root / "fifo", ioNotRegularFile},
        {"a device", "/dev/full", ioNotRegularFile},
        {"a directory", ws.raw, EISDIR},
        {"in a missing directory", ws.root / "gone" / "events.csv", ENOENT},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        int fd = 123;
        EXPECT_EQ(openRegularFileForAppend(c.path.c_str(), fd), c.err);
        EXPECT_EQ(fd, -1);
    }
    // Two descriptors, both at the end whatever the other wrote.
    int one = -1;
    int two = -1;
    ASSERT_EQ(openRegularFileForAppend(path.c_str(), one), 0);
    ASSERT_EQ(openRegularFileForAppend(path.c_str(), two), 0);
    // One comparison checks both flags: O_APPEND must be set and O_NONBLOCK clear.
    EXPECT_EQ(fcntl(one, F_GETFL) & (O_NONBLOCK | O_APPEND), O_APPEND);
    EXPECT_NE(fcntl(one, F_GETFD) & FD_CLOEXEC, 0);
    // With O_APPEND each write goes to the end as it is at that moment: "one" lands at offset 6,
    // after "first" and its newline, and "two" at offset 10. With separate offsets the second
    // write would cover the first.
    EXPECT_EQ(writeAll(one, "one\n", 4), 0);
    EXPECT_EQ(writeAll(two, "two\n", 4), 0);
    close(one);
    close(two);
    EXPECT_EQ(readFile(path), "first\none\ntwo\n");
    // A missing file is made.
    const fs::path made = ws.root / "made.csv";
    ASSERT_EQ(openRegularFileForAppend(made.c_str(), one), 0);
    close(one);
    EXPECT_TRUE(fs::is_regular_file(made));
}

// One result of readBoundedLine, with the text copied out, because the reader's small buffer is
// used again for later lines.
struct Line {
    int code;  // 0, ioLineTooLong or ioEndOfFile
    std::string text;
    // Set for a last line that ends with the file instead of a newline; the default lets the
    // tables leave it out elsewhere.
    bool unterminated = false;
};

// Every line `content` reads as with lines of at most `bound` bytes, up to
// and with the end of the file: in a buffer of the bound when `capacity` is
// 0, or else in a buffer of `capacity` bytes and 16 zero bytes after them.
std::vector<Line> readAll(const Workspace& ws, const std::string& content, size_t bound, size_t capacity = 0)
{
    const fs::path path = ws.root / "lines.csv";
    writeFile(path, content);
    int fd = -1;
    EXPECT_EQ(openRegularFile(path.c_str(), fd), 0);
    // The extra byte holds the newline: with a bound of 8, a full line and its newline take 9
    // bytes. Filling with '?' makes sure that zeros found later were put there by the reader and
    // were not in the buffer from the start.
    std::vector<char> buffer(capacity == 0 ? bound + 1 : capacity + 16, '?');
    LineReader reader;
    if (capacity == 0) {
        startLineReader(reader, fd, buffer.data(), buffer.size());
    } else {
        startLineReader(reader, fd, buffer.data(), capacity, bound, 16);
    }
    std::vector<Line> lines;
    // A reader that never reports the end of the file then gives a failed comparison instead of an
    // endless loop; the longest case needs only four rounds.
    for (int guard = 0; guard < 100; ++guard) {
        std::string_view line;
        const int code = readBoundedLine(reader, line);
        lines.push_back({code, std::string(line), reader.unterminated});
        if (capacity != 0) {
            // The 16 zero bytes must follow the filled part directly after every call, wherever it
            // ends, and not just stand at the end of the buffer.
            EXPECT_EQ(std::string(reader.buffer + reader.filled, 16), std::string(16, '\0'));
        }
        // Lines too long are counted as well, but the end of the file is not: for "a", a huge line
        // and "b" the numbers are 1, 2, 3, and still 3 at the end, when four results are stored.
        EXPECT_EQ(reader.lineNumber, static_cast<long>(lines.size()) - (code == ioEndOfFile ? 1 : 0));
        if (code == ioEndOfFile) {
            break;
        }
    }
    close(fd);
    return lines;
}

// Comparing two vectors of Line needs this operator.
bool operator==(const Line& a, const Line& b)
{
    return a.code == b.code && a.text == b.text && a.unterminated == b.unterminated;
}

// GoogleTest finds this by its name and argument type and uses it for failure messages; without it
// a Line would be shown as raw bytes.
void PrintTo(const Line& line, std::ostream* out)
{
    *out << "{" << line.code << ", '" << line.text << "'" << (line.unterminated ? ", unterminated" : "") << "}";
}

// Each content is read twice with the bound of 8, in 9 bytes and in 64, and must give the same
// lines. A line of nine bytes fits the larger buffer whole and is still refused, so the bound
// decides and not the room.
TEST(FileIo, LinesLongerThanTheBoundAreSkippedToTheirEnd)
{
    Workspace ws;
    // Its unterminated flag is false, so the reader must clear the flag again after a last line
    // without newline.
    const Line end{ioEndOfFile, ""};
    const Line tooLong{ioLineTooLong, ""};
    const std::string eight(8, 'x');
    const std::string nine(9, 'y');
    // Far larger than either buffer, so skipping it takes many refills.
    const std::string huge(100000, 'z');
    // The content with a zero byte is built with an explicit length, since a plain literal would
    // end at that byte.
    const struct {
        const char* what;
        std::string content;
        std::vector<Line> lines;
    } cases[] = {
        {"an empty file", "", {end}},
        {"one line", "1 , 2\n", {{0, "1 , 2"}, end}},
        {"empty lines", "\n\n", {{0, ""}, {0, ""}, end}},
        {"a last line without newline", "a\nb", {{0, "a"}, {0, "b", true}, end}},
        {"a line of the bound", eight + "\n", {{0, eight}, end}},
        {"a line of the bound, unterminated", eight, {{0, eight, true}, end}},
        {"a line one byte too long", nine + "\nok\n", {tooLong, {0, "ok"}, end}},
        {"a line too long, unterminated", "ok\n" + nine, {{0, "ok"}, tooLong, end}},
        {"a huge line between two", "a\n" + huge + "\nb\n", {{0, "a"}, tooLong, {0, "b"}, end}},
        {"a huge file without a newline", huge, {tooLong, end}},
        {"zero bytes are kept", std::string("a\0b\n", 4), {{0, std::string("a\0b", 3)}, end}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(readAll(ws, c.content, 8), c.lines);
        SCOPED_TRACE("in a buffer larger than the bound");
        EXPECT_EQ(readAll(ws, c.content, 8, 64), c.lines);
    }
}

TEST(FileIo, FollowedLinesWaitForTheirNewline)
{
    // A file still written, looked at through a new descriptor each time:
    // only whole lines are given, a line too long is told once it ends, and
    // a file replaced is read from its start again.
    Workspace ws;
    const fs::path path = ws.root / "followed.csv";
    writeFile(path, "");
    // Room for a bound of 8 and the newline. The ten digits below are already too long when they
    // arrive, but are reported only in the next look, when "abc" and a newline end the line.
    char buffer[9];
    LineReader reader;
    // The reader and its buffer live through all the looks while the descriptor changes. A new
    // descriptor starts at offset 0, so the reader itself has to keep how far it has come.
    startFollowingLines(reader, buffer, sizeof buffer);
    const Line tooLong{ioLineTooLong, ""};
    const struct {
        const char* what;
        std::string appended;
        bool replaced;
        std::vector<Line> lines;  // up to the end of this look
    } looks[] = {
        {"nothing yet", "", false, {}},
        {"a line and a part", "one\ntw", false, {{0, "one"}}},
        {"the rest of the part", "o\n", false, {{0, "two"}}},
        {"a line too long, not ended", "0123456789", false, {}},
        {"its end", "abc\nok\n", false, {tooLong, {0, "ok"}}},
        {"replaced", "new\n", true, {{0, "new"}}},
    };
    for (const auto& look : looks) {
        SCOPED_TRACE(look.what);
        if (look.replaced) {
            writeFile(path, look.appended);
            // By now the reader has passed 25 bytes, and the new file has only 4. Without the
            // restart it would look for more data beyond the end and miss "new".
            restartFollowing(reader);
        } else {
            // The old text is written back in front of the addition, so bytes already read keep
            // their offsets.
            writeFile(path, readFile(path) + look.appended);
        }
        ASSERT_EQ(openRegularFile(path.c_str(), reader.fd), 0);
        std::vector<Line> lines;
        for (int guard = 0; guard < 10; ++guard) {
            std::string_view line;
            const int code = readBoundedLine(reader, line);
            // This ends the look, not the following: a part such as "tw" is not given out here and
            // comes back whole as "two" in the next look.
            if (code == ioEndOfFile) {
                break;
            }
            lines.push_back({code, std::string(line), reader.unterminated});
        }
        close(reader.fd);
        EXPECT_EQ(lines, look.lines);
    }
    EXPECT_EQ(reader.lineNumber, 1);
}

TEST(FileIo, ErrorTextsOfTheSystemAndOfTheLayer)
{
    // Codes of the system and of the I/O layer share one int, so the same two functions must give
    // the text for either kind.
    const struct {
        int err;
        const char* text;
    } cases[] = {
        {ENOENT, "No such file or directory"},
        {ENOSPC, "No space left on device"},
        {ioNotRegularFile, "not a regular file"},
        {ioLineTooLong, "line too long"},
        {ioEndOfFile, "end of file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        char room[errorTextRoom];
        EXPECT_STREQ(errorText(c.err, room), c.text);
        EXPECT_EQ(errorString(c.err), c.text);
    }
}

TEST(FileIo, FailureReportsNameTheRunningProgram)
{
    // The flag belongs to the whole process and is put back at the end, so that nothing these
    // reports leave in it reaches later tests.
    const bool failedBefore = pipelineFailed.load();
    // The order matters: the null row checks the name the process starts with and must run before
    // the other row changes it.
    const struct {
        const char* program;  // null: as the pipeline starts
        const char* expected;
    } cases[] = {
        {nullptr, "sensor-pipeline: cannot read x.csv: not a regular file\n"},
        {"sensor-check", "sensor-check: cannot read x.csv: not a regular file\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        if (c.program != nullptr) {
            setProgramName(c.program);
        }
        // GoogleTest allows one capture of standard error at a time, so each round ends its own
        // before the next begins.
        testing::internal::CaptureStderr();
        reportFailure("read", "x.csv", ioNotRegularFile);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
    // The checks above are EXPECT and not ASSERT, so a mismatch still gets here and the name is
    // reset for later tests.
    setProgramName("sensor-pipeline");
    pipelineFailed = failedBefore;
}

}  // namespace
