/*
 * Runs the program under test and compares the files it leaves with values computed independently.
 * runIn waits for a shell command to end, while startLive forks a child that the test drives
 * through feed, signalRun and endInput until finish or hasEnded reaps it. A LiveRun carries the
 * state between those calls: its pid goes back to -1 once the child is reaped, its input once the
 * pipe is closed.
 */
#include "testSupport.hpp"

#include "stdinFile.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace testing_support {

namespace fs = std::filesystem;

void InWorkspace::SetUp()
{
    previous = fs::current_path();
    fs::current_path(ws.work);
}

void InWorkspace::TearDown()
{
    // The test leaves the directory here because ws, a member, is destroyed later and removes it.
    fs::current_path(previous);
}

void expectRawFile(const Workspace& ws, int number, const std::vector<Samples>& frames, size_t first, size_t count,
                   int64_t from, int64_t to)
{
    SCOPED_TRACE("RawData" + std::to_string(number) + ".csv");
    const std::string content = readFile(ws.rawFile(number));
    size_t pos = 0;
    for (size_t i = first; i < first + count; ++i) {
        const size_t comma = content.find(',', pos);
        ASSERT_NE(comma, std::string::npos) << "row " << i - first;
        const std::string stamp = content.substr(pos, comma - pos);
        // The round trip through a number refuses any spelling but the plain one: 007 would come
        // back as 7.
        ASSERT_EQ(stamp, std::to_string(std::stoll(stamp))) << "row " << i - first;
        if (from != anyTime) {
            // The window is reduced to its low 32 bits, read as signed, before the comparison: a
            // from of 4294967301 becomes 5.
            EXPECT_GE(std::stoll(stamp), static_cast<int32_t>(static_cast<uint32_t>(from)));
            EXPECT_LE(std::stoll(stamp), static_cast<int32_t>(static_cast<uint32_t>(to)));
        }
        std::string expected;
        for (int32_t v : frames[i]) {
            expected += "," + std::to_string(v);
        }
        expected += "\n";
        ASSERT_EQ(content.compare(comma, expected.size(), expected), 0) << "row " << i - first;
        pos = comma + expected.size();
    }
    EXPECT_EQ(pos, content.size()) << "bytes after the last row";
}

void expectRunOutput(const Workspace& ws, const std::vector<Samples>& frames, int64_t from, int64_t to)
{
    const size_t finished = frames.size() / 500;
    // The loop runs once past the finished files: 1200 frames give 500, 500 and 200 rows, and 1000
    // give 500, 500 and 0, so a last file without rows is checked too.
    for (size_t f = 0; f <= finished; ++f) {
        const size_t rows = f < finished ? 500 : frames.size() % 500;
        expectRawFile(ws, static_cast<int>(f + 1), frames, f * 500, rows, from, to);
    }
    EXPECT_FALSE(fs::exists(ws.rawFile(static_cast<int>(finished + 2))));
    EXPECT_EQ(fs::exists(ws.work / "powerData.csv"), finished > 0);
    EXPECT_EQ(fs::exists(ws.work / "averageData.csv"), finished > 0);
    EXPECT_EQ(readFile(ws.work / "powerData.csv"), expectedResultLines(frames, true));
    EXPECT_EQ(readFile(ws.work / "averageData.csv"), expectedResultLines(frames, false));
}

void feedStdin(const Workspace& ws, const std::string& bytes)
{
    const fs::path input = ws.root / "stdin.bin";
    writeFile(input, bytes);
    ASSERT_TRUE(pointStdinAt(input.c_str()));
}

RunResult runIn(const Workspace& ws, const std::string& program, const std::string& redirections)
{
    const fs::path errors = ws.root / "stderr.txt";
    // Removed first, so that a run whose redirections take standard error does not report an
    // earlier run's text.
    fs::remove(errors);
    const bool ownStderr = redirections.find("2>") != std::string::npos;
    const std::string command = "cd '" + ws.work.string() + "' && exec " + program + " " + redirections +
                                (ownStderr ? "" : " 2>'" + errors.string() + "'");
    // Spawned and waited for here rather than by system(), for the
    // program's own peak memory: the shell execs it, so they are one process.
    RunResult result;
    const char* argv[] = {"sh", "-c", command.c_str(), nullptr};
    pid_t pid = -1;
    int raw = -1;
    if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) {
        rusage usage{};
        while (wait4(pid, &raw, 0, &usage) < 0 && errno == EINTR) {
        }
        result.peakKiB = usage.ru_maxrss;
    }
    // raw stays -1 when the spawn or the wait failed, and the result then keeps its status of -1
    // and signal of 0.
    if (raw != -1 && WIFEXITED(raw)) {
        result.status = WEXITSTATUS(raw);
    } else if (raw != -1 && WIFSIGNALED(raw)) {
        result.signal = WTERMSIG(raw);
    }
    result.errors = readFile(errors);
    return result;
}

RunResult runPipeline(const Workspace& ws, const std::string& bytes)
{
    const fs::path input = ws.root / "stream.bin";
    writeFile(input, bytes);
    return runIn(ws, SENSOR_PIPELINE_BIN, "<'" + input.string() + "'");
}

