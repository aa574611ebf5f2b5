// Which Host a request may name: only this machine's own names for the
// address and port served, and names a user put in front of the monitor. A
// page elsewhere that rebinds its own name to 127.0.0.1 is refused.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct ServedHost {
    std::string address;  // the address listened on, as given to --listen
    int port = 0;
    std::vector<std::string> allowed;  // the names given with --allow-host
};

// True when `host` (a Host header) is 127.0.0.1, localhost, [::1] or the
// address listened on, with the port served (or without a port when it is
// 80), or one of the allowed names, with any port. Names compare without
// regard to case.
bool hostAdmitted(std::string_view host, const ServedHost& served);
