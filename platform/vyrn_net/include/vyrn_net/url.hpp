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

// Whether a password may be sent to `url`: over HTTPS only (the certificate is verified when
// it is sent). Plain HTTP is refused also to a loopback address: any local user may listen on
// a loopback port.
bool credentials_may_travel(const Url& url);

}  // namespace vyrn_net
