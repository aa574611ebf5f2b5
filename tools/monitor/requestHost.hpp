// Which Host a request may name: only this machine's own names for the
// address and port served, and names a user put in front of the monitor. A
// page elsewhere that rebinds its own name to 127.0.0.1 is refused. And
// which Origin may post: only the monitor's own page.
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

// True when `name` can ever be the name part of an admitted Host: a
// registered name (letters, digits and "-._~!$&'()*+,;=%") or an IPv6
// literal in brackets. A port, a space or a control byte never matches, so
// --allow-host refuses them.
bool allowedHostName(std::string_view name);

// True when `origin` (an Origin header) is the monitor's own page as this
// request reached it: "http://" or "https://" (a proxy in front) followed by
// exactly the request's `host`, which hostAdmitted admits. A page of any
// other origin, a port of its own included, is refused, and so is a request
// without an Origin.
bool originAdmitted(std::string_view origin, std::string_view host, const ServedHost& served);
