// End-to-end tests of sensor-record: sessions recorded from finished and
// from live streams into a sessions directory of a scratch workspace, each
// proved by its folder, its recording.bin, its check and its BDF+ file.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#ifdef PIPELINE_HAS_EDFLIB
#include <edflib.h>
#endif

#include "testSupport.hpp"

namespace {

using namespace testing_support;
namespace fs = std::filesystem;

// Eight names, one for each channel of a frame; the same names are expected as signal labels in
// the BDF+ file.
constexpr char labelsLine[] = "labels = Fp1,Fp2,C3,C4,P3,P4,O1,O2\n";

// What the summary says of the export, and what finishing a session takes,
// in this build: without EDFlib there is no export to run.
#ifdef PIPELINE_HAS_EDFLIB
constexpr char exportTold[] = "recording.bdf written";
// Follows directly on the sensor-check command in the recorder's messages. The separator is part
// of the constant, so a build without the export leaves no stray semicolon behind.
constexpr char exportToFinish[] = "; sensor-export ../recording.bdf";
constexpr char notDoneDuringCheck[] = "the check and the export";
#else
constexpr char exportTold[] = "no recording.bdf: sensor-export is not built (it needs EDFlib)";
constexpr char exportToFinish[] = "";
constexpr char notDoneDuringCheck[] = "the check";
#endif

// The summary line of a session that went well.
std::string summaryLine(const std::string& counts)
{
    // Fits only a session whose check found nothing and where no step failed, since a failure
    // would add its own part to the line.
    return "sensor-record: " + counts + ", " + exportTold + ", no findings";
}

// googletest makes a new fixture object for each test, so every test begins with its own
// workspace. Tests that loop over cases have to clear the sessions directory themselves.
class Record : public ::testing::Test {
protected:
    // Must stay the first member: the two paths below are initialised from its root.
    Workspace ws;
    fs::path sessions = ws.root / "sessions";
    // A file and not a pipe, so that a test can read what was told so far while the recorder is
    // still running.
    fs::path out = ws.root / "out.txt";

    // Runs the recorder on `bytes` with `options`, its standard output in `out`.
    RunResult recordStream(const std::string& bytes, const std::string& options = "")
    {
        // With a file as input the stream ends by itself, so the recorder finishes without a
        // signal. `options` goes to the shell unquoted, which lets a case pass its own quoting,
        // such as --subject 'S 9'.
        const fs::path input = ws.root / "stream.bin";
        writeFile(input, bytes);
        return runIn(ws, std::string(SENSOR_RECORD_BIN) + " " + options + " " + shellQuoted(sessions.string()),
                     "<" + shellQuoted(input.string()) + " >" + shellQuoted(out.string()));
    }

    // A recorder reading a pipe the test writes, in a process group of its
    // own as a shell's job is.
    LiveRun startRecorder(const std::string& options = "")
    {
        // `exec` replaces the shell by the recorder, so the pid of the run is the recorder's own
        // and a signal sent to it does not stop at a shell. setpgid(0, 0) makes that pid the
        // number of a new process group too; kill(-pid) then reaches the job without hitting the
        // test itself.
        return startLive(ws,
                         {"/bin/sh", "-c",
                          std::string("exec ") + SENSOR_RECORD_BIN + " " + options + " " +
                              shellQuoted(sessions.string()) + " >" + shellQuoted(out.string())},
                         false, -1, [] { setpgid(0, 0); });
    }

    std::vector<std::string> outLines() const { return splitLines(readFile(out)); }

    // The session the first line of standard output names, once it is there.
    fs::path session() const
    {
        // Standard output may still be empty while a test is waiting. The empty path says so, and
        // rowCount() then counts nothing.
        const std::vector<std::string> lines = outLines();
        return lines.empty() ? fs::path() : fs::path(lines.front());
    }

