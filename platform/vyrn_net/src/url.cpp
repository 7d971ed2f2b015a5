/*
 * Splits absolute URLs with libcurl's own parser, so that checks made on the result agree with
 * what the HTTP client will contact. parse_url() copies the parts out, lower-cases scheme and
 * host, and gives no URL on any failure.
 */
#include "vyrn_net/url.hpp"

#include <cstdlib>
#include <memory>
#include <textutil/textutil.hpp>

#include "curl_library.hpp"

namespace vyrn_net {

namespace {

// One part of a parsed URL; none when it is absent.
std::optional<std::string> part(CURLU* u, CURLUPart which) {
    char* text = nullptr;
    const auto& curl = *detail::curl_library();
    // With flags 0, a port missing from the text stays absent; no default is filled in.
    if (curl.url_get(u, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
    std::string out(text);
    // Curl allocated the text, so its own free function has to release it.
    curl.free(text);
    return out;
}

}  // namespace

std::optional<Url> parse_url(std::string_view text) {
    // c_str() below would end at the NUL, and only the front of the text would be examined.
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    // Without the URL parser nothing is taken for a valid address.
    const auto& lib = detail::curl_library();
    if (!lib) return std::nullopt;
    std::unique_ptr<CURLU, void (*)(CURLU*)> u(lib->url(), lib->url_cleanup);
    if (!u) return std::nullopt;
    const std::string owned(text);
    // The flag admits schemes curl cannot transfer. Text without a scheme still fails.
    if (lib->url_set(u.get(), CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return std::nullopt;
    auto scheme = part(u.get(), CURLUPART_SCHEME);
    auto host = part(u.get(), CURLUPART_HOST);
    if (!scheme || !host || host->empty()) return std::nullopt;
    Url url;
    url.scheme = textutil::ascii_lower(*scheme);
    url.host = textutil::ascii_lower(*host);
    if (auto port = part(u.get(), CURLUPART_PORT)) {
        unsigned long n = std::strtoul(port->c_str(), nullptr, 10);
        if (n > 65535) return std::nullopt;
        url.port = static_cast<std::uint16_t>(n);
    }
    auto user = part(u.get(), CURLUPART_USER);
    url.has_user = user && !user->empty();
    // Unlike the user name, a password counts even when empty.
    url.has_password = part(u.get(), CURLUPART_PASSWORD).has_value();
    return url;
}

bool credentials_may_travel(const Url& url) { return url.scheme == "https"; }

}  // namespace vyrn_net
