#pragma once
// Where a provider endpoint sends its requests, read from its URL.

#include <optional>
#include <string>
#include <string_view>

namespace settings::sections::agent_models {

// Scheme, host and port as the connection would use them. Only the plain forms are read: no
// user part, a host of letters, digits, dots, dashes and underscores or a bracketed IPv6
// address, and a numeric port.
struct EndpointOrigin {
    std::string scheme;  // "http" or "https"
    std::string host;    // lower case; an IPv6 address without its brackets
    bool ipv6 = false;
    unsigned port = 0;
    bool explicit_port = false;  // the URL names its port
    bool operator==(const EndpointOrigin&) const = default;
};

std::optional<EndpointOrigin> parse_endpoint(std::string_view url);

}  // namespace settings::sections::agent_models
