// The monitor's listening socket, made here rather than by the HTTP library
// so that a failure is told with the system's own reason.
#pragma once

#include <string>

// Listens on the first address that `address` resolves to, port `port`:
// SO_REUSEADDR (a port left in TIME_WAIT can be taken again) but no
// SO_REUSEPORT, so that a second monitor on a port in use fails rather than
// sharing it; non-blocking, with TCP_NODELAY for the connections it
// accepts. Returns the descriptor, or -1 after telling "cannot listen on
// ADDRESS port PORT: REASON" through the failure unit: the resolver's
// reason when the address names nothing, else the socket's, the bind's or
// the listen's for the last address tried.
int listenOn(const std::string& address, int port);
