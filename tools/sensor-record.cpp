// sensor-record: a session in one command. Makes the session's folder in
// SESSIONS_DIR, keeps every byte of the stream on standard input in its
// recording.bin while sensor-pipeline records it in the session's work/,
// then checks the session and exports it to recording.bdf, and tells the
// end in one line.
//
//   sensor-record [--subject CODE] [--conf FILE] [--monitor] [--port N] SESSIONS_DIR
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "childProcess.hpp"
#include "failure.hpp"
#include "fileIo.hpp"
#include "headerText.hpp"
#include "recordingDescription.hpp"
#include "sessionDescription.hpp"
#include "sessionFolder.hpp"
#include "sessionSummary.hpp"
#include "stopSignals.hpp"
#include "streamCopy.hpp"
#include "terminalInput.hpp"
#include "toolArguments.hpp"

namespace {

constexpr ToolInterface tool{
    .program = "sensor-record",
    .usage = "usage: sensor-record [--subject CODE] [--conf FILE] [--monitor] [--port N] SESSIONS_DIR\n",
    .description =
        "Records one session from the stream on standard input (a board's serial\n"
        "port): makes SESSIONS_DIR/YYYY-MM-DD_HHMMSS[_CODE] (local time) with work/\n"
        "and RawDataFiles/, keeps every byte read in its recording.bin and feeds\n"
        "them to sensor-pipeline run in its work/. SESSIONS_DIR/current points at\n"
        "the session while it records. At the end of input, or on SIGINT, SIGTERM\n"
        "or SIGHUP, the pipeline ends as at the end of its input; then the session\n"
        "is checked with sensor-check (its report in check.txt) and exported to\n"
        "recording.bdf with sensor-export, and one line tells the rows, files,\n"
        "marks, gaps, the BDF and the findings. A second signal then ends it at\n"
        "once and says what is left to do. The first line of standard output is\n"
        "the session's folder. The status is 0 when the pipeline, the check and\n"
        "the export succeeded, 1 otherwise (the line names the step), 2 for a\n"
        "usage error or a bad description.\n",
    .footer = "See sensor-record(1).\n",
    .maxOperands = 1,
};

constexpr char terminalHint[] =
    "sensor-record: standard input is the terminal; it records the 26-byte sensor frames of standard input.\n"
    "Redirect a board's serial port into it, for example:\n"
    "    stty -F /dev/ttyUSB0 115200 && sensor-record sessions < /dev/ttyUSB0\n"
    "see sensor-record(1)\n";

// A description larger than this is no description.
constexpr size_t maxDescriptionBytes = 1 << 20;

// How long the monitor may take to listen before the session goes on
// without its page.
constexpr int monitorStartMs = 10'000;

#ifdef PIPELINE_HAS_EDFLIB
constexpr bool exportBuilt = true;
#else
constexpr bool exportBuilt = false;
#endif
#ifdef PIPELINE_HAS_MONITOR
constexpr bool monitorBuilt = true;
#else
constexpr bool monitorBuilt = false;
#endif

struct Arguments {
    std::string sessionsDir;
    std::optional<std::string> subject;
    std::string conf;  // the description's path; "" for none
    bool monitor = false;
    std::optional<uint64_t> port;
};

Step parseArguments(int argc, char** argv, Arguments& args)
{
    const ToolOption options[] = {
        optionText("subject", "CODE", args.subject,
                   "the subject (1 to 40 printable ASCII characters), in the\n"
                   "folder's name and in place of the description's"),
        optionText("conf", "FILE", args.conf,
                   "the description to copy into work/recording.conf\n"
                   "(default: SESSIONS_DIR/recording.conf when there is one)"),
        optionFlag("monitor", args.monitor,
                   "serve the session's live page with sensor-monitor on\n"
                   "127.0.0.1 for as long as it records"),
        optionNumber("port", "N", args.port, 1, 65535, "needs 1 to 65535", "the page's port (default 8250)"),
    };
    std::vector<std::string> operands;
    if (const Step step = readToolArguments(argc, argv, tool, options, operands); step != Step::done) {
        return step;
    }
    if (args.monitor && !monitorBuilt) {
        return usageError(tool, "--monitor: sensor-monitor is not built (it needs libmicrohttpd and nlohmann-json)");
    }
    if (args.port && !args.monitor) {
        return usageError(tool, "--port goes with --monitor");
    }
    // The subject is read back from recording.conf, whose reader trims
    // blanks; a subject with them would not be the subject kept.
    if (args.subject &&
        (!printableAscii(*args.subject, 40) || args.subject->front() == ' ' || args.subject->back() == ' ')) {
        return usageError(tool, "--subject needs 1 to 40 printable ASCII characters, not '" + *args.subject + "'");
    }
    if (operands.empty()) {
        return usageError(tool, "SESSIONS_DIR is needed");
    }
    args.sessionsDir = operands[0];
    while (args.sessionsDir.size() > 1 && args.sessionsDir.back() == '/') {
        args.sessionsDir.pop_back();
    }
    if (args.conf.empty()) {
        const std::string beside = recordingDescriptionPath(args.sessionsDir);
        struct stat st {};
        if (statPath(beside.c_str(), st) == 0) {
            args.conf = beside;
        }
    }
    return Step::done;
}

// The session's description: the given one read whole and proved as every
// tool reads it, with --subject in place of its subject. Returns done;
// failed after telling that it cannot be read, usage after telling a bad
// line.
Step readDescription(const Arguments& args, std::string& text, std::string& subject)
{
    RecordingDescription description;
    if (!args.conf.empty()) {
        const int err = readWholeFile(args.conf.c_str(), maxDescriptionBytes, text);
        if (err != 0) {
            reportFailure("read", args.conf.c_str(), err);
            return Step::failed;
        }
        if (const Step step = readRecordingDescription(args.conf, description); step != Step::done) {
            return step;
        }
    }
    subject = args.subject.value_or(description.subject);
    text = withSubject(text, args.subject.value_or(""));
    return Step::done;
}

// The programs of the session, beside this one.
struct Programs {
    std::string pipeline;
    std::string check;
    std::string exporter;
    std::string monitor;
};

bool findPrograms(const Arguments& args, Programs& programs)
{
    programs.pipeline = siblingProgram("sensor-pipeline");
    programs.check = siblingProgram("sensor-check");
    programs.exporter = exportBuilt ? siblingProgram("sensor-export") : "";
    programs.monitor = args.monitor ? siblingProgram("sensor-monitor") : "";
    for (const std::string* p : {&programs.pipeline, &programs.check, &programs.exporter, &programs.monitor}) {
        if (p == &programs.pipeline && p->empty()) {
            reportRefusal("cannot find the programs beside it: /proc/self/exe cannot be read");
            return false;
        }
        if (!p->empty() && access(p->c_str(), X_OK) != 0) {
            reportFailure("run", p->c_str(), errno);
            return false;
        }
    }
    return true;
}

// The session being recorded.
struct Session {
    std::string sessionsDir;
    std::string name;  // its folder's name
    std::string dir;   // SESSIONS_DIR/name
    std::string work;  // dir/work
};

// "to finish it, in DIR/work: sensor-check > ../check.txt; sensor-export
// ../recording.bdf": what is left of a session to do by hand.
std::string finishHint(const Session& session, bool check, bool exporting)
{
    std::string hint = "in " + session.work + ": ";
    if (check) {
        hint += "sensor-check > ../check.txt";
    }
    if (exporting) {
        hint += std::string(check ? "; " : "") + "sensor-export ../recording.bdf";
    }
    return hint;
}

// Makes the folder of the session, its work/recording.conf and its
// recording.bin (opened into `kept`); told on standard error when one fails.
bool makeSession(const Arguments& args, const std::string& description, const Session& session, int& kept)
{
    for (const std::string& dir : {session.dir, session.work, session.dir + "/RawDataFiles"}) {
        if (const int err = makeDirectory(dir.c_str()); err != 0) {
            reportFailure("make", dir.c_str(), err);
            return false;
        }
    }
    if (!args.conf.empty() || args.subject) {
        const std::string path = session.work + "/recording.conf";
        int fd = -1;
        int err = openRegularFileForAppend(path.c_str(), fd);
        if (err == 0) {
            err = writeAll(fd, description.data(), description.size());
            const int closeErr = closeFile(fd);
            err = err != 0 ? err : closeErr;
        }
        if (err != 0) {
            reportFailure("write", path.c_str(), err);
            return false;
        }
    }
    const std::string bin = session.dir + "/recording.bin";
    const int err = openRegularFileForAppend(bin.c_str(), kept);
    if (err != 0) {
        reportFailure("create", bin.c_str(), err);
        return false;
    }
    return true;
}

// Starts the monitor on the session and waits until it listens; its line
// ("sensor-monitor: http://...") gives the page's address. False, told,
// when it does not come up: the session goes on without its page.
bool startMonitor(const Arguments& args, const Programs& programs, const Session& session, pid_t& pid,
                  std::string& address)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        reportNote("start", programs.monitor.c_str(), errno);
        return false;
    }
    const ChildProgram child{
        {programs.monitor, "--marks", "--port", std::to_string(args.port.value_or(8250)), "--", "."},
        session.work,
        -1,
        ends[1]};
    const int err = startChild(child, pid);
    closeFile(ends[1]);
    if (err != 0) {
        closeFile(ends[0]);
        reportNote("start", programs.monitor.c_str(), err);
        return false;
    }
    std::string line;
    char byte = 0;
    pollfd watched[2] = {{ends[0], POLLIN, 0}, {stopSignalDescriptor(), POLLIN, 0}};
    const time_t giveUp = std::time(nullptr) + monitorStartMs / 1000;
    while (line.empty() || line.back() != '\n') {
        int ready = 0;
        waitForFiles(watched, 2, 100, ready);
        if (watched[1].revents != 0 || stopRequested() || std::time(nullptr) > giveUp) {
            break;
        }
        size_t got = 0;
        if (ready > 0 && (readSome(ends[0], &byte, 1, got) != 0 || got == 0)) {
            break;
        }
        line.append(&byte, got);
    }
    closeFile(ends[0]);
    constexpr std::string_view told = "sensor-monitor: ";
    if (line.empty() || line.back() != '\n') {
        kill(pid, SIGTERM);
        reportRefusal("the page is not served: sensor-monitor did not start");
        return false;
    }
    line.pop_back();
    address = line.substr(0, told.size()) == told ? line.substr(told.size()) : line;
    return true;
}