LiveRun startLive(const Workspace& ws, std::vector<std::string> argv, bool nonBlocking, int stdinFd,
                  void (*beforeExec)())
{
    if (argv.empty()) {
        argv.emplace_back(SENSOR_PIPELINE_BIN);
    }
    // A run that ends while the test still writes must not end the test.
    std::signal(SIGPIPE, SIG_IGN);
    LiveRun run;
    static int runs = 0;
    run.errors = ws.root / ("stderr-" + std::to_string(++runs) + ".txt");
    int ends[2] = {-1, -1};
    if (stdinFd < 0) {
        if (pipe2(ends, O_CLOEXEC) != 0) {
            ADD_FAILURE() << "cannot make a pipe";
            return run;
        }
        if (nonBlocking) {
            // The flag is set on the read end alone: the child's reads return at once when the
            // pipe is empty, while the writes in feed still block.
            fcntl(ends[0], F_SETFL, fcntl(ends[0], F_GETFL) | O_NONBLOCK);
        }
        stdinFd = ends[0];
    }
    // Built before the fork, as are the two paths below, so that the child has no strings or
    // vectors left to allocate. execv needs the closing null.
    std::vector<char*> args;
    for (std::string& a : argv) {
        args.push_back(a.data());
    }
    args.push_back(nullptr);
    const std::string work = ws.work.string();
    const std::string errors = run.errors.string();
    run.pid = fork();
    if (run.pid == 0) {
        // An ignored signal stays ignored across execv, so the program would otherwise inherit the
        // SIG_IGN set above.
        std::signal(SIGPIPE, SIG_DFL);
        const int err = open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // The copies dup2 makes do not carry close-on-exec, so they stay open in the program.
        // Status 127 stands for a child that could not be set up or started.
        if (chdir(work.c_str()) != 0 || err < 0 || dup2(stdinFd, STDIN_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0) {
            _exit(127);
        }
        // Only the standard streams go to the program: what the test
        // process holds open would count against its limits.
        close_range(3, ~0U, 0);
        if (beforeExec != nullptr) {
            beforeExec();
        }
        execv(args[0], args.data());
        _exit(127);
    }
    // With the parent's copy of the read end closed, a write after the child has ended fails
    // instead of filling a pipe nobody reads. A descriptor given by the caller stays open, as
    // ends[0] is then -1.
    if (ends[0] >= 0) {
        close(ends[0]);
    }
    run.input = ends[1];
    return run;
}

void ignoreHangUp()
{
    std::signal(SIGHUP, SIG_IGN);
}

void signalRun(const LiveRun& run, int signal)
{
    if (run.pid > 0) {
        kill(run.pid, signal);
    } else {
        ADD_FAILURE() << "the run had already ended";
    }
}

void feed(const LiveRun& run, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = write(run.input, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EAGAIN) {
            usleep(1000);
            continue;
        }
        ASSERT_GT(wrote, 0) << "the run stopped reading";
        done += static_cast<size_t>(wrote);
    }
}

void endInput(LiveRun& run)
{
    if (run.input >= 0) {
        close(run.input);
        run.input = -1;
    }
}

bool hasEnded(LiveRun& run, RunResult& result)
{
    int raw = 0;
    // WNOHANG makes waitpid return 0 while the child runs. A true result has reaped the child, so
    // only one call per run can return true.
    if (run.pid < 0 || waitpid(run.pid, &raw, WNOHANG) != run.pid) {
        return false;
    }
    run.pid = -1;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.signal = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    result.errors = readFile(run.errors);
    return true;
}

RunResult finish(LiveRun& run)
{
    RunResult result;
    // The wait comes before endInput: a program that reads to the end of its input must have been
    // given that end by the caller, or it is killed when the bound of eventually passes.
    if (!eventually([&] { return hasEnded(run, result); })) {
        ADD_FAILURE() << "the run did not end";
        signalRun(run, SIGKILL);
        waitpid(run.pid, nullptr, 0);
        run.pid = -1;
    }
    endInput(run);
    return result;
}

bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

SmallDisk::SmallDisk(fs::path dir, const char* size) : dir_(std::move(dir))
{
    const std::string options = std::string("size=") + size;
    mounted_ = mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    if (!mounted_) {
        reason_ = std::strerror(errno);
    }
}

SmallDisk::~SmallDisk()
{
    if (mounted_) {
        // MNT_DETACH takes the mount out of the tree even while files on it are open. A SmallDisk
        // declared after its Workspace is destroyed first, so the directory is unmounted before it
        // is removed.
        umount2(dir_.c_str(), MNT_DETACH);
    }
}

void SmallDisk::fill(size_t spare) const
{
    const std::string filler(4096, 'x');
    FILE* f = std::fopen((dir_ / "filler").c_str(), "w");
    // Unbuffered, so that a short count from fwrite shows at once that the disk is full.
    std::setvbuf(f, nullptr, _IONBF, 0);
    while (std::fwrite(filler.data(), 1, filler.size(), f) == filler.size()) {
    }
    while (std::fwrite(filler.data(), 1, 1, f) == 1) {
    }
    std::fclose(f);
    // Then gives back what was asked to be spare.
    if (spare > 0) {
        // spare must not exceed the size of the filler, as the subtraction is unsigned.
        fs::resize_file(dir_ / "filler", fs::file_size(dir_ / "filler") - spare);
    }
}

size_t lineCount(const fs::path& path)
{
    const std::string content = readFile(path);
    return static_cast<size_t>(std::count(content.begin(), content.end(), '\n'));
}

std::string shellQuoted(const std::string& text)
{
    std::string quoted = "'";
    for (const char c : text) {
        // A single quote cannot stand inside single quotes, so it closes them, adds an escaped
        // quote and opens them again: it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

}  // namespace testing_support