    // The rows in the session's raw data files so far.
    size_t rowCount() const
    {
        const fs::path s = session();
        size_t rows = 0;
        // Files are numbered from 1 and the count ends at the first number that is missing.
        // Without the test for an empty session the path would be relative and look into the
        // test's own directory.
        for (int n = 1; !s.empty() && fs::exists(s / "RawDataFiles" / ("RawData" + std::to_string(n) + ".csv")); ++n) {
            rows += lineCount(s / "RawDataFiles" / ("RawData" + std::to_string(n) + ".csv"));
        }
        return rows;
    }
    // Equality and not "at least": a row too many makes the wait fail as surely as a missing one.
    // `rows` is the total since the session began, not the number of frames fed last.
    bool hasRows(size_t rows) const { return rowCount() == rows; }
};

// Every row of the session's raw data files, in order, and checks that they
// carry exactly `frames`.
void expectRows(const fs::path& session, const std::vector<Samples>& frames)
{
    std::vector<std::string> rows;
    // The numbers are followed upwards from 1, so the rows come in the order of recording even
    // across the change from one file to the next.
    for (int n = 1; fs::exists(session / "RawDataFiles" / ("RawData" + std::to_string(n) + ".csv")); ++n) {
        for (std::string& row :
             splitLines(readFile(session / "RawDataFiles" / ("RawData" + std::to_string(n) + ".csv")))) {
            rows.push_back(std::move(row));
        }
    }
    // A failed ASSERT leaves this function but not the test that called it. It has to come before
    // the loop, which indexes `frames` by row.
    ASSERT_EQ(rows.size(), frames.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::vector<std::string> fields = splitFields(rows[i]);
        // Nine fields: one in front, which is not compared, and the eight samples. Channel 0 is
        // therefore in field 1 and channel 7 in field 8.
        ASSERT_EQ(fields.size(), 9U) << rows[i];
        for (size_t c = 0; c < 8; ++c) {
            ASSERT_EQ(fields[c + 1], std::to_string(frames[i][c])) << "row " << i;
        }
    }
}

// The file at `path` holds exactly `bytes`; told by size and by the first
// byte that differs, never by the bytes themselves.
void expectBytes(const fs::path& path, const std::string& bytes)
{
    const std::string held = readFile(path);
    EXPECT_EQ(held.size(), bytes.size()) << path;
    // The form with both ends stops at the shorter text, so different sizes do no harm. If the
    // file lacks the last 13 bytes, the first iterator is at its end but the second is not, and
    // the expectation below fails.
    const auto differ = std::mismatch(held.begin(), held.end(), bytes.begin(), bytes.end());
    EXPECT_TRUE(differ.first == held.end() && differ.second == bytes.end())
        << path << " differs from byte " << (differ.first - held.begin());
}

// The check run again in the session passes.
void expectCheckPasses(const fs::path& session)
{
    // The check is started in the session's work folder, as the commands that the recorder prints
    // for finishing a session also require.
    const std::string command = "cd " + shellQuoted((session / "work").string()) + " && " + SENSOR_CHECK_BIN;
    EXPECT_EQ(std::system((command + " >/dev/null").c_str()), 0);
}

#ifdef PIPELINE_HAS_EDFLIB
// The parts of a BDF+ file that the tests compare, copied out so that the file can be closed again
// at once.
struct BdfHeader {
    std::vector<std::string> labels;
    std::string subject;
    long long records = 0;
    std::vector<std::string> annotations;
};

std::string trimmed(const char* text)
{
    // Header fields in EDF and BDF have a fixed width and are filled up with blanks. Without
    // cutting these, a label would not equal "Fp1".
    std::string t = text;
    while (!t.empty() && t.back() == ' ') {
        t.pop_back();
    }
    return t;
}

bool readBdf(const fs::path& path, BdfHeader& bdf)
{
    edf_hdr_struct header{};
    // Without the flag for reading annotations the list of marks would stay empty. A failed open
    // leaves no handle, so there is nothing to close on this path.
    if (edfopen_file_readonly(path.c_str(), &header, EDFLIB_READ_ALL_ANNOTATIONS) != 0) {
        return false;
    }
    // EDFlib does not count the annotation signals here, so the labels are those of data signals
    // alone. They are appended, which is why the caller passes a fresh BdfHeader.
    for (int s = 0; s < header.edfsignals; ++s) {
        bdf.labels.push_back(trimmed(header.signalparam[s].label));
    }
    bdf.subject = trimmed(header.patientcode);
    bdf.records = header.datarecords_in_file;
    for (long long a = 0; a < header.annotations_in_file; ++a) {
        edf_annotation_struct annotation{};
        edf_get_annotation(header.handle, static_cast<int>(a), &annotation);
        bdf.annotations.emplace_back(annotation.annotation);
    }
    // EDFlib keeps a limited table of open files, and a handle that was not closed would hold its
    // place there.
    edfclose_file(header.handle);
    return true;
}
#endif

// A port of 127.0.0.1 that nothing listens on now.
int freePort()
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in `address` is still 0, which asks the system to choose a free one; getsockname
    // then tells which it was. The socket never listens, it only finds the number.
    const bool bound = bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    close(s);
    // 0 is not a usable port, so it can stand for failure. The port comes in network byte order
    // and is turned round for the caller.
    return bound ? ntohs(address.sin_port) : 0;
}