// The stop signals that arrived, counted from the first.
int stopsSoFar = 0;

// Ends the recorder after a second stop signal: what was left undone and
// how to finish it, then status 1.
[[noreturn]] void endAtOnce(const Session& session, const char* during, bool check, bool exporting)
{
    removeCurrent(session.sessionsDir, session.name);
    const char* undone = check && exporting ? "the check and the export" : check ? "the check" : "the export";
    reportRefusal(std::string("stopped during ") + during + "; not done: " + undone + "; to finish, " +
                  finishHint(session, check, exporting));
    std::fflush(stdout);
    _exit(1);
}

// Runs the check in the session, its report into check.txt, and reads its
// counts into `outcome`.
void runCheck(const Programs& programs, const Session& session, SessionOutcome& outcome)
{
    const std::string reportPath = session.dir + "/check.txt";
    int report = -1;
    int err = openRegularFileForAppend(reportPath.c_str(), report);
    if (err != 0) {
        reportNote("create", reportPath.c_str(), err);
        outcome.failedSteps.emplace_back("sensor-check");
        return;
    }
    pid_t pid = -1;
    err = startChild({{programs.check}, session.work, -1, report}, pid);
    closeFile(report);
    if (err != 0) {
        reportNote("run", programs.check.c_str(), err);
        outcome.failedSteps.emplace_back("sensor-check");
        return;
    }
    ChildEnd end;
    if (!waitForChild(pid, end, stopsSoFar, 2)) {
        endAtOnce(session, "the check", true, exportBuilt);
    }
    std::string text;
    outcome.checked =
        readWholeFile(reportPath.c_str(), maxDescriptionBytes * 64, text) == 0 && readCheckCounts(text, outcome.counts);
    if (!end.exited || end.status != 0) {
        outcome.failedSteps.push_back(end.exited && end.status == 1 && outcome.checked
                                          ? "sensor-check"
                                          : "sensor-check (" + childEndText(end) + ")");
    }
}

