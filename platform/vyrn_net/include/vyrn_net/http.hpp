#pragma once
// A small blocking HTTP(S) client over libcurl. Redirects are off unless asked for; HTTPS peers
// are verified against the system trust roots (or roots given to the builder).

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vyrn_net/tls.hpp"

namespace vyrn_net::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Response {
    long status = 0;
    Headers headers;   // as received, names as sent by the server
    std::string body;  // up to the client's body limit; callers may ignore it
    // First header with this name, compared without regard to case.
    std::optional<std::string> header(std::string_view name) const;
};

class BlockingClient;

class Request {
  public:
    Request(Request&&) noexcept;
    Request& operator=(Request&&) noexcept;
    ~Request();  // wipes the password

    Request& basic_auth(std::string username, std::string password);
    Request& header(std::string name, std::string value);
    Request& body(std::string bytes);
    std::expected<Response, Error> send();

    struct State;

  private:
    friend class BlockingClient;
    explicit Request(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

class BlockingClient {
  public:
    // Any method name made of RFC 9110 token characters ("GET", "PROPFIND", ...).
    Request request(std::string method, std::string url) const;
    Request get(std::string url) const { return request("GET", std::move(url)); }

    struct Options;
    explicit BlockingClient(std::shared_ptr<const Options> options);

  private:
    std::shared_ptr<const Options> options_;
};

class ClientBuilder {
  public:
    ClientBuilder();
    ClientBuilder& timeout(std::chrono::milliseconds whole_request);
    ClientBuilder& connect_timeout(std::chrono::milliseconds connect);
    ClientBuilder& user_agent(std::string agent);
    ClientBuilder& redirects(bool follow);             // off by default
    ClientBuilder& roots(TrustRoots roots);            // default: system_roots()
    ClientBuilder& max_body_bytes(std::size_t limit);  // default 16 MiB
    std::expected<BlockingClient, Error> build() const;

  private:
    std::shared_ptr<BlockingClient::Options> options_;
};

ClientBuilder blocking_client();

// An RFC 9110 token, as method and header names are made of.
bool is_token(std::string_view text);

}  // namespace vyrn_net::http
