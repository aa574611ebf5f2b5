/*
 * Decides whether a request's Host and Origin are ones this server answers to. A Host is split
 * into name and port, then compared with the allowed names first and with the machine's own names
 * after that. An Origin passes only when it repeats the request's Host, which must itself pass the
 * Host check.
 */
#include "requestHost.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <iterator>

namespace {

bool sameName(std::string_view a, std::string_view b)
{
    // The casts keep a negative char out of tolower, whose argument must fit an unsigned char.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Splits "name", "name:port", "[v6]" or "[v6]:port". False when the form
// is none of these or the port is not a number from 1 to 65535.
bool splitHost(std::string_view host, std::string_view& name, int& port)
{
    // Stays 0 when no port is given; a written port of 0 is refused below, so 0 has no other
    // meaning on success.
    port = 0;
    size_t end = 0;
    if (host.starts_with('[')) {
        end = host.find(']');
        if (end == std::string_view::npos) {
            return false;
        }
        ++end;
    } else {
        end = host.find(':');
        end = end == std::string_view::npos ? host.size() : end;
    }
    // Brackets stay in the name: "[::1]:8080" gives "[::1]" and 8080, while a bare "::1" is cut at
    // its first colon and refused as empty.
    name = host.substr(0, end);
    if (name.empty()) {
        return false;
    }
    if (end == host.size()) {
        return true;
    }
    if (host[end] != ':') {
        return false;
    }
    const std::string_view digits = host.substr(end + 1);
    const auto [stop, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    return ec == std::errc{} && stop == digits.data() + digits.size() && port >= 1 && port <= 65535 && digits[0] != '+';
}

}  // namespace

bool hostAdmitted(std::string_view host, const ServedHost& served)
{
    std::string_view name;
    int port = 0;
    if (!splitHost(host, name, port)) {
        return false;
    }
    if (std::any_of(served.allowed.begin(), served.allowed.end(),
                    [name](const std::string& allowed) { return sameName(name, allowed); })) {
        return true;
    }
    if (port != served.port && !(port == 0 && served.port == 80)) {
        return false;
    }
    // A Host carries an IPv6 address in brackets, so a listened "::1" is compared as "[::1]".
    const std::string listened =
        served.address.find(':') != std::string::npos ? "[" + served.address + "]" : served.address;
    const std::string_view own[] = {"127.0.0.1", "localhost", "[::1]", listened};
    return std::any_of(std::begin(own), std::end(own), [name](std::string_view n) { return sameName(name, n); });
}

bool allowedHostName(std::string_view name)
{
    if (name.empty()) {
        return false;
    }
    if (name.front() == '[') {
        // The size test refuses "[]" and keeps the range below valid for a lone "[".
        return name.size() > 2 && name.back() == ']' && std::all_of(name.begin() + 1, name.end() - 1, [](char c) {
                   return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == ':' || c == '.';
               });
    }
    constexpr std::string_view others = "-._~!$&'()*+,;=%";
    return std::all_of(name.begin(), name.end(), [others](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || others.find(c) != std::string_view::npos;
    });
}

bool originAdmitted(std::string_view origin, std::string_view host, const ServedHost& served)
{
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (origin.starts_with(scheme)) {
            return sameName(origin.substr(scheme.size()), host) && hostAdmitted(host, served);
        }
    }
    return false;
}