void runExport(const Programs& programs, const Session& session, SessionOutcome& outcome)
{
    if (!exportBuilt) {
        outcome.bdf = BdfOutcome::notBuilt;
        return;
    }
    pid_t pid = -1;
    const int err = startChild({{programs.exporter, "--", "../recording.bdf"}, session.work, -1, -1}, pid);
    if (err != 0) {
        reportNote("run", programs.exporter.c_str(), err);
        outcome.failedSteps.emplace_back("sensor-export");
        return;
    }
    ChildEnd end;
    if (!waitForChild(pid, end, stopsSoFar, 2)) {
        endAtOnce(session, "the export", false, true);
    }
    if (end.exited && end.status == 0) {
        outcome.bdf = BdfOutcome::written;
    } else {
        outcome.failedSteps.push_back("sensor-export (" + childEndText(end) + ")");
    }
}

// Tells a stale `current`: the session a killed recorder left unfinished.
void tellUnfinished(const std::string& sessionsDir, const std::string& left)
{
    Session stale;
    stale.dir = sessionsDir + "/" + left;
    stale.work = stale.dir + "/work";
    reportRefusal(stale.dir + " was left unfinished; to finish it, " + finishHint(stale, true, exportBuilt));
}

int record(const Arguments& args)
{
    std::string description;
    std::string subject;
    if (const Step step = readDescription(args, description, subject); step != Step::done) {
        return exitStatus(step);
    }
    if (inputIsControllingTerminal()) {
        std::fputs(terminalHint, stderr);
        return 2;
    }
    Programs programs;
    if (!findPrograms(args, programs)) {
        return 1;
    }
    const int lockErr = lockSessionsDirectory(args.sessionsDir);
    if (lockErr == EWOULDBLOCK) {
        reportFailureReason("record into", args.sessionsDir.c_str(), "another sensor-record is recording there");
        return 1;
    }
    if (lockErr != 0) {
        reportFailure("lock", args.sessionsDir.c_str(), lockErr);
        return 1;
    }
    if (const int err = installStopSignals(); err != 0) {
        reportFailure("catch", "the stop signals", err);
        return 1;
    }
    // The lock is ours: a `current` left now belongs to a recorder that died.
    if (const std::string left = currentSession(args.sessionsDir); !left.empty()) {
        tellUnfinished(args.sessionsDir, left);
    }
    Session session;
    session.sessionsDir = args.sessionsDir;
    const time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    session.name = sessionFolderName(local, subject);
    session.dir = args.sessionsDir + "/" + session.name;
    session.work = session.dir + "/work";
    StreamCopy copy;
    if (!makeSession(args, description, session, copy.kept)) {
        return 1;
    }
    if (const int err = pointCurrentAt(args.sessionsDir, session.name); err != 0) {
        reportFailure("point", (args.sessionsDir + "/" + currentLinkName + " at " + session.name).c_str(), err);
        return 1;
    }
    std::printf("%s\n", session.dir.c_str());
    std::fflush(stdout);

    SessionOutcome outcome;
    int feed[2];
    pid_t pipeline = -1;
    int err = pipe2(feed, O_CLOEXEC);
    if (err == 0) {
        err = startChild({{programs.pipeline}, session.work, feed[0], -1}, pipeline);
        closeFile(feed[0]);
    } else {
        err = errno;
    }
    if (err != 0) {
        reportFailure("run", programs.pipeline.c_str(), err);
        removeCurrent(args.sessionsDir, session.name);
        return 1;
    }
    copy.pipeline = feed[1];
    pid_t monitor = -1;
    std::string address;
    if (args.monitor && startMonitor(args, programs, session, monitor, address)) {
        std::printf("page: %s\n", address.c_str());
        std::fflush(stdout);
    }

    if (const int rawErr = makeInputRaw(); rawErr != 0) {
        reportFailure("put", "standard input in raw mode", rawErr);
        outcome.failedSteps.emplace_back("reading standard input");
    } else {
        const CopyEnd copied = copyStream(copy);
        if (copied == CopyEnd::failed) {
            reportFailure("read", "standard input", copy.readError);
            outcome.failedSteps.emplace_back("reading standard input");
        }
    }
    // The pipeline ends as at the end of its input.
    if (copy.pipeline >= 0) {
        closeFile(copy.pipeline);
    }
    if (const int restoreErr = restoreInputSettings(); restoreErr != 0) {
        if (terminalIsGone(restoreErr)) {
            reportNote("restore", "the settings of standard input", restoreErr);
        } else {
            reportFailure("restore", "the settings of standard input", restoreErr);
            outcome.failedSteps.emplace_back("restoring standard input");
        }
    }
    if (copy.keepError != 0) {
        reportFailure("write", (session.dir + "/recording.bin").c_str(), copy.keepError);
        outcome.failedSteps.emplace_back("keeping recording.bin");
    }
    closeFile(copy.kept);

    // Counted once they are blocked: a signal before that has set the flag,
    // one after it waits to be counted.
    if (const int blockErr = takeStopSignalsAsEvents(); blockErr != 0) {
        reportNote("wait for", "the stop signals", blockErr);
    }
    stopsSoFar = stopRequested() ? 1 : 0;
    ChildEnd end;
    if (!waitForChild(pipeline, end, stopsSoFar, 2)) {
        endAtOnce(session, "the pipeline's last files", true, exportBuilt);
    }
    if (!end.exited || end.status != 0) {
        outcome.failedSteps.insert(outcome.failedSteps.begin(), "sensor-pipeline (" + childEndText(end) + ")");
    }
    if (monitor > 0) {
        kill(monitor, SIGTERM);
        ChildEnd monitorEnd;
        if (!waitForChild(monitor, monitorEnd, stopsSoFar, 2)) {
            endAtOnce(session, "the end of the page", true, exportBuilt);
        }
    }
    runCheck(programs, session, outcome);
    runExport(programs, session, outcome);
    removeCurrent(args.sessionsDir, session.name);
    std::fputs(summaryLine(outcome).c_str(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        reportFailure("write", "standard output", errnoOr(EIO));
        return 1;
    }
    return outcome.failedSteps.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    const Step step = parseArguments(argc, argv, args);
    if (step != Step::done) {
        return exitStatus(step);
    }
    // A reader of standard output or error that goes away, or a file-size
    // limit, must not end a session silently: the writes report them.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    return record(args);
}
