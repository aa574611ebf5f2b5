/*
 * Decides whether a posted mark is accepted, and turns each outcome into an HTTP status with a
 * JSON document. takeMark first has notOwnPage check the request's headers and token, then checks
 * the body, then the workspace, and only then hands the mark to appendMark; the first check that
 * fails gives the answer. The token compared there is made by newMarkToken and reaches the browser
 * through markTokenCookieValue, under a cookie name that includes the port.
 */
#include "markPost.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

#include "eventLine.hpp"
#include "eventsFile.hpp"
#include "fileIo.hpp"

namespace {

constexpr size_t tokenBytes = 16;

// Compares in a time that does not depend on where the texts differ, so
// that timing tells nothing of the token.
bool sameSecret(std::string_view given, std::string_view secret)
{
    // Equal lengths keep given[i] in range below. Leaving early here tells only the length, which
    // is the same for every token newMarkToken makes.
    if (given.size() != secret.size()) {
        return false;
    }
    // Gathers the differing bits of all positions, so one mismatch anywhere leaves it nonzero and
    // the loop has no early exit.
    unsigned char differ = 0;
    for (size_t i = 0; i < secret.size(); ++i) {
        differ |= static_cast<unsigned char>(given[i] ^ secret[i]);
    }
    return differ == 0;
}

// application/json, its parameters (a charset) allowed, in any case.
bool isJson(const char* contentType)
{
    if (contentType == nullptr) {
        return false;
    }
    const std::string_view type(contentType);
    const std::string_view json = "application/json";
    if (type.size() < json.size()) {
        return false;
    }
    for (size_t i = 0; i < json.size(); ++i) {
        // The cast matters: tolower is undefined for a negative char. Only the given side is
        // lowered, as `json` is already in lower case.
        if (std::tolower(static_cast<unsigned char>(type[i])) != json[i]) {
            return false;
        }
    }
    // Only white space may stand before the parameters: "application/json x" is another type.
    const size_t rest = type.find_first_not_of(" \t", json.size());
    // "application/json ; charset=utf-8" passes, as the first character after the blanks is ';'.
    // "application/jsonp" fails on its 'p'.
    return rest == std::string_view::npos || type[rest] == ';';
}

MarkAnswer refused(unsigned status, const std::string& why)
{
    return {status, {{"error", why}}};
}

// Why `post` is not the monitor's own page asking, or empty when it is.
const char* notOwnPage(const MarkPost& post, const MarkTaking& taking)
{
    // The order picks the reason told when several checks fail. The null tests must come before
    // the calls that read the same header.
    if (!taking.taken) {
        return "this monitor takes no marks: it was started without --marks";
    }
    // Without a secret, an empty cookie would match it.
    if (taking.token.empty()) {
        return "this monitor has no token to take marks with";
    }
    if (!hostAdmitted(post.host, taking.served)) {
        return "the Host header names neither this machine nor a name given with --allow-host";
    }
    if (post.origin == nullptr || !originAdmitted(post.origin, post.host, taking.served)) {
        return "marks are taken only from the monitor's own page: the Origin is not this monitor";
    }
    if (post.token == nullptr || !sameSecret(post.token, taking.token)) {
        return "marks are taken only from the monitor's own page: the mark_token cookie of its port is missing or "
               "wrong";
    }
    if (!isJson(post.contentType)) {
        return "a mark is posted as application/json";
    }
    return nullptr;
}

}  // namespace

bool newMarkToken(std::string& token)
{
    std::array<unsigned char, tokenBytes> bytes{};
    size_t got = 0;
    while (got < bytes.size()) {
        // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop
        // asks for the rest from `got` on. On another error `token` is left as it was.
        const ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    constexpr char digits[] = "0123456789abcdef";
    token.clear();
    for (const unsigned char b : bytes) {
        // High half first: the byte 0xa7 becomes "a7", so 16 bytes give 32 digits.
        token += digits[b >> 4];
        token += digits[b & 15];
    }
    return true;
}

std::string markTokenCookie(int port)
{
    return "mark_token_" + std::to_string(port);
}

std::string markTokenCookieValue(int port, const std::string& token)
{
    return markTokenCookie(port) + "=" + token + "; HttpOnly; SameSite=Strict; Path=/";
}

MarkAnswer takeMark(const MarkPost& post, const MarkTaking& taking, int64_t nowMs)
{
    if (const char* why = notOwnPage(post, taking); why != nullptr) {
        return refused(403, why);
    }
    if (post.bodyTooLong) {
        return refused(403, "the body is longer than " + std::to_string(markBodyRoom) + " bytes");
    }
    // The parser takes a zero byte for the end of the text, and would pass
    // over whatever follows it; a JSON text never holds one.
    if (post.body.find('\0') != std::string_view::npos) {
        return refused(403, "the body is {\"text\": \"...\"} and nothing else");
    }
    // With false as the last argument, a malformed text gives a discarded value instead of an
    // exception; is_object() is then false and the request is refused below.
    const nlohmann::json body = nlohmann::json::parse(post.body, nullptr, false);
    // contains() must come before body["text"]: on a const object, operator[] with a missing key
    // is undefined.
    if (!body.is_object() || body.size() != 1 || !body.contains("text") || !body["text"].is_string()) {
        return refused(403, "the body is {\"text\": \"...\"} and nothing else");
    }
    if (taking.workDir.empty()) {
        return refused(503, "no workspace is followed yet: there is nothing to mark");
    }
    const Event event{nowMs, body["text"].get<std::string>()};
    const MarkOutcome outcome = appendMark(taking.workDir, event);
    // Only a refused text is answered as the sender's error, 400; the other failures are the
    // monitor's own, 500.
    switch (outcome.result) {
        case MarkResult::written:
            break;
        case MarkResult::badText:
            return refused(400, outcome.reason);
        case MarkResult::badTime:
            return refused(500, std::string("the clock is not a time a mark may have: ") + eventTimeRule);
        case MarkResult::noWorkspace:
            return refused(500, "cannot write " + eventsPath(taking.workDir) + ": the workspace is gone");
        case MarkResult::failed:
            return refused(500, "cannot write " + eventsPath(taking.workDir) + ": " + errorString(outcome.err));
    }
    return {200, {{"ms", event.ms}, {"text", event.text}}};
}
