// sensor-monitor: a live page of a workspace that a run is writing: the
// eight channels of the last 20 s with their spectra and the events marked
// on them, the latest result lines and the run's state. It reads the workspace and nothing more: it
// never writes there, and it tells whether a run holds the workspace by
// asking, without taking a lock. Its usage and options are those of
// parseArguments below.
#include <httplib.h>
#include <netdb.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "eventFeed.hpp"
#include "monitorJson.hpp"
#include "monitorPage.hpp"
#include "physicalRange.hpp"
#include "recordingDescription.hpp"
#include "requestHost.hpp"
#include "toolArguments.hpp"
#include "workspace.hpp"

namespace {

constexpr char usage[] =
    "usage: sensor-monitor [--port N] [--listen ADDRESS] [--allow-host NAME]... [--scale FACTOR --unit UNIT]\n"
    "                      [WORKDIR [RAW_DATA_DIR]]\n";

// The help's description, around the raw data directory's name.
constexpr char descriptionStart[] =
    "Serves a live page of the workspace WORKDIR (default .) with its raw data\n"
    "files in RAW_DATA_DIR (default WORKDIR/";
constexpr char descriptionRest[] =
    "): the eight channels of\n"
    "the last 20 s with their spectra, the events of WORKDIR/events.csv on\n"
    "them, the latest power and average lines, and the run's state; the\n"
    "channels are named by the labels of WORKDIR/recording.conf. It only\n"
    "reads the workspace; started before a run, it waits for one.\n";

// How often the workspace is looked at and the pages told.
constexpr auto tickEvery = std::chrono::milliseconds(100);

// The event streams served at once; one more is refused with 503. Each holds
// a thread of the pool; the spare threads answer everything else.
constexpr int streamLimit = 128;
constexpr int spareThreads = 32;

// A connection silent this long (a request half sent, a page that stopped
// reading, a kept-alive connection unused) is closed.
constexpr time_t silentSeconds = 3;

struct Arguments {
    std::string workDir = ".";
    std::string rawDataDir;
    ServedHost served{"127.0.0.1", 8250, {}};
    double scale = 1.0;  // --scale: units per count
    std::string unit;    // --unit; empty for counts
    bool scaleGiven = false;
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
    };
    std::vector<std::string> operands;
    if (const Step step = readToolArguments(argc, argv, tool, options, operands); step != Step::done) {
        return step;
    }
    args.served.port = static_cast<int>(port);
    for (const std::string& name : allowed) {
        if (name.empty()) {
            return usageError(tool, "--allow-host needs a name");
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
            return usageError(tool, "--unit needs 1 to 8 printable ASCII characters, not " + *unit);
        }
        args.unit = *unit;
    }
    if (args.scaleGiven == args.unit.empty()) {
        return usageError(tool, "--scale and --unit go together");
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
    std::string problem;
    const int status = readRecordingDescription(recordingDescriptionPath(args.workDir), description, problem);
    if (status != 0) {
        std::fprintf(stderr, "sensor-monitor: %s\n", problem.c_str());
        return status == 2 ? Step::usage : Step::failed;
    }
    if (description.scaled && !args.scaleGiven) {
        args.scale = description.scale;
        args.unit = description.unit;
        args.scaleGiven = true;
    }
    args.labels = description.labels;
    PhysicalRange range;
    if (args.scaleGiven && !choosePhysicalRange(args.scale, args.unit, range, problem)) {
        std::fprintf(stderr, "sensor-monitor: %s\n", problem.c_str());
        return Step::usage;
    }
    return Step::done;
}

int64_t monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void tick(EventFeed& feed)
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
        next += tickEvery;
        std::this_thread::sleep_until(next);
    }
}

// Waits for SIGINT, SIGTERM or SIGHUP (blocked in every thread), then stops
// the feed and the server; returns once `done` is set without a signal.
void awaitStopSignal(httplib::Server& server, EventFeed& feed, const std::atomic<bool>& done)
{
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    const timespec wait{0, 200'000'000};  // 200 ms
    while (!done.load()) {
        if (sigtimedwait(&signals, nullptr, &wait) > 0) {
            stopFeed(feed);
            server.stop();
            return;
        }
    }
}

void serveAsset(httplib::Server& server, const char* path, const MonitorAsset& asset)
{
    server.Get(path, [&asset](const httplib::Request& /*request*/, httplib::Response& response) {
        response.set_content(asset.bytes, asset.size, asset.type);
        response.set_header("Cache-Control", "no-store");
    });
}

void json(httplib::Response& response, const nlohmann::json& document)
{
    response.set_content(jsonLine(document) + "\n", "application/json");
    response.set_header("Cache-Control", "no-store");
}