// One HTTP/1.1 request to 127.0.0.1:`port`, the connection closed after it:
// the whole answer, or "" when nothing listens there.
std::string httpRequest(int port, const std::string& request)
{
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // With no listener the connection is refused and the answer stays empty, which a test uses to
    // prove that the page is gone.
    if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        // Reads until the server closes the connection. Requests meant for a running server
        // therefore carry "Connection: close"; a connection kept alive would hold the loop here.
        for (ssize_t got = 0; (got = read(s, buffer, sizeof buffer)) > 0;) {
            answer.append(buffer, static_cast<size_t>(got));
        }
    }
    close(s);
    return answer;
}

TEST_F(Record, FinishedStreamMakesACheckedExportedSession)
{
    // Where the description comes from, and what work/recording.conf keeps.
    struct Case {
        const char* name;
        const char* besideSessions;  // SESSIONS_DIR/recording.conf, or none
        const char* given;           // --conf FILE, or none
        const char* options;
        const char* kept;  // work/recording.conf, or none
        const char* folderSuffix;
        const char* subject;
    };
    // 1700 frames are spread over four raw data files, so the comparison of rows also covers the
    // changes between files.
    const std::string stream = testStream(1700);
    // Has to outlive `cases`, which keeps pointers into it. The comment line shows that replacing
    // the subject leaves the rest of the description alone.
    const std::string labeled = std::string("# the day's montage\n") + labelsLine + "subject = S01\n";
    // Order of precedence: a file given with --conf wins over the one beside the sessions, and
    // --subject replaces the subject of either. Without --subject the description is kept byte for
    // byte. For 'S 9' the folder gets "S-9", while the description and the BDF+ header keep the
    // blank.
    const Case cases[] = {
        {"the sessions' own, its subject replaced", labeled.c_str(), nullptr, "--subject S07",
         "# the day's montage\nlabels = Fp1,Fp2,C3,C4,P3,P4,O1,O2\nsubject = S07\n", "_S07", "S07"},
        {"--conf, byte for byte", nullptr, labeled.c_str(), "", labeled.c_str(), "_S01", "S01"},
        {"--conf over the sessions' own", "subject = X\n", labeled.c_str(), "", labeled.c_str(), "_S01", "S01"},
        {"none, with --subject", nullptr, nullptr, "--subject 'S 9'", "subject = S 9\n", "_S-9", "S 9"},
        {"none", nullptr, nullptr, "", nullptr, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A recording.conf from the previous case would be taken as the description of the next
        // one, and two sessions could begin within the same second.
        fs::remove_all(sessions);
        fs::create_directory(sessions);
        std::string options = c.options;
        if (c.besideSessions != nullptr) {
            writeFile(sessions / "recording.conf", c.besideSessions);
        }
        if (c.given != nullptr) {
            writeFile(ws.root / "given.conf", c.given);
            options += " --conf " + shellQuoted((ws.root / "given.conf").string());
        }
        // The second in which the recorder names its folder is not known exactly, so the time is
        // taken on both sides of the run and each second between is accepted below.
        const std::time_t before = std::time(nullptr);
        const RunResult run = recordStream(stream, options);
        const std::time_t after = std::time(nullptr);
        ASSERT_EQ(run.status, 0) << run.errors;
        EXPECT_EQ(run.errors, "");

        // The folder is named by the local time it started and the subject.
        const std::vector<std::string> lines = outLines();
        ASSERT_EQ(lines.size(), 2U);
        const fs::path session = lines[0];
        EXPECT_EQ(session.parent_path(), sessions);
        bool named = false;
        for (std::time_t t = before; t <= after; ++t) {
            std::tm local{};
            localtime_r(&t, &local);
            char stamp[32];
            std::strftime(stamp, sizeof stamp, "%Y-%m-%d_%H%M%S", &local);
            named = named || session.filename() == std::string(stamp) + c.folderSuffix;
        }
        EXPECT_TRUE(named) << session;
        EXPECT_EQ(lines[1], summaryLine("1700 rows, 4 files, 0 marks, 0 gaps"));

        expectBytes(session / "recording.bin", stream);
        // Null means that the session must have no description file at all, which differs from an
        // empty one.
        if (c.kept != nullptr) {
            EXPECT_EQ(readFile(session / "work" / "recording.conf"), c.kept);
        } else {
            EXPECT_FALSE(fs::exists(session / "work" / "recording.conf"));
        }
        // `current` exists only while a session is being recorded; it has to be gone when the
        // recorder returns.
        EXPECT_FALSE(fs::is_symlink(sessions / "current"));
        expectRows(session, testFrames(1700));
        expectCheckPasses(session);
        EXPECT_NE(readFile(session / "check.txt").find("findings: 0\n"), std::string::npos);
#ifdef PIPELINE_HAS_EDFLIB
        BdfHeader bdf;
        ASSERT_TRUE(readBdf(session / "recording.bdf", bdf));
        // The default names ch1 to ch8 are expected wherever no description sets labels, including
        // the case in which --subject alone makes the description.
        const std::vector<std::string> labels =
            c.besideSessions == nullptr && c.given == nullptr
                ? std::vector<std::string>{"ch1", "ch2", "ch3", "ch4", "ch5", "ch6", "ch7", "ch8"}
            : c.given != nullptr || std::string(c.besideSessions).find("labels") != std::string::npos
                ? std::vector<std::string>{"Fp1", "Fp2", "C3", "C4", "P3", "P4", "O1", "O2"}
                : std::vector<std::string>{"ch1", "ch2", "ch3", "ch4", "ch5", "ch6", "ch7", "ch8"};
        // Compares the first eight signals; whatever the export may put behind them does not
        // matter here.
        EXPECT_EQ(std::vector<std::string>(bdf.labels.begin(), bdf.labels.begin() + 8), labels);
        EXPECT_EQ(bdf.subject, c.subject);
#endif
    }
#ifndef PIPELINE_HAS_EDFLIB
    GTEST_SKIP() << "the BDF+ file was not read: EDFlib is missing (sudo apt-get install libedf-dev)";
#endif
}

TEST_F(Record, RefusedBeforeAnythingIsMade)
{
    struct Case {
        const char* name;
        const char* description;  // SESSIONS_DIR/recording.conf
        const char* options;
        int status;
        const char* firstError;
    };
    // Status 2 stands for arguments or a description that are wrong in themselves, status 1 for a
    // file that cannot be read.
    const Case cases[] = {
        {"a bad description", "labels = a,b\n", "", 2,
         "sensor-record: SESSIONS/recording.conf line 1: labels: eight names are needed, not 2"},
        {"a subject the header cannot hold", nullptr, "--subject ''", 2,
         "sensor-record: --subject needs 1 to 40 printable ASCII characters, not ''"},
        {"a subject with blanks around it", nullptr, "--subject ' S07'", 2,
         "sensor-record: --subject needs 1 to 40 printable ASCII characters, not ' S07'"},
        {"--port alone", nullptr, "--port 8300", 2, "sensor-record: --port goes with --monitor"},
        {"a bad port", nullptr, "--monitor --port 0", 2, "sensor-record: --port needs 1 to 65535, not 0"},
        {"a missing --conf", nullptr, "--conf /nonexistent/recording.conf", 1,
         "sensor-record: cannot read /nonexistent/recording.conf: No such file or directory"},
        {"a --conf that is a directory", nullptr, "--conf /", 1, "sensor-record: cannot read /: not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sessions);
        fs::create_directory(sessions);
        if (c.description != nullptr) {
            writeFile(sessions / "recording.conf", c.description);
        }
        const RunResult run = recordStream(testStream(10), c.options);
        EXPECT_EQ(run.status, c.status);
        // Just the first line is compared, because more text may follow the error, such as the
        // usage.
        std::string first = splitLines(run.errors).empty() ? "" : splitLines(run.errors).front();
        // The scratch workspace has a different path in each run, so it is replaced by a fixed
        // word before the comparison.
        const std::string at = sessions.string();
        if (const size_t p = first.find(at); p != std::string::npos) {
            first.replace(p, at.size(), "SESSIONS");
        }
        EXPECT_EQ(first, c.firstError);
        // The first line of standard output names a session; a refused run has none to name.
        EXPECT_EQ(readFile(out), "");
        // Counts hidden entries too, so not even a helper file of the recorder may be left behind.
        size_t made = 0;
        for (const auto& entry : fs::directory_iterator(sessions)) {
            made += entry.path().filename() != "recording.conf" ? 1 : 0;
        }
        EXPECT_EQ(made, 0U);
    }
    // No operand: a usage error, and no folder either.
    const RunResult run = runIn(ws, SENSOR_RECORD_BIN, "</dev/null");
    EXPECT_EQ(run.status, 2);
    // Compares the whole text: the reason comes first, the usage after it, and nothing else is
    // printed.
    EXPECT_EQ(
        run.errors,
        "sensor-record: SESSIONS_DIR is needed\n" +
            std::string("usage: sensor-record [--subject CODE] [--conf FILE] [--monitor] [--port N] SESSIONS_DIR\n"));
}

TEST_F(Record, PacedStreamStoppedBySignalKeepsEveryWholeFrame)
{
    struct Case {
        const char* name;
        int signal;
        bool toGroup;  // as a Ctrl-C at the terminal reaches the whole job
    };
    // In the first case the signal also reaches the other processes of the recorder's group, and
    // the result must be the same as when the recorder alone gets it.
    const Case cases[] = {
        {"SIGINT at the terminal", SIGINT, true},
        {"SIGINT", SIGINT, false},
        {"SIGTERM", SIGTERM, false},
        {"SIGHUP", SIGHUP, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sessions);
        // session() takes the first line of this file. The old text would name the folder of the
        // previous case until the new recorder's shell has emptied it.
        fs::remove(out);
        LiveRun run = startRecorder();
        // 700 frames as a board sends them, a few at a time, then half a frame.
        const std::string stream = testStream(700);
        // A frame has 26 bytes, so each step feeds 650: at `frames` = 50 these are the bytes from
        // 650 up to 1300. Waiting for the rows after each step keeps the recorder at the pace of a
        // live stream.
        for (size_t frames = 25; frames <= 700; frames += 25) {
            feed(run, stream.substr((frames - 25) * 26, 25 * 26));
            ASSERT_TRUE(eventually([&] { return hasRows(frames); }));
        }
        // The frame that would follow as number 700, cut after 13 of its 26 bytes.
        feed(run, testStream(1, 700).substr(0, 13));
        // The idle input lets recording.bin catch up with what was read.
        ASSERT_TRUE(eventually([&] { return fs::file_size(session() / "recording.bin") == 700 * 26 + 13; }));
        if (c.toGroup) {
            // A negative pid addresses the process group that startRecorder() made for the run.
            kill(-run.pid, c.signal);
        } else {
            signalRun(run, c.signal);
        }
        const RunResult result = finish(run);
        // The recorder has to catch the signal and exit by itself; 0 here means that no signal
        // killed it.
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.status, 0) << result.errors;
        EXPECT_EQ(result.errors, "");
        const fs::path s = session();
        ASSERT_FALSE(s.empty());
        // recording.bin keeps the stream as it came, the half frame included, while the rows
        // checked next end with the last whole frame.
        expectBytes(s / "recording.bin", stream + testStream(1, 700).substr(0, 13));
        expectRows(s, testFrames(700));
        const std::vector<std::string> lines = outLines();
        ASSERT_EQ(lines.size(), 2U);
        EXPECT_EQ(lines[1], summaryLine("700 rows, 2 files, 0 marks, 0 gaps"));
        EXPECT_FALSE(fs::is_symlink(sessions / "current"));
#ifdef PIPELINE_HAS_EDFLIB
        BdfHeader bdf;
        ASSERT_TRUE(readBdf(s / "recording.bdf", bdf));
        EXPECT_EQ(bdf.records, 3);
#endif
    }
}

TEST_F(Record, MarkThroughCurrentReachesTheBdf)
{
    LiveRun run = startRecorder("--subject S07");
    feed(run, testStream(300));
    // The rows have to be there before the mark is set, so that it falls between the two halves of
    // the recording.
    ASSERT_TRUE(eventually([&] { return hasRows(300); }));
    // The link names the session being recorded.
    EXPECT_EQ(fs::read_symlink(sessions / "current"), session().filename());
    // The two words reach sensor-mark as separate arguments and are expected back as the one text
    // "eyes closed".
    const std::string mark = std::string(SENSOR_MARK_BIN) + " --workdir " +
                             shellQuoted((sessions / "current" / "work").string()) + " eyes closed";
    ASSERT_EQ(std::system(mark.c_str()), 0);
    feed(run, testStream(300, 300));
    ASSERT_TRUE(eventually([&] { return hasRows(600); }));
    // The pipe to the recorder is still open, so it is the signal that ends this session.
    signalRun(run, SIGINT);
    const RunResult result = finish(run);
    EXPECT_EQ(result.status, 0) << result.errors;
    const std::vector<std::string> lines = outLines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1], summaryLine("600 rows, 2 files, 1 mark, 0 gaps"));
