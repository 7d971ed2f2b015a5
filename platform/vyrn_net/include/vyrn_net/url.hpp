#pragma once
// Absolute URLs as our HTTP client reads them, for callers that must check a server address
// before anything is sent to it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vyrn_net {

struct Url {
    std::string scheme;  // lower case
    std::string host;    // lower case; an IPv6 address in brackets
    std::optional<std::uint16_t> port;
    bool has_user = false;      // a non-empty user name before the host
    bool has_password = false;  // a password before the host
};

// The URL's parts, or none when it is not an absolute URL with a host. Any scheme parses.
std::optional<Url> parse_url(std::string_view text);

// An IPv4 address literal in 127.0.0.0/8 or the IPv6 literal ::1 (with or without brackets).
// Host names, "localhost" included, are not literals: what they resolve to is not ours to know.
bool is_loopback_literal(std::string_view host);

// Whether a password may be sent to `url`: over HTTPS, or over plain HTTP to a loopback address
// literal, where nothing leaves the machine (a development server).
bool credentials_may_travel(const Url& url);

}  // namespace vyrn_net
