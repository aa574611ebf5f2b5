// sensor-monitor: a live page of a workspace that a run is writing: the
// eight channels of the last 20 s with their spectra and the events marked
// on them, the whole run behind them on request, the latest result lines
// and the run's state. It reads the workspace and writes nothing there but
// the marks its own page posts, and only with --marks; it tells whether a
// run holds the workspace by asking, without taking a lock. Its usage and
// options are those of parseArguments below.
#include <malloc.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventFeed.hpp"
#include "failure.hpp"
#include "fileIo.hpp"
#include "listenSocket.hpp"
#include "markPost.hpp"
#include "monitorServer.hpp"
#include "physicalRange.hpp"
#include "printableText.hpp"
#include "recordingDescription.hpp"
#include "requestHost.hpp"
#include "toolArguments.hpp"
#include "workspace.hpp"

namespace {

constexpr char usage[] =
    "usage: sensor-monitor [--port N] [--listen ADDRESS] [--allow-host NAME]... [--scale FACTOR --unit UNIT]\n"
    "                      [--marks] [WORKDIR [RAW_DATA_DIR]]\n"
    "       sensor-monitor [--port N] [--listen ADDRESS] [--allow-host NAME]... [--scale FACTOR --unit UNIT]\n"
    "                      --sessions SESSIONS_DIR\n";

// The help's description, around the raw data directory's name.
constexpr char descriptionStart[] =
    "Serves a live page of the workspace WORKDIR (default .) with its raw data\n"
    "files in RAW_DATA_DIR (default WORKDIR/";
constexpr char descriptionRest[] =
    "): the eight channels of\n"
    "the last 20 s with their spectra, the events of WORKDIR/events.csv on\n"
    "them, the latest power and average lines, and the run's state; the\n"
    "channels are named by the labels of WORKDIR/recording.conf. It only\n"
    "reads the workspace, but for the marks that --marks takes; started\n"
    "before a run, it waits for one.\n";

// How often the workspace is looked at and the pages told.
constexpr auto tickEvery = std::chrono::milliseconds(100);

// glibc's malloc arenas: a few threads need no more than this, and each
// arena more keeps its own idle memory.
constexpr int mallocArenas = 2;

struct Arguments {
    std::string workDir = ".";
    std::string rawDataDir;
    ServedHost served{"127.0.0.1", 8250, {}};
    double scale = 1.0;  // --scale: units per count
    std::string unit;    // --unit; empty for counts
    bool scaleGiven = false;
    bool marks = false;               // --marks
    std::string sessionsDir;          // --sessions; empty for one workspace
    std::vector<std::string> labels;  // recording.conf's; empty for ch1 to ch8
};

Step parseArguments(int argc, char** argv, Arguments& args)
{
    const std::string description = std::string(descriptionStart) + rawDataDirectory + descriptionRest;
    const ToolInterface tool{
        .program = "sensor-monitor",
        .usage = usage,
        .description = description.c_str(),
        .footer = "See sensor-monitor(1).\n",
        .maxOperands = 2,
    };
    uint64_t port = 8250;
    std::vector<std::string> allowed;
    std::optional<std::string> scale;
    std::optional<std::string> unit;
    const ToolOption options[] = {
        optionNumber("port", "N", port, 1, 65535, "needs 1 to 65535", "the port (default 8250)"),
        optionText("listen", "ADDRESS", args.served.address,
                   "the address to listen on (default 127.0.0.1); the page\n"
                   "has no authentication"),
        optionTexts("allow-host", "NAME", allowed,
                    "also answer requests for the host NAME (a tunnel or a\n"
                    "proxy in front of the monitor); repeatable"),
        optionText("scale", "FACTOR", scale,
                   "with --unit: one count is FACTOR UNITs, as for\n"
                   "sensor-export: the page shows every value in UNIT\n"
                   "(default: what the workspace's recording.conf says,\n"
                   "else counts)"),
        optionText("unit", "UNIT", unit, "with --scale: the unit of the values shown"),
        optionText("sessions", "SESSIONS_DIR", args.sessionsDir,
                   "follow the session being recorded in SESSIONS_DIR, the\n"
                   "one that SESSIONS_DIR/current names, and the next one\n"
                   "when it starts; between sessions the last one, stopped"),
        optionFlag("marks", args.marks,
                   "take marks from the page, written to WORKDIR/events.csv\n"
                   "as sensor-mark writes them; only the page this monitor\n"
                   "served may post one"),
    };
    std::vector<std::string> operands;
    if (const Step step = readToolArguments(argc, argv, tool, options, operands); step != Step::done) {
        return step;
    }
    args.served.port = static_cast<int>(port);
    for (const std::string& name : allowed) {
        if (!allowedHostName(name)) {
            return usageError(tool,
                              "--allow-host needs a host name without a port, or an IPv6 address in "
                              "brackets, not '" +
                                  name + "'");
        }
        args.served.allowed.push_back(name);
    }
    if (scale) {
        if (!parseScale(*scale, args.scale)) {
            return usageError(tool, "--scale needs a positive number, not " + *scale);
        }
        args.scaleGiven = true;
    }
    if (unit) {
        if (!unitAccepted(*unit)) {
            return usageError(tool, std::string("--unit needs ") + unitRule + ", not " + *unit);
        }
        args.unit = *unit;
    }
    if (args.scaleGiven == args.unit.empty()) {
        return usageError(tool, "--scale and --unit go together");
    }
    if (!args.sessionsDir.empty() && (!operands.empty() || args.marks)) {
        return usageError(tool, "--sessions follows the sessions' workspaces: no WORKDIR, and no --marks");
    }
    if (!operands.empty()) {
        args.workDir = operands[0];
    }
    args.rawDataDir = operands.size() > 1 ? operands[1] : args.workDir + "/" + rawDataDirectory;
    return Step::done;
}

// Takes the labels of the workspace's recording.conf, and its scale and
// unit where no option gave them, then checks those as the export does, so
// that what the page shows an export can write. Returns done; usage after telling a bad
// line or a range the export refuses; failed when recording.conf cannot be
// read.
Step takeDescription(Arguments& args)
{
    RecordingDescription description;
    if (const Step step = readRecordingDescription(recordingDescriptionPath(args.workDir), description);
        step != Step::done) {
        return step;
    }
    if (description.scaled && !args.scaleGiven) {
        args.scale = description.scale;
        args.unit = description.unit;
        args.scaleGiven = true;
    }
    args.labels = description.labels;
    PhysicalRange range;
    if (const Refusal why = args.scaleGiven ? choosePhysicalRange(args.scale, args.unit, range) : Refusal{}) {
        reportRefusal(*why);
        return Step::usage;
    }
    return Step::done;
}

// Looks at the workspace every tickEvery and tells the server after each
// look, until the feed stops.
void tick(EventFeed& feed, int tickFd)
{
    auto next = std::chrono::steady_clock::now();
    for (;;) {
        {
            const std::lock_guard<std::mutex> guard(feed.lock);
            if (feed.stopping) {
                return;
            }
        }
        feedTick(feed, monotonicMs());
        const uint64_t one = 1;
        if (write(tickFd, &one, sizeof one) < 0) {
            // The counter is full only when the server has stopped reading it.
        }
        next += tickEvery;
        std::this_thread::sleep_until(next);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Before any thread: one arena per thread would keep each thread's idle memory.
    mallopt(M_ARENA_MAX, mallocArenas);
    Arguments args;
    Step parsed = parseArguments(argc, argv, args);
    if (parsed == Step::done && args.sessionsDir.empty()) {
        parsed = takeDescription(args);
    }
    if (parsed != Step::done) {
        return exitStatus(parsed);
    }
    ServerSetup setup;
    setup.served = args.served;
    setup.marks = {args.marks, args.served, {}, args.workDir};
    if (args.marks && !newMarkToken(setup.marks.token)) {
        reportRefusal("cannot take marks: no random token: " + errorString(errno));
        return 1;
    }
    // The stop signals are read by the server's loop, and go to no thread.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    setup.stopFd = signalfd(-1, &signals, SFD_CLOEXEC);
    setup.tickFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (setup.stopFd < 0 || setup.tickFd < 0) {
        reportRefusal(errorString(errno));
        return 1;
    }

    const std::string& address = args.served.address;
    setup.listenFd = listenOn(address, args.served.port);
    if (setup.listenFd < 0) {
        return 1;
    }
    if (address != "127.0.0.1" && address != "localhost" && address != "::1") {
        reportWarning("listening on " + address +
                      ": the page has no authentication; anyone who reaches that address sees the recording");
    }

    EventFeed feed;
    if (args.sessionsDir.empty()) {
        startFollowing(feed.following, args.workDir, args.rawDataDir);
    } else {
        startFollowingSessions(feed.following, args.sessionsDir);
    }
    if (args.scaleGiven) {
        feed.following.unit = args.unit;
        feed.following.scale = args.scale;
        feed.following.unitGiven = true;
    }
    feed.following.labels = args.labels;
    feed.following.marksTaken = args.marks;
    feed.workspace = feed.following;

    const bool v6 = address.find(':') != std::string::npos;
    std::printf("sensor-monitor: http://%s%s%s:%d/\n", v6 ? "[" : "", terminalText(address).c_str(), v6 ? "]" : "",
                args.served.port);
    std::fflush(stdout);
    std::thread ticker(tick, std::ref(feed), setup.tickFd);
    const bool served = serveMonitor(setup, feed);
    stopFeed(feed);
    ticker.join();
    return served ? 0 : 1;
}