#ifdef PIPELINE_HAS_EDFLIB
    BdfHeader bdf;
    ASSERT_TRUE(readBdf(session() / "recording.bdf", bdf));
    EXPECT_NE(std::find(bdf.annotations.begin(), bdf.annotations.end(), "eyes closed"), bdf.annotations.end());
#else
    GTEST_SKIP() << "the BDF+ file was not read: EDFlib is missing (sudo apt-get install libedf-dev)";
#endif
}

TEST_F(Record, PageOfTheSessionTakesAMark)
{
#ifndef PIPELINE_HAS_MONITOR
    // GTEST_SKIP returns from the test, so without the monitor nothing below is run, although it
    // is still compiled.
    GTEST_SKIP() << "sensor-monitor is not built: it needs libmicrohttpd and nlohmann-json";
#endif
    const int port = freePort();
    ASSERT_NE(port, 0);
    LiveRun run = startRecorder("--monitor --port " + std::to_string(port));
    feed(run, testStream(300));
    // Waits for the rows and for the second line of output: the page's address may be printed
    // before or after the first rows arrive.
    ASSERT_TRUE(eventually([&] { return hasRows(300) && outLines().size() == 2; }));
    const std::string address = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(outLines()[1], "page: " + address + "/");
    // The page gives the token that its marks carry.
    const std::string page = httpRequest(
        port, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(page.substr(0, 12), "HTTP/1.1 200") << page.substr(0, 200);
    // The cookie's name contains the port, so the one looked for belongs to this very server.
    const size_t cookie = page.find("mark_token_" + std::to_string(port) + "=");
    ASSERT_NE(cookie, std::string::npos);
    // The value begins behind the first equals sign after the cookie's name and is 32 characters
    // long.
    const std::string token = page.substr(page.find('=', cookie) + 1, 32);
    const std::string body = R"({"text": "stimulus on"})";
    // Sent as the page itself would send it: with the page's address as origin, the token in the
    // cookie and the mark as JSON. Content-Length has to match the body, or the server would wait
    // for more or cut it.
    const std::string posted = httpRequest(
        port, "POST /api/marks HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nOrigin: " + address +
                  "\r\nCookie: mark_token_" + std::to_string(port) + "=" + token +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
    EXPECT_EQ(posted.substr(0, 9), "HTTP/1.1 ") << posted;
    // Character 9 is the first digit of the status, behind "HTTP/1.1 ", so any status from 200 to
    // 299 passes.
    EXPECT_EQ(posted.substr(9, 1), "2") << posted;
    feed(run, testStream(300, 300));
    ASSERT_TRUE(eventually([&] { return hasRows(600); }));
    signalRun(run, SIGINT);
    const RunResult result = finish(run);
    EXPECT_EQ(result.status, 0) << result.errors;
    const std::vector<std::string> lines = outLines();
    // One line more than without the page: the session, the page's address, then the summary.
    ASSERT_EQ(lines.size(), 3U);
    EXPECT_EQ(lines[2], summaryLine("600 rows, 2 files, 1 mark, 0 gaps"));
    // The page went with the session.
    EXPECT_EQ(httpRequest(port, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), "");
#ifdef PIPELINE_HAS_EDFLIB
    BdfHeader bdf;
    ASSERT_TRUE(readBdf(session() / "recording.bdf", bdf));
    EXPECT_NE(std::find(bdf.annotations.begin(), bdf.annotations.end(), "stimulus on"), bdf.annotations.end());
#else
    GTEST_SKIP() << "the BDF+ file was not read: EDFlib is missing (sudo apt-get install libedf-dev)";
#endif
}

TEST_F(Record, SecondSignalEndsTheCheckOrTheExportAtOnce)
{
    // A long finished stream, so that the check and the export take a while.
    const fs::path input = ws.root / "stream.bin";
    // 400000 frames of 26 bytes make about 10 MB.
    writeFile(input, testStream(400000));
    // Started by hand because startRecorder() feeds through a pipe, while this stream comes from a
    // file and is read to its end without the test's help.
    LiveRun run = startLive(ws,
                            {"/bin/sh", "-c",
                             std::string("exec ") + SENSOR_RECORD_BIN + " " + shellQuoted(sessions.string()) + " <" +
                                 shellQuoted(input.string()) + " >" + shellQuoted(out.string())},
                            false, -1, [] { setpgid(0, 0); });
    // The check's report is made as the check starts, after the whole
    // stream was recorded. Two signals then: the first asks for the end the
    // session is already at, the second ends it at once. (Two of the same
    // signal could arrive as one.)
    ASSERT_TRUE(eventually([&] { return !session().empty() && fs::exists(session() / "check.txt"); }));
    signalRun(run, SIGTERM);
    signalRun(run, SIGINT);
    const RunResult result = finish(run);
    EXPECT_EQ(result.status, 1);
    const fs::path s = session();
    const std::string work = (s / "work").string();
    // Stopped in the check, neither result exists, so the message lists both steps and the
    // commands for them. Stopped in the export, the check is done and just the export remains.
    const std::string duringCheck = std::string("sensor-record: stopped during the check; not done: ") +
                                    notDoneDuringCheck + "; to finish, in " + work + ": sensor-check > ../check.txt" +
                                    exportToFinish + "\n";
    const std::string duringExport = "sensor-record: stopped during the export; not done: the export; to finish, in " +
                                     work + ": sensor-export ../recording.bdf\n";
    // Which step the second signal meets depends on the speed of the machine, so either message is
    // right.
    EXPECT_TRUE(result.errors == duringCheck || result.errors == duringExport) << result.errors;
    // The folder's name alone: a session stopped in this way gets no summary line.
    EXPECT_EQ(outLines().size(), 1U);
    EXPECT_FALSE(fs::exists(s / "recording.bdf"));
    EXPECT_FALSE(fs::is_symlink(sessions / "current"));
    // Nothing the export began is left beside the session.
    for (const auto& entry : fs::directory_iterator(s)) {
        // Searches for the name anywhere in the entry, so a temporary file with something added
        // before or after it is found as well.
        EXPECT_EQ(entry.path().filename().string().find("recording.bdf"), std::string::npos) << entry.path();
    }
}

TEST_F(Record, StandardOutputThatCannotBeWrittenIsAFailure)
{
    const fs::path input = ws.root / "stream.bin";
    writeFile(input, testStream(600));
    // Every write to /dev/full fails with "No space left on device". recordStream() cannot be
    // used, as it sends standard output to a file of the workspace.
    const RunResult run = runIn(ws, std::string(SENSOR_RECORD_BIN) + " " + shellQuoted(sessions.string()),
                                "<" + shellQuoted(input.string()) + " >/dev/full");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "sensor-record: cannot write standard output: No space left on device\n");
    // The session itself is whole.
    std::vector<fs::path> made;
    // The folder's name could not be printed, so it is looked up in the directory. Names that
    // begin with a dot are not sessions and are passed over.
    for (const auto& entry : fs::directory_iterator(sessions)) {
        if (entry.path().filename().string().front() != '.') {
            made.push_back(entry.path());
        }
    }
    ASSERT_EQ(made.size(), 1U);
    // testStream gives the same bytes for the same arguments, so the input can be made anew for
    // the comparison.
    expectBytes(made[0] / "recording.bin", testStream(600));
    expectRows(made[0], testFrames(600));
}

TEST_F(Record, PageThatCannotListenLeavesTheSessionWithoutIt)
{
#ifndef PIPELINE_HAS_MONITOR
    GTEST_SKIP() << "sensor-monitor is not built: it needs libmicrohttpd and nlohmann-json";
#endif
    // The port is taken by a listener of the test's own.
    const int taken = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the system choose; getsockname below tells the number. Bound and listening, the
    // socket keeps the monitor from taking the same port.
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    const RunResult run = recordStream(testStream(600), "--monitor --port " + std::to_string(port));
    close(taken);
    // The recording matters more than its page: a page that cannot be served is told on standard
    // error but does not make the session fail.
    EXPECT_EQ(run.status, 0);
    const std::vector<std::string> errors = splitLines(run.errors);
    ASSERT_FALSE(errors.empty());
    // rfind with position 0 tests for a beginning only, so the reason that follows the port may be
    // worded in any way.
    EXPECT_EQ(errors.front().rfind("sensor-monitor: cannot listen on 127.0.0.1 port " + std::to_string(port), 0), 0U)
        << run.errors;
    EXPECT_EQ(errors.back(), "sensor-record: the page is not served: sensor-monitor did not start");
    const std::vector<std::string> lines = outLines();
    // No line with an address is printed when there is no page, so the summary is the second line
    // and not the third.
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[1], summaryLine("600 rows, 2 files, 0 marks, 0 gaps"));
    expectBytes(fs::path(lines[0]) / "recording.bin", testStream(600));
}

