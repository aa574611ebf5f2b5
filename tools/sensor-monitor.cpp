// sensor-monitor: a live page of a workspace that a run is writing: the
// eight channels of the last 10 s, the latest result lines and the run's
// state. It reads the workspace and nothing more: it never writes there and
// never holds the run's lock.
//
//   sensor-monitor [--port N] [--listen ADDRESS] [--scale FACTOR --unit UNIT] [WORKDIR [RAW_DATA_DIR]]
#include <httplib.h>

#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "monitorPage.hpp"
#include "physicalScale.hpp"
#include "version.hpp"
#include "workspaceFollow.hpp"

namespace {

constexpr char usage[] =
    "usage: sensor-monitor [--port N] [--listen ADDRESS] [--scale FACTOR --unit UNIT] [WORKDIR [RAW_DATA_DIR]]\n";

constexpr char help[] =
    "Serves a live page of the workspace WORKDIR (default .) with its raw data\n"
    "files in RAW_DATA_DIR (default WORKDIR/../RawDataFiles): the eight channels of\n"
    "the last 10 s, the latest power and average lines, and the run's state. It\n"
    "only reads the workspace; started before a run, it waits for one.\n"
    "\n"
    "  --port N          the port (default 8250)\n"
    "  --listen ADDRESS  the address to listen on (default 127.0.0.1); the page\n"
    "                    has no authentication\n"
    "  --scale FACTOR --unit UNIT\n"
    "                    one count is FACTOR UNITs, as for sensor-export: the\n"
    "                    page shows every value in UNIT (default: counts)\n"
    "  --help            this text\n"
    "  --version         the version\n"
    "\n"
    "See sensor-monitor(1).\n";

// How often the workspace is looked at, and the page told.
constexpr auto lookEvery = std::chrono::milliseconds(50);
constexpr auto tellEvery = std::chrono::milliseconds(100);

struct Arguments {
    std::string workDir = ".";
    std::string rawDataDir;
    std::string address = "127.0.0.1";
    int port = 8250;
    PhysicalScale physical;  // --scale and --unit
};

// 0 when the arguments are good, 1 after --help or --version, 2 after a
// usage error.
int parseArguments(int argc, char** argv, Arguments& args)
{
    int positional = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage, stdout);
            std::fputs(help, stdout);
            return 1;
        }
        if (arg == "--version") {
            std::printf("sensor-monitor %s\n", pipelineVersion);
            return 1;
        }
        if (arg == "--port" && i + 1 < argc) {
            const char* text = argv[++i];
            const char* end = text + std::strlen(text);
            const auto [stop, ec] = std::from_chars(text, end, args.port);
            if (ec != std::errc{} || stop != end || args.port < 1 || args.port > 65535) {
                std::fprintf(stderr, "sensor-monitor: --port needs 1 to 65535, not %s\n", text);
                return 2;
            }
        } else if (arg == "--listen" && i + 1 < argc) {
            args.address = argv[++i];
        } else if ((arg == "--scale" || arg == "--unit") && i + 1 < argc) {
            std::string problem;
            const std::string value = argv[++i];
            if (!(arg == "--scale" ? takeScale(value, args.physical, problem)
                                   : takeUnit(value, args.physical, problem))) {
                std::fprintf(stderr, "sensor-monitor: %s\n", problem.c_str());
                return 2;
            }
        } else if (!arg.empty() && arg[0] != '-' && positional < 2) {
            (positional++ == 0 ? args.workDir : args.rawDataDir) = arg;
        } else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    if (!scaleComplete(args.physical)) {
        std::fputs(usage, stderr);
        return 2;
    }
    // The same scales as the export takes, so that what the page shows an
    // export can write.
    PhysicalRange range;
    std::string refusal;
    if (!scaleWritable(args.physical, range, refusal)) {
        std::fprintf(stderr, "sensor-monitor: %s\n", refusal.c_str());
        return 2;
    }
    if (args.rawDataDir.empty()) {
        args.rawDataDir = args.workDir + "/../RawDataFiles";
    }
    return 0;
}

int64_t monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The state the follower thread keeps and the server reads.
struct Shared {
    std::string unitJson;  // the status's unit and scale fields
    std::mutex lock;
    WorkspaceState workspace;
    std::atomic<bool> stopping{false};
};

std::string number(double value)
{
    if (!std::isfinite(value)) {
        return "null";
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", value);
    return text;
}

std::string jsonString(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        if (static_cast<unsigned char>(c) >= 0x20) {
            out += c;
        }
    }
    return out + "\"";
}

// The eight values of a result line, as numbers or as their text.
std::string valuesJson(const std::string& line, bool asText)
{
    const std::vector<std::string> values = line.empty() ? std::vector<std::string>{} : lineValues(line);
    std::string json = "[";
    for (size_t i = 0; i < values.size(); ++i) {
        json += (i > 0 ? "," : "") + (asText ? jsonString(values[i]) : values[i]);
    }
    return json + "]";
}

// The unit and the scale of the values, as the status carries them: the
// unit shown ("counts" without --unit) and one count in it (null without
// --scale). The values themselves stay counts.
std::string unitJson(const PhysicalScale& physical)
{
    char scale[64] = "null";
    if (physical.scaleGiven) {
        std::snprintf(scale, sizeof scale, "%.17g", physical.scale);
    }
    return ", \"unit\": " + jsonString(physical.unitGiven ? physical.unit : "counts") + ", \"scale\": " + scale;
}

