#include "monitorServer.hpp"

#include <microhttpd.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "failure.hpp"
#include "fileIo.hpp"
#include "historyRead.hpp"
#include "monitorJson.hpp"
#include "monitorPage.hpp"
#include "plainDecimal.hpp"
#include "wallClock.hpp"

namespace {

// The loop wakes at least this often to close late requests and to give
// quiet streams their comment.
constexpr int sweepEveryMs = 100;

// At a stop, the streams get this long to end cleanly before every
// connection is closed.
constexpr int64_t drainMs = 200;

// The bytes handed to a stream's connection at a time, and the memory each
// connection may hold for its request and its answer.
constexpr size_t streamBlock = size_t{16} * 1024;
constexpr size_t connectionMemory = size_t{48} * 1024;

// A stream's text is kept between events only up to this size: the first,
// full event is large and sent once.
constexpr size_t keptStreamText = size_t{64} * 1024;

struct Server;

// What the server knows of one connection.
struct ConnectionRecord {
    int fd = -1;
    int64_t deadlineMs = 0;  // the time by which a whole request must have come; 0 while one is answered
};

// One event stream: what it sends next, and where it is in the feed.
struct StreamState {
    Server* server = nullptr;
    MHD_Connection* connection = nullptr;
    long long next = 0;  // the tick it waits for (nextEvent's)
    std::string text;    // the text being sent
    size_t sent = 0;
    int64_t lastWriteMs = 0;
    bool suspended = false;
};

// One request: a POST's body as it comes.
struct RequestState {
    bool post = false;  // a POST of a mark, whose body is kept
    std::string body;
    bool bodyTooLong = false;
};

struct Server {
    const ServerSetup* setup = nullptr;
    EventFeed* feed = nullptr;
    MHD_Daemon* daemon = nullptr;
    std::unordered_map<MHD_Connection*, ConnectionRecord> connections;
    std::unordered_set<StreamState*> streams;
};

ConnectionRecord* recordOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info == nullptr ? nullptr : static_cast<ConnectionRecord*>(info->socket_context);
}

void notifyConnection(void* cls, MHD_Connection* connection, void** socketContext, MHD_ConnectionNotificationCode code)
{
    Server& server = *static_cast<Server*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
        server.connections.erase(connection);
        *socketContext = nullptr;
        return;
    }
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    ConnectionRecord& record = server.connections[connection];
    record.fd = info == nullptr ? -1 : info->connect_fd;
    record.deadlineMs = monotonicMs() + requestMs;
    // Without it, a small answer on a kept-alive connection waits for the
    // client's delayed acknowledgement of the last one.
    const int yes = 1;
    setsockopt(record.fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    *socketContext = &record;
}

void requestCompleted(void* /*cls*/, MHD_Connection* connection, void** requestContext,
                      MHD_RequestTerminationCode /*code*/)
{
    delete static_cast<RequestState*>(*requestContext);
    *requestContext = nullptr;
    if (ConnectionRecord* record = recordOf(connection); record != nullptr) {
        record->deadlineMs = monotonicMs() + requestMs;
    }
}

