// Reading a provider endpoint's URL down to where its requests go.
#include "sections/agent_models/endpoint.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>

#include "textutil/textutil.hpp"

namespace settings::sections::agent_models {

std::optional<EndpointOrigin> parse_endpoint(std::string_view url) {
    auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    EndpointOrigin o;
    o.scheme = textutil::ascii_lower(url.substr(0, sep));
    if (o.scheme != "http" && o.scheme != "https") return std::nullopt;
    std::string_view rest = url.substr(sep + 3);
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // With a user part, the text before the first colon would not be the host.
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view port_text;
    // Brackets are handled first because an IPv6 address has colons of its own, which the split at
    // the first colon would take for a port.
    if (!authority.empty() && authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        o.host = textutil::ascii_lower(authority.substr(1, close - 1));
        o.ipv6 = true;
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port_text = after.substr(1);
        }
        in6_addr a{};
        if (::inet_pton(AF_INET6, o.host.c_str(), &a) != 1) return std::nullopt;
    } else {
        auto colon = authority.find(':');
        o.host = textutil::ascii_lower(authority.substr(0, colon));
        if (colon != std::string_view::npos) port_text = authority.substr(colon + 1);
        bool plain = std::all_of(o.host.begin(), o.host.end(), [](unsigned char c) {
            return std::isalnum(c) || c == '.' || c == '-' || c == '_';
        });
        if (!plain) return std::nullopt;
    }
    if (o.host.empty()) return std::nullopt;
    if (port_text.empty()) {
        o.port = o.scheme == "https" ? 443 : 80;
    } else {
        // Five digits at most keep stoul from overflowing. 99999 still gets through here and is
        // refused by the range check below.
        if (port_text.size() > 5 || !std::all_of(port_text.begin(), port_text.end(),
                                                 [](unsigned char c) { return std::isdigit(c); }))
            return std::nullopt;
        o.port = static_cast<unsigned>(std::stoul(std::string(port_text)));
        if (o.port == 0 || o.port > 65535) return std::nullopt;
        o.explicit_port = true;
    }
    return o;
}

}  // namespace settings::sections::agent_models
