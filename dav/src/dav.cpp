#include "dav/dav.hpp"

#include <openssl/crypto.h>

#include <utility>

namespace dav {

namespace {

void wipe(std::string& s) {
    if (s.capacity() > 0) OPENSSL_cleanse(s.data(), s.capacity());
    s.clear();
}

constexpr std::string_view kDav = "DAV:";

std::string prefix_for(std::string_view ns, std::size_t registered) {
    if (ns == kDav) return "D";
    if (ns == "urn:ietf:params:xml:ns:caldav") return "C";
    if (ns == "urn:ietf:params:xml:ns:carddav") return "CR";
    return "x" + std::to_string(registered);
}

}  // namespace

std::expected<vyrn_net::http::BlockingClient, vyrn_net::Error> build_dav_client(
    const DavClientOptions& options) {
    auto builder = vyrn_net::http::blocking_client();
    builder.timeout(options.timeout);
    if (options.connect_timeout) builder.connect_timeout(*options.connect_timeout);
    if (options.user_agent) builder.user_agent(*options.user_agent);
    builder.redirects(!options.no_redirects);
    if (options.roots) builder.roots(*options.roots);
    return builder.build();
}

DavCredential::DavCredential(std::string user, std::string pass)
    : username(std::move(user)), password(std::move(pass)) {
    wipe(pass);  // moved from, but a short text may have stayed in place
}
DavCredential::DavCredential(const DavCredential& other) = default;
DavCredential& DavCredential::operator=(const DavCredential& other) {
    if (this != &other) {
        wipe(password);
        username = other.username;
        password = other.password;
    }
    return *this;
}
DavCredential::~DavCredential() { wipe(password); }

std::string_view depth_value(Depth depth) {
    switch (depth) {
        case Depth::Zero:
            return "0";
        case Depth::One:
            return "1";
        case Depth::Infinity:
            return "infinity";
    }
    return "0";
}

std::string DavError::text() const {
    switch (kind) {
        case Kind::Http:
        case Kind::HttpBody:
        case Kind::Io:
            return detail;
        case Kind::TooLarge:
            return "DAV response exceeds the size limit";
        case Kind::Rejected:
            break;
    }
    switch (reason) {
        case RejectReason::TooLarge:
            return "DAV response exceeds the size limit";
        case RejectReason::NotUtf8:
            return "DAV response is not UTF-8";
        case RejectReason::HasDtd:
            return "DAV response carries a DTD";
        case RejectReason::TooManyNodes:
            return "DAV response has too many XML nodes";
        case RejectReason::TooDeep:
            return "DAV response nests too deeply";
        case RejectReason::TooManyResources:
            return "DAV response lists too many resources";
        case RejectReason::InvalidHref:
            return "DAV response contains an invalid resource href";
        case RejectReason::NotMultistatus:
            return "DAV response is not a multistatus document";
        case RejectReason::MalformedXml:
            return "DAV response is malformed XML";
    }
    return "DAV response is malformed XML";
}

DavSession::DavSession(vyrn_net::http::BlockingClient client,
                       std::shared_ptr<const DavCredential> credential)
    : client_(std::move(client)), credential_(std::move(credential)) {}

std::expected<vyrn_net::http::Response, DavError> DavSession::propfind(
    const std::string& url, Depth depth, const std::vector<Property>& properties) const {
    auto request = client_.request(method_from_name("PROPFIND"), url);
    if (credential_) request.basic_auth(credential_->username, credential_->password);
    request.header("Depth", std::string(depth_value(depth)))
        .header("Content-Type", "application/xml; charset=utf-8")
        .body(propfind_body(properties));
    auto response = request.send();
    if (!response) return std::unexpected(DavError::http(response.error().text()));
    return std::move(*response);
}

std::string propfind_body(const std::vector<Property>& properties) {
    std::vector<std::pair<std::string, std::string>> namespaces;  // uri, prefix
    auto prefix_of = [&](std::string_view ns) -> const std::string& {
        for (const auto& [uri, prefix] : namespaces)
            if (uri == ns) return prefix;
        namespaces.emplace_back(std::string(ns), prefix_for(ns, namespaces.size()));
        return namespaces.back().second;
    };
    prefix_of(kDav);
    std::string props;
    for (const auto& p : properties) {
        const std::string& prefix = prefix_of(p.ns);
        props += "<" + prefix + ":" + p.name + "/>";
    }
    std::string out = R"(<?xml version="1.0" encoding="utf-8"?><D:propfind)";
    for (const auto& [uri, prefix] : namespaces)
        out += " xmlns:" + prefix + "=\"" + xml_escape(uri) + "\"";
    out += "><D:prop>" + props + "</D:prop></D:propfind>";
    return out;
}

std::string method_from_name(std::string_view name) {
    return vyrn_net::http::is_token(name) ? std::string(name) : std::string("GET");
}

std::string xml_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace dav