void routes(httplib::Server& server, EventFeed& feed, const ServedHost& served)
{
    // Only GET of the fixed paths below, for this machine's names: nothing
    // of a request's path reaches the file system, and a page elsewhere
    // that names its own host gets nothing.
    server.set_pre_routing_handler([&served](const httplib::Request& request, httplib::Response& response) {
        if (!hostAdmitted(request.get_header_value("Host"), served)) {
            response.status = 403;
            response.set_content(
                "refused: the Host header names neither this machine nor a name given with "
                "--allow-host\n",
                "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (request.method != "GET") {
            response.status = 405;
            response.set_content("only GET\n", "text/plain");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    serveAsset(server, "/", monitorAssets[0]);
    for (size_t i = 0; i < monitorAssetCount; ++i) {
        serveAsset(server, monitorAssets[i].path, monitorAssets[i]);
    }
    server.Get("/api/status", [&feed](const httplib::Request& /*request*/, httplib::Response& response) {
        const std::lock_guard<std::mutex> guard(feed.lock);
        json(response, fullStatusDocument(feed.workspace, monotonicMs()));
    });
    server.Get("/api/rows", [&feed](const httplib::Request& request, httplib::Response& response) {
        long long since = 0;
        const std::string text = request.get_param_value("since");
        std::from_chars(text.data(), text.data() + text.size(), since);
        const std::lock_guard<std::mutex> guard(feed.lock);
        json(response, rowsDocument(feed.workspace, since));
    });
    // Server-Sent Events: a full event, then each tick's changes, for as
    // long as the page listens.
    server.Get("/events", [&feed](const httplib::Request& /*request*/, httplib::Response& response) {
        if (!openStream(feed, streamLimit)) {
            response.status = 503;
            response.set_content("busy: " + std::to_string(streamLimit) +
                                     " pages are already open, the most served at once; close one and load the "
                                     "page again\n",
                                 "text/plain");
            return;
        }
        auto next = std::make_shared<long long>(0);
        response.set_header("Cache-Control", "no-store");
        response.set_chunked_content_provider(
            "text/event-stream",
            [&feed, next](size_t /*offset*/, httplib::DataSink& sink) {
                std::string event;
                switch (nextEvent(feed, *next, 1000, monotonicMs(), event)) {
                    case StreamStep::event:
                        return sink.write(event.data(), event.size());
                    case StreamStep::quiet:
                        return sink.write(":\n\n", 3);
                    case StreamStep::stopped:
                        break;
                }
                sink.done();
                return true;
            },
            [&feed](bool /*success*/) { closeStream(feed); });
    });
}

// Listening sockets of this port's own: SO_REUSEADDR (a port left in
// TIME_WAIT can be taken again) but no SO_REUSEPORT, so that a second
// monitor on a port in use fails rather than sharing it.
void ownSocket(socket_t sock)
{
    const int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Why listening on `address` port `port` fails, asked again of the system,
// since cpp-httplib keeps no reason: the resolver's when the address names
// nothing, else the bind's or the listen's own for the first address found.
std::string listenFailure(const std::string& address, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) {
        return resolved == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(resolved);
    }
    std::string reason;
    for (const addrinfo* a = found; a != nullptr && reason.empty(); a = a->ai_next) {
        const int sock = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (sock < 0) {
            reason = std::strerror(errno);
            continue;
        }
        ownSocket(sock);
        if (bind(sock, a->ai_addr, a->ai_addrlen) != 0 || listen(sock, 1) != 0) {
            reason = std::strerror(errno);
        }
        close(sock);
    }
    freeaddrinfo(found);
    return reason.empty() ? "the listening socket could not be set up" : reason;
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    Step parsed = parseArguments(argc, argv, args);
    if (parsed == Step::done) {
        parsed = takeDescription(args);
    }
    if (parsed != Step::done) {
        return exitStatus(parsed);
    }
    // The stop signals go to the thread that waits for them, and none other.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    EventFeed feed;
    startFollowing(feed.following, args.workDir, args.rawDataDir);
    if (args.scaleGiven) {
        feed.following.unit = args.unit;
        feed.following.scale = args.scale;
    }
    feed.following.labels = args.labels;
    feed.workspace = feed.following;
    httplib::Server server;
    server.new_task_queue = [] { return new httplib::ThreadPool(streamLimit + spareThreads); };
    server.set_socket_options(ownSocket);
    server.set_read_timeout(silentSeconds, 0);
    server.set_write_timeout(silentSeconds, 0);
    server.set_keep_alive_timeout(silentSeconds);
    routes(server, feed, args.served);
    const std::string& address = args.served.address;
    if (!server.bind_to_port(address, args.served.port)) {
        std::fprintf(stderr, "sensor-monitor: cannot listen on %s port %d: %s\n", address.c_str(), args.served.port,
                     listenFailure(address, args.served.port).c_str());
        return 1;
    }
    if (address != "127.0.0.1" && address != "localhost" && address != "::1") {
        std::fprintf(stderr,
                     "sensor-monitor: warning: listening on %s: the page has no authentication; anyone who "
                     "reaches that address sees the recording\n",
                     address.c_str());
    }
    const bool v6 = address.find(':') != std::string::npos;
    std::printf("sensor-monitor: http://%s%s%s:%d/\n", v6 ? "[" : "", address.c_str(), v6 ? "]" : "", args.served.port);
    std::fflush(stdout);
    std::atomic<bool> done{false};
    std::thread ticker(tick, std::ref(feed));
    std::thread stopper(awaitStopSignal, std::ref(server), std::ref(feed), std::cref(done));
    const bool served = server.listen_after_bind();
    done = true;
    stopFeed(feed);
    stopper.join();
    ticker.join();
    return served ? 0 : 1;
}