// Queues `response` with `status` and the headers every answer carries.
MHD_Result queue(MHD_Connection* connection, unsigned status, MHD_Response* response, const char* type)
{
    if (response == nullptr) {
        return MHD_NO;
    }
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
    MHD_add_response_header(response, MHD_HTTP_HEADER_CACHE_CONTROL, "no-store");
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Result queueText(MHD_Connection* connection, unsigned status, const std::string& text)
{
    MHD_Response* response =
        MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    return queue(connection, status, response, "text/plain");
}

MHD_Result queueJson(MHD_Connection* connection, unsigned status, const nlohmann::json& document)
{
    const std::string text = jsonLine(document) + "\n";
    MHD_Response* response =
        MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
    return queue(connection, status, response, "application/json");
}

MHD_Result queueError(MHD_Connection* connection, unsigned status, const std::string& why)
{
    return queueJson(connection, status, {{"error", why}});
}

// The query's parameters, in order; a name without "=" has no value.
using Parameters = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Takes each parameter with its decoded length: "%00" decodes to a zero
// byte, which a C string would end at, so that "5%00abc" would read as 5.
MHD_Result collectParameter(void* cls, MHD_ValueKind /*kind*/, const char* key, size_t keySize, const char* value,
                            size_t valueSize)
{
    static_cast<Parameters*>(cls)->emplace_back(
        std::string(key, keySize),
        value == nullptr ? std::nullopt : std::optional<std::string>(std::in_place, value, valueSize));
    return MHD_YES;
}

// Reads the parameters `names` of the query as plain decimal numbers into
// `values`, absent ones left as they are. Empty, or why the query is refused:
// a name not among `names`, one given twice, or a value that is not plain
// decimal digits.
std::string readNumbers(MHD_Connection* connection, std::initializer_list<const char*> names,
                        std::vector<std::optional<int64_t>>& values)
{
    Parameters given;
    MHD_get_connection_values_n(connection, MHD_GET_ARGUMENT_KIND, collectParameter, &given);
    values.assign(names.size(), std::nullopt);
    for (const auto& parameter : given) {
        const std::string& name = parameter.first;
        const std::optional<std::string>& value = parameter.second;
        const auto at = std::find_if(names.begin(), names.end(), [&name](const char* n) { return name == n; });
        if (at == names.end()) {
            return "unknown parameter '" + name + "'";
        }
        std::optional<int64_t>& slot = values[static_cast<size_t>(at - names.begin())];
        if (slot.has_value()) {
            return "'" + name + "' is given twice";
        }
        int64_t number = 0;
        if (!value.has_value() || !readPlainDecimal(*value, number)) {
            return "'" + name + "' needs plain decimal digits, not '" + value.value_or("") + "'";
        }
        slot = number;
    }
    return {};
}

MHD_Result answerRows(Server& server, MHD_Connection* connection)
{
    std::vector<std::optional<int64_t>> values;
    if (const std::string why = readNumbers(connection, {"since"}, values); !why.empty()) {
        return queueError(connection, MHD_HTTP_BAD_REQUEST, why);
    }
    const std::lock_guard<std::mutex> guard(server.feed->lock);
    return queueJson(connection, MHD_HTTP_OK, rowsDocument(server.feed->workspace, values[0].value_or(0)));
}

MHD_Result answerHistory(Server& server, MHD_Connection* connection)
{
    std::vector<std::optional<int64_t>> values;
    std::string why = readNumbers(connection, {"end", "span"}, values);
    if (why.empty() && (!values[0] || !values[1])) {
        why = "/api/history needs end=MS and span=MS";
    }
    if (why.empty() && (*values[1] < 1 || *values[1] > longestHistorySpanMs)) {
        why = "span needs 1 to " + std::to_string(longestHistorySpanMs) + " ms, not " + std::to_string(*values[1]);
    }
    if (!why.empty()) {
        return queueError(connection, MHD_HTTP_BAD_REQUEST, why);
    }
    HistorySource source;
    {
        const std::lock_guard<std::mutex> guard(server.feed->lock);
        const WorkspaceState& state = server.feed->workspace;
        source = {state.raw.rawDataDir, state.raw.file, state.events.path};
    }
    History history;
    std::string failedFile;
    if (const int err = readHistory(source, *values[0], *values[1], history, failedFile); err != 0) {
        return queueError(connection, MHD_HTTP_INTERNAL_SERVER_ERROR,
                          "cannot read " + failedFile + ": " + errorString(err));
    }
    return queueJson(connection, MHD_HTTP_OK, historyDocument(*values[0], *values[1], history));
}

MHD_Result answerStatus(Server& server, MHD_Connection* connection)
{
    const std::lock_guard<std::mutex> guard(server.feed->lock);
    return queueJson(connection, MHD_HTTP_OK, fullStatusDocument(server.feed->workspace));
}

void freeStream(void* cls)
{
    auto* stream = static_cast<StreamState*>(cls);
    stream->server->streams.erase(stream);
    closeStream(*stream->server->feed);
    delete stream;
}

// Whether the tick that `stream` waits for has come, or the feed stops:
// asked first, as nextEvent's wait, even for no time, costs a system call.
bool eventDue(const StreamState& stream)
{
    EventFeed& feed = *stream.server->feed;
    const std::lock_guard<std::mutex> guard(feed.lock);
    return stream.next == 0 || feed.tick >= stream.next || feed.stopping;
}

// Hands the stream's next bytes to its connection: the rest of the text
// being sent, else the next event, else a comment once it has been quiet
// for quietMs; with nothing to send it suspends the connection until the
// next tick resumes it.
ssize_t readStream(void* cls, uint64_t /*position*/, char* buffer, size_t room)
{
    StreamState& stream = *static_cast<StreamState*>(cls);
    const int64_t now = monotonicMs();
    if (stream.sent == stream.text.size()) {
        if (stream.text.capacity() > keptStreamText) {
            std::string().swap(stream.text);
        }
        stream.sent = 0;
        stream.text.clear();
        const StreamStep step =
            eventDue(stream) ? nextEvent(*stream.server->feed, stream.next, 0, stream.text) : StreamStep::quiet;
        switch (step) {
            case StreamStep::stopped:
                return MHD_CONTENT_READER_END_OF_STREAM;
            case StreamStep::quiet:
                if (now - stream.lastWriteMs < quietMs) {
                    stream.suspended = true;
                    MHD_suspend_connection(stream.connection);
                    return 0;
                }
                stream.text = ":\n\n";
                break;
            case StreamStep::event:
                break;
        }
    }
    const size_t n = std::min(room, stream.text.size() - stream.sent);
    std::copy_n(stream.text.data() + stream.sent, n, buffer);
    stream.sent += n;
    stream.lastWriteMs = now;
    return static_cast<ssize_t>(n);
}

MHD_Result answerEvents(Server& server, MHD_Connection* connection)
{
    if (!openStream(*server.feed, streamLimit)) {
        return queueText(connection, MHD_HTTP_SERVICE_UNAVAILABLE,
                         "busy: " + std::to_string(streamLimit) +
                             " pages are already open, the most served at once; close one and load the page again\n");
    }
    auto* stream = new StreamState{&server, connection, 0, {}, 0, monotonicMs(), false};
    MHD_Response* response =
        MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, streamBlock, readStream, stream, freeStream);
    if (response == nullptr) {
        closeStream(*server.feed);
        delete stream;
        return MHD_NO;
    }
    server.streams.insert(stream);
    return queue(connection, MHD_HTTP_OK, response, "text/event-stream");
}

