#pragma once
// The Wi-Fi continuity service of the person's session: it keeps Wi-Fi passwords sealed for
// their certified devices. One request per connection, as one JSON line on the session's
// socket ($XDG_RUNTIME_DIR/vyrn/continuity.sock); one JSON line comes back. Only a service run
// by the same user is spoken to. Blocking and bounded in time: call it off the UI thread.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <variant>

namespace vyrn_ui::collaboration::broker {

// A password travelling to the service: wiped when dropped.
struct WipedText {
    std::string text;
    WipedText() = default;
    explicit WipedText(std::string t) : text(std::move(t)) {}
    WipedText(const WipedText& o) : text(o.text) {}
    WipedText& operator=(const WipedText& o);
    ~WipedText();
};

// Whether the person's devices hold a sealed password for a network (kind 0 WPA/WPA2-Personal,
// 1 WPA3-Personal).
struct Lookup {
    std::string name;
    std::uint8_t kind = 0;
};
// Seals a password the person typed, for their devices.
struct Share {
    std::string name;
    WipedText password;
    std::uint8_t kind = 0;
};
// Seals a saved profile's name, security mode and passphrase.
struct ShareProfile {
    std::string connection_id;
};
using ContinuityRequest = std::variant<Lookup, Share, ShareProfile>;

namespace reply {
struct Password {
    WipedText password;
};
struct NotFound {};
struct Sealed {
    std::string name;
};
struct Error {
    std::string message;
};
// Anything the service said that is none of the above.
struct Invalid {};
}  // namespace reply
using ContinuityReply =
    std::variant<reply::Password, reply::NotFound, reply::Sealed, reply::Error, reply::Invalid>;

inline constexpr const char* kServiceNotRunning = "the continuity service is not running";

// $XDG_RUNTIME_DIR/vyrn/continuity.sock; empty without XDG_RUNTIME_DIR.
std::filesystem::path continuity_socket_path();

// The wire form of a request (one line, no newline) and the reading of a reply line.
std::string encode_request(const ContinuityRequest& request);
ContinuityReply decode_reply(std::string_view line);

// Sends one request to the service at `socket` and reads its reply; the error is a transport
// failure (no service, another user's socket, no answer in time).
std::expected<ContinuityReply, std::string> wifi_continuity_command_at(
    const std::filesystem::path& socket, const ContinuityRequest& request);
// The same at the session's socket.
std::expected<ContinuityReply, std::string> wifi_continuity_command(
    const ContinuityRequest& request);

}  // namespace vyrn_ui::collaboration::broker
