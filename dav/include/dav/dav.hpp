#pragma once
// A small WebDAV client: builds a blocking HTTP client, holds a user's credential for it and
// sends PROPFIND requests with a generated XML body. Redirects, status codes and bodies are
// the caller's to interpret.

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrn_net/http.hpp"
#include "vyrn_net/tls.hpp"

namespace dav {

struct DavClientOptions {
    std::chrono::milliseconds timeout{0};  // each whole request; 0 is no limit
    std::optional<std::chrono::milliseconds> connect_timeout;
    std::optional<std::string> user_agent;      // replaces the client's default
    bool no_redirects = false;                  // a redirect answer is handed back as it is
    std::optional<vyrn_net::TrustRoots> roots;  // default: the system's
};

std::expected<vyrn_net::http::BlockingClient, vyrn_net::Error> build_dav_client(
    const DavClientOptions& options);

// A user name and password; the password's memory is overwritten when the credential is
// dropped.
struct DavCredential {
    std::string username;
    std::string password;

    DavCredential(std::string user, std::string pass);
    DavCredential(const DavCredential& other);
    DavCredential& operator=(const DavCredential& other);
    ~DavCredential();
};

enum class Depth { Zero, One, Infinity };
std::string_view depth_value(Depth depth);  // "0", "1", "infinity"

// A property to ask for: its namespace URI and local name.
struct Property {
    std::string ns;
    std::string name;
};

// Why a response body was refused (for clients that read multistatus bodies).
enum class RejectReason {
    TooLarge,
    NotUtf8,
    HasDtd,
    TooManyNodes,
    TooDeep,
    TooManyResources,
    InvalidHref,
    NotMultistatus,
    MalformedXml,
};

struct DavError {
    enum class Kind { Http, HttpBody, Io, TooLarge, Rejected };
    Kind kind = Kind::Http;
    std::string detail;  // the HTTP or I/O error's own text
    RejectReason reason = RejectReason::MalformedXml;

    static DavError http(std::string text) { return {Kind::Http, std::move(text), {}}; }
    static DavError rejected(RejectReason why) { return {Kind::Rejected, {}, why}; }
    // What a person is shown.
    std::string text() const;
};

class DavSession {
  public:
    // Keeps its own handle on the client and shares the credential; without one, requests go
    // out unauthenticated.
    DavSession(vyrn_net::http::BlockingClient client,
               std::shared_ptr<const DavCredential> credential);

    // PROPFIND with the Depth header and a body asking for `properties`. Any answer, whatever
    // its status, is returned unchanged.
    std::expected<vyrn_net::http::Response, DavError> propfind(
        const std::string& url, Depth depth, const std::vector<Property>& properties) const;

  private:
    vyrn_net::http::BlockingClient client_;
    std::shared_ptr<const DavCredential> credential_;
};

// The PROPFIND request body: one prefix per namespace ("D" for DAV:, "C" for CalDAV, "CR" for
// CardDAV, "x<n>" for others), no white space.
std::string propfind_body(const std::vector<Property>& properties);

// The method with that name; a name that is not an HTTP token gives "GET".
std::string method_from_name(std::string_view name);

// The five markup characters replaced by their entities; everything else copied.
std::string xml_escape(std::string_view text);

}  // namespace dav