MHD_Result answerAsset(Server& server, MHD_Connection* connection, const MonitorAsset& asset)
{
    MHD_Response* response =
        MHD_create_response_from_buffer(asset.size, const_cast<char*>(asset.bytes), MHD_RESPMEM_PERSISTENT);
    if (response != nullptr && &asset == &monitorAssets[0] && server.setup->marks.taken) {
        MHD_add_response_header(response, MHD_HTTP_HEADER_SET_COOKIE,
                                markTokenCookieValue(server.setup->served.port, server.setup->marks.token).c_str());
    }
    return queue(connection, MHD_HTTP_OK, response, asset.type);
}

// Only the fixed paths below: nothing of a request's path reaches the
// file system.
MHD_Result answerGet(Server& server, MHD_Connection* connection, std::string_view path)
{
    if (path == "/") {
        return answerAsset(server, connection, monitorAssets[0]);
    }
    for (size_t i = 0; i < monitorAssetCount; ++i) {
        if (path == monitorAssets[i].path) {
            return answerAsset(server, connection, monitorAssets[i]);
        }
    }
    if (path == "/api/status") {
        return answerStatus(server, connection);
    }
    if (path == "/api/rows") {
        return answerRows(server, connection);
    }
    if (path == "/api/history") {
        return answerHistory(server, connection);
    }
    if (path == "/events") {
        return answerEvents(server, connection);
    }
    if (path == "/api/marks") {
        return queueText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "marks are posted: only POST\n");
    }
    return queueText(connection, MHD_HTTP_NOT_FOUND, "not found\n");
}

