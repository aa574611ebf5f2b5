// Marks posted by the monitor's own page: who may post (the Host rule of
// every request, an Origin that is the monitor's own, the token of a cookie
// that only the page was given, a JSON body), and the mark written as
// sensor-mark writes one.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "requestHost.hpp"

// The longest body taken: {"text": ...} of a mark's most characters, each
// escaped at its longest, fits with room to spare.
inline constexpr size_t markBodyRoom = 8192;

// The name of the cookie that carries the token of the monitor on `port`,
// "mark_token_8250": a browser keeps one cookie of a name for a host
// whatever its port, so that a second monitor's page on this machine would
// otherwise replace the first one's token.
std::string markTokenCookie(int port);

// A new secret of 32 hex digits from the kernel's random source (getrandom);
// false when it cannot be had, as the monitor then cannot take marks.
bool newMarkToken(std::string& token);

// The Set-Cookie value that hands `token` to the page served with it by
// the monitor on `port`: HttpOnly (no script reads it), SameSite=Strict (no
// other site's page makes the browser send it), for every path.
std::string markTokenCookieValue(int port, const std::string& token);

// What a POST of a mark carries.
struct MarkPost {
    std::string_view host;         // the Host header
    const char* origin = nullptr;  // the Origin header; null when absent
    const char* token = nullptr;   // the markTokenCookie cookie; null when absent
    const char* contentType = nullptr;
    std::string_view body;
    bool bodyTooLong = false;  // more than markBodyRoom bytes came
};

// How the monitor takes marks: whether at all (--marks), for which served
// host, with which token, into the events file of which workspace.
struct MarkTaking {
    bool taken = false;
    ServedHost served;
    std::string token;    // newMarkToken's; while empty, no mark is taken
    std::string workDir;  // empty while none is followed (between sessions, before the first)
};

// The answer to a POST of a mark.
struct MarkAnswer {
    unsigned status = 0;      // 200, 400 (a text that sensor-mark refuses), 403, 500, 503
    nlohmann::json document;  // {"ms", "text"}, or {"error"}
};

// Takes `post` as a mark stamped `nowMs` when everything holds, and writes
// it with appendMark, as sensor-mark does. Returns 403 and writes nothing
// unless marks are taken with a token and the host, the Origin, the token,
// the content type (application/json, then only white space before its
// parameters) and the body ({"text": STRING} and nothing else, without a
// zero byte) all hold; 400 with sensor-mark's reason for a text it refuses;
// 503 while no workspace is followed; 500 when the mark cannot be written.
MarkAnswer takeMark(const MarkPost& post, const MarkTaking& taking, int64_t nowMs);