TEST_F(Record, SecondRecorderIsRefused)
{
    LiveRun first = startRecorder();
    feed(first, testStream(10));
    // The first recorder must be well into its session before the second one starts, or the second
    // could be the one that gets the directory.
    ASSERT_TRUE(eventually([&] { return hasRows(10); }));
    const fs::path recording = session();
    // A separate file, because `out` still belongs to the first recorder and session() reads it.
    const fs::path secondOut = ws.root / "second.txt";
    const RunResult second = runIn(ws, std::string(SENSOR_RECORD_BIN) + " " + shellQuoted(sessions.string()),
                                   "</dev/null >" + shellQuoted(secondOut.string()));
    EXPECT_EQ(second.status, 1);
    EXPECT_EQ(second.errors, "sensor-record: cannot record into " + sessions.string() +
                                 ": another sensor-record is recording there\n");
    EXPECT_EQ(readFile(secondOut), "");
    size_t entries = 0;
    for (const auto& entry : fs::directory_iterator(sessions)) {
        entries += entry.path().filename().string().front() != '.' ? 1 : 0;
    }
    EXPECT_EQ(entries, 2U);  // the first session and its `current`
    // Closes the pipe, which the recorder takes as the end of the stream. It finishes normally,
    // which shows that the refused second one did it no harm.
    endInput(first);
    const RunResult result = finish(first);
    EXPECT_EQ(result.status, 0) << result.errors;
    expectBytes(recording / "recording.bin", testStream(10));
}