MHD_Result answerMark(const Server& server, MHD_Connection* connection, const std::string_view host,
                      const RequestState& request)
{
    MarkPost post;
    post.host = host;
    post.origin = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_ORIGIN);
    post.token =
        MHD_lookup_connection_value(connection, MHD_COOKIE_KIND, markTokenCookie(server.setup->served.port).c_str());
    post.contentType = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_TYPE);
    post.body = request.body;
    post.bodyTooLong = request.bodyTooLong;
    // The workspace followed now: with sessions, the one being recorded.
    MarkTaking taking = server.setup->marks;
    {
        const std::lock_guard<std::mutex> guard(server.feed->lock);
        const std::string& events = server.feed->workspace.events.path;
        taking.workDir = events.empty() ? std::string() : std::filesystem::path(events).parent_path().string();
    }
    const MarkAnswer taken = takeMark(post, taking, millis());
    return queueJson(connection, taken.status, taken.document);
}

MHD_Result answer(void* cls, MHD_Connection* connection, const char* url, const char* method, const char* /*version*/,
                  const char* upload, size_t* uploadSize, void** requestContext)
{
    Server& server = *static_cast<Server*>(cls);
    const std::string_view path(url);
    const char* hostHeader = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
    const std::string_view host = hostHeader == nullptr ? std::string_view() : hostHeader;
    auto* request = static_cast<RequestState*>(*requestContext);
    // The first call brings the headers; the answer waits for the call that
    // says the body is whole, so that the connection can be kept alive.
    if (request == nullptr) {
        request = new RequestState;
        *requestContext = request;
        request->post = std::string_view(method) == MHD_HTTP_METHOD_POST && path == "/api/marks";
        return MHD_YES;
    }
    if (*uploadSize > 0) {
        const size_t room = request->post ? markBodyRoom - std::min(markBodyRoom, request->body.size()) : 0;
        request->bodyTooLong = request->bodyTooLong || *uploadSize > room;
        request->body.append(upload, std::min(*uploadSize, room));
        *uploadSize = 0;
        return MHD_YES;
    }
    // The request is whole: its answer is not held to the request's deadline.
    if (ConnectionRecord* record = recordOf(connection); record != nullptr) {
        record->deadlineMs = 0;
    }
    if (request->post) {
        return answerMark(server, connection, host, *request);
    }
    // A page elsewhere that names its own host gets nothing.
    if (!hostAdmitted(host, server.setup->served)) {
        return queueText(connection, MHD_HTTP_FORBIDDEN,
                         "refused: the Host header names neither this machine nor a name given with --allow-host\n");
    }
    if (std::string_view(method) != MHD_HTTP_METHOD_GET) {
        return queueText(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET, and POST of /api/marks\n");
    }
    return answerGet(server, connection, path);
}

// Closes each connection whose request is late: shutting its socket down
// makes the library see it end and close it in its own time.
void closeLate(Server& server, int64_t now)
{
    for (auto& [connection, record] : server.connections) {
        if (record.deadlineMs != 0 && now >= record.deadlineMs && record.fd >= 0) {
            shutdown(record.fd, SHUT_RDWR);
            record.deadlineMs = 0;
        }
    }
}

// Resumes the suspended streams: all of them after a tick, only those quiet
// for quietMs otherwise.
void resumeStreams(const Server& server, bool ticked, int64_t now)
{
    for (StreamState* stream : server.streams) {
        if (stream->suspended && (ticked || now - stream->lastWriteMs >= quietMs)) {
            stream->suspended = false;
            MHD_resume_connection(stream->connection);
        }
    }
}

// Waits for the library's sockets, the stop and the tick, at most until
// the library's own timeout or the next sweep. Sets `stop` and `ticked`.
void waitOnce(Server& server, int epoll, int64_t maxMs, bool& stop, bool& ticked)
{
    MHD_UNSIGNED_LONG_LONG libraryMs = 0;
    int timeout = static_cast<int>(maxMs);
    if (MHD_get_timeout(server.daemon, &libraryMs) == MHD_YES) {
        timeout = static_cast<int>(std::min<MHD_UNSIGNED_LONG_LONG>(libraryMs, static_cast<unsigned>(timeout)));
    }
    std::array<epoll_event, 4> ready{};
    const int n = epoll_wait(epoll, ready.data(), static_cast<int>(ready.size()), timeout);
    for (int i = 0; i < n; ++i) {
        const int fd = ready[static_cast<size_t>(i)].data.fd;
        if (fd == server.setup->stopFd) {
            stop = true;
        } else if (fd == server.setup->tickFd) {
            uint64_t count = 0;
            ticked = read(fd, &count, sizeof count) == sizeof count || ticked;
        }
    }
}

bool watch(int epoll, int fd)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    return epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &event) == 0;
}