std::string statusJson(const WorkspaceState& s, const std::string& unitFields, int64_t nowMs)
{
    std::string json = "{\"recording\": " + std::string(s.recording ? "true" : "false") + unitFields;
    json +=
        ", \"file\": " + (s.file == 0 ? std::string("null") : jsonString("RawData" + std::to_string(s.file) + ".csv"));
    json += ", \"rows\": " + std::to_string(s.rows) + ", \"files\": " + std::to_string(s.file);
    json += ", \"rows_per_second\": " + number(rowsPerSecond(s));
    json += ", \"last_row_age_ms\": " + (s.rows == 0 ? std::string("null") : std::to_string(nowMs - s.lastRowMs));
    json += ", \"power\": " + valuesJson(s.power.last, false) + ", \"average\": " + valuesJson(s.average.last, false);
    json += ", \"power_text\": " + valuesJson(s.power.last, true) +
            ", \"average_text\": " + valuesJson(s.average.last, true);
    json += ", \"blocks\": " + std::to_string(s.power.lines) + ", \"gaps\": " + std::to_string(s.gaps);
    // The pipeline tells a realignment on its standard error only: the
    // workspace does not hold it.
    json += ", \"realignment\": null";
    json += ", \"power_history\": [";
    bool firstLine = true;
    for (const auto& values : s.power.history) {
        json += firstLine ? "[" : ",[";
        firstLine = false;
        for (size_t c = 0; c < values.size(); ++c) {
            json += (c > 0 ? "," : "") + number(values[c]);
        }
        json += "]";
    }
    return json + "]}";
}

std::string rowsJson(const WorkspaceState& s, long long since)
{
    std::string json = "[";
    bool first = true;
    for (const MonitorRow& r : s.window) {
        if (r.sequence <= since) {
            continue;
        }
        json += first ? "[" : ",[";
        first = false;
        json += std::to_string(r.sequence) + "," + std::to_string(r.stamp);
        for (const int32_t v : r.samples) {
            json += "," + std::to_string(v);
        }
        json += "]";
    }
    return json + "]";
}

void follow(Shared& shared)
{
    while (!shared.stopping.load()) {
        {
            const std::lock_guard<std::mutex> guard(shared.lock);
            followOnce(shared.workspace, monotonicMs());
        }
        std::this_thread::sleep_for(lookEvery);
    }
}

void serveAsset(httplib::Server& server, const char* path, const MonitorAsset& asset)
{
    server.Get(path, [&asset](const httplib::Request& /*request*/, httplib::Response& response) {
        response.set_content(asset.bytes, asset.size, asset.type);
        response.set_header("Cache-Control", "no-store");
    });
}

void routes(httplib::Server& server, Shared& shared)
{
    // Only GET of the fixed paths below: nothing of a request's path
    // reaches the file system.
    server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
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
    server.Get("/api/status", [&shared](const httplib::Request& /*request*/, httplib::Response& response) {
        const std::lock_guard<std::mutex> guard(shared.lock);
        response.set_content(statusJson(shared.workspace, shared.unitJson, monotonicMs()) + "\n", "application/json");
    });
    server.Get("/api/rows", [&shared](const httplib::Request& request, httplib::Response& response) {
        long long since = 0;
        const std::string text = request.get_param_value("since");
        std::from_chars(text.data(), text.data() + text.size(), since);
        const std::lock_guard<std::mutex> guard(shared.lock);
        response.set_content("{\"rows\": " + rowsJson(shared.workspace, since) + "}\n", "application/json");
    });
    // Server-Sent Events: the state and the rows not yet sent, ten times a
    // second, for as long as the page listens.
    server.Get("/events", [&shared](const httplib::Request& /*request*/, httplib::Response& response) {
        auto sent = std::make_shared<long long>(0);
        response.set_header("Cache-Control", "no-store");
        response.set_chunked_content_provider("text/event-stream",
                                              [&shared, sent](size_t /*offset*/, httplib::DataSink& sink) {
                                                  std::string event;
                                                  {
                                                      const std::lock_guard<std::mutex> guard(shared.lock);
                                                      const WorkspaceState& s = shared.workspace;
                                                      if (*sent > s.rows) {
                                                          *sent = 0;  // a new run: everything again
                                                      }
                                                      event = "data: {\"status\": " + statusJson(s, shared.unitJson, monotonicMs()) +
                                                              ", \"rows\": " + rowsJson(s, *sent) + "}\n\n";
                                                      *sent = s.rows;
                                                  }
                                                  if (!sink.write(event.data(), event.size())) {
                                                      return false;
                                                  }
                                                  std::this_thread::sleep_for(tellEvery);
                                                  return !shared.stopping.load();
                                              });
    });
}

}  // namespace

int main(int argc, char** argv)
{
    Arguments args;
    const int parsed = parseArguments(argc, argv, args);
    if (parsed != 0) {
        return parsed == 1 ? 0 : 2;
    }
    Shared shared;
    shared.unitJson = unitJson(args.physical);
    startFollowing(shared.workspace, args.workDir, args.rawDataDir);
    httplib::Server server;
    routes(server, shared);
    if (!server.bind_to_port(args.address, args.port)) {
        std::fprintf(stderr, "sensor-monitor: cannot listen on %s port %d: %s\n", args.address.c_str(), args.port,
                     std::strerror(errno));
        return 1;
    }
    if (args.address != "127.0.0.1" && args.address != "localhost" && args.address != "::1") {
        std::fprintf(stderr,
                     "sensor-monitor: warning: listening on %s: the page has no authentication; anyone who "
                     "reaches that address sees the recording\n",
                     args.address.c_str());
    }
    const bool v6 = args.address.find(':') != std::string::npos;
    std::printf("sensor-monitor: http://%s%s%s:%d/\n", v6 ? "[" : "", args.address.c_str(), v6 ? "]" : "", args.port);
    std::fflush(stdout);
    std::thread follower(follow, std::ref(shared));
    const bool served = server.listen_after_bind();
    shared.stopping = true;
    follower.join();
    return served ? 0 : 1;
}