TEST_F(Record, StaleCurrentIsReplacedAndTold)
{
    // A recorder killed in mid-session: its folder, its link, no lock.
    LiveRun killed = startRecorder();
    feed(killed, testStream(600));
    ASSERT_TRUE(eventually([&] { return hasRows(600); }));
    // Has to be read now, since the next run writes its own session into the same output file.
    const fs::path left = session();
    // SIGKILL cannot be caught, so the recorder gets no chance to remove its link or to finish the
    // session.
    kill(-killed.pid, SIGKILL);
    finish(killed);
    ASSERT_TRUE(fs::is_symlink(sessions / "current"));
    // The pipeline it ran ends as at the end of its input; then the folder
    // is as a killed recorder leaves it.
    ASSERT_TRUE(eventually([&] { return lineCount(left / "work" / "powerData.csv") == 1; }));

    // A name of its own: this session may start within the same second.
    const RunResult run = recordStream(testStream(20), "--subject next");
    EXPECT_EQ(run.status, 0);
    // The old session is named by its full path with the commands that complete it. It is a notice
    // and no failure, so the new session still returns 0.
    EXPECT_EQ(run.errors, "sensor-record: " + left.string() + " was left unfinished; to finish it, in " +
                              (left / "work").string() + ": sensor-check > ../check.txt" + exportToFinish + "\n");
    EXPECT_FALSE(fs::is_symlink(sessions / "current"));
    // session() means the new recording here, because recordStream() has overwritten the output
    // file; the old one is reached through `left`.
    expectBytes(session() / "recording.bin", testStream(20));
    EXPECT_TRUE(fs::exists(left / "recording.bin"));
}