// Ends the streams cleanly, then closes every connection and the listening socket: the feed says
// stop, the suspended streams are resumed to say it, and the loop runs
// until they have ended or drainMs has passed.
void stopServing(Server& server, int epoll)
{
    stopFeed(*server.feed);
    // Quiesced, the library accepts no more and hands the listening socket back.
    const int listening = MHD_quiesce_daemon(server.daemon);
    const int64_t until = monotonicMs() + drainMs;
    for (int64_t now = monotonicMs(); now < until && !server.streams.empty(); now = monotonicMs()) {
        resumeStreams(server, true, now);
        MHD_run(server.daemon);
        bool stop = false;
        bool ticked = false;
        waitOnce(server, epoll, std::min<int64_t>(until - now, 20), stop, ticked);
    }
    // Stopping the library with a connection suspended is not allowed.
    resumeStreams(server, true, monotonicMs());
    MHD_run(server.daemon);
    MHD_stop_daemon(server.daemon);
    if (listening >= 0) {
        close(listening);
    }
}

}  // namespace

int64_t monotonicMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool serveMonitor(const ServerSetup& setup, EventFeed& feed)
{
    Server server;
    server.setup = &setup;
    server.feed = &feed;
    server.daemon = MHD_start_daemon(MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, answer, &server,
                                     MHD_OPTION_LISTEN_SOCKET, setup.listenFd, MHD_OPTION_CONNECTION_LIMIT,
                                     connectionLimit, MHD_OPTION_CONNECTION_TIMEOUT,
                                     static_cast<unsigned>(requestMs / 1000), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
                                     connectionMemory, MHD_OPTION_NOTIFY_CONNECTION, notifyConnection, &server,
                                     MHD_OPTION_NOTIFY_COMPLETED, requestCompleted, &server, MHD_OPTION_END);
    const MHD_DaemonInfo* info =
        server.daemon == nullptr ? nullptr : MHD_get_daemon_info(server.daemon, MHD_DAEMON_INFO_EPOLL_FD);
    const int epoll = epoll_create1(EPOLL_CLOEXEC);
    if (info == nullptr || epoll < 0 || !watch(epoll, info->epoll_fd) || !watch(epoll, setup.stopFd) ||
        !watch(epoll, setup.tickFd)) {
        reportRefusal(server.daemon == nullptr ? "the HTTP server could not be started" : errorString(errno));
        if (epoll >= 0) {
            close(epoll);
        }
        // The library closes the listening socket it was given at its stop.
        if (server.daemon != nullptr) {
            MHD_stop_daemon(server.daemon);
        } else {
            close(setup.listenFd);
        }
        return false;
    }
    bool stop = false;
    while (!stop) {
        bool ticked = false;
        waitOnce(server, epoll, sweepEveryMs, stop, ticked);
        const int64_t now = monotonicMs();
        resumeStreams(server, ticked, now);
        closeLate(server, now);
        MHD_run(server.daemon);
    }
    stopServing(server, epoll);
    close(epoll);
    return true;
}
