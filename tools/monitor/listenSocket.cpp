#include "listenSocket.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "failure.hpp"
#include "fileIo.hpp"

namespace {

// Connections waiting to be accepted: a page load opens several at once,
// and a hundred pages may reconnect together after a restart.
constexpr int backlog = 512;

// Tells why listening on `address` port `port` failed; returns -1.
int cannotListen(const std::string& address, int port, const std::string& reason)
{
    reportFailureReason("listen on", (address + " port " + std::to_string(port)).c_str(), reason.c_str());
    return -1;
}

}  // namespace

int listenOn(const std::string& address, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int resolved = getaddrinfo(address.c_str(), service.c_str(), &hints, &found);
    if (resolved != 0) {
        return cannotListen(address, port, resolved == EAI_SYSTEM ? errorString(errno) : gai_strerror(resolved));
    }
    int listening = -1;
    std::string reason = "the address resolves to nothing to listen on";
    for (const addrinfo* a = found; a != nullptr && listening < 0; a = a->ai_next) {
        const int sock = socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (sock < 0) {
            reason = errorString(errno);
            continue;
        }
        const int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Linux hands TCP_NODELAY on to each accepted connection; the server
        // sets it again on each, which costs nothing.
        setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        if (bind(sock, a->ai_addr, a->ai_addrlen) != 0 || listen(sock, backlog) != 0) {
            reason = errorString(errno);
            close(sock);
            continue;
        }
        listening = sock;
    }
    freeaddrinfo(found);
    return listening >= 0 ? listening : cannotListen(address, port, reason);
}