TEST_F(Record, FailedPipelineKeepsTheStreamAndIsNamed)
{
    // 30000 bytes a file: recording.bin (26000 bytes) fits, RawData1.csv
    // does not, and the pipeline fails there.
    const fs::path input = ws.root / "stream.bin";
    writeFile(input, testStream(1000));
    // prlimit sets the limit and then runs the recorder, and the processes started from there
    // inherit it. A write beyond the limit gives the error "File too large".
    const RunResult run = runIn(
        ws, "/usr/bin/prlimit --fsize=30000 " + std::string(SENSOR_RECORD_BIN) + " " + shellQuoted(sessions.string()),
        "<" + shellQuoted(input.string()) + " >" + shellQuoted(out.string()));
    EXPECT_EQ(run.status, 1);
    // The pipeline's own message comes first; later lines are left open.
    EXPECT_EQ(splitLines(run.errors).front(),
              "sensor-pipeline: cannot write ../RawDataFiles/RawData1.csv: File too large");
    const std::vector<std::string> lines = outLines();
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_NE(lines[1].find("; failed: sensor-pipeline (status 1)"), std::string::npos) << lines[1];
    const fs::path s = lines[0];
    expectBytes(s / "recording.bin", testStream(1000));
    // The check is made in spite of the failed pipeline, so its report covers what was written up
    // to then.
    EXPECT_TRUE(fs::exists(s / "check.txt"));
    EXPECT_FALSE(fs::is_symlink(sessions / "current"));
}

}  // namespace
