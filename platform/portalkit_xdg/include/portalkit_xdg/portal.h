#pragma once
// Client of the freedesktop desktop portal on the session bus: opening web
// addresses (OpenURI) and choosing files (FileChooser). Each call opens its own
// bus connection, so any plain thread may call; each call blocks until the
// portal answers the request or the bound passes.

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace portalkit_xdg {

struct PortalError {
    enum class Kind { Unavailable, Cancelled, Refused, Failed, TimedOut };
    Kind kind = Kind::Failed;
    std::string message;
    const std::string& display() const { return message; }
};

inline constexpr const char* kUnavailable = "desktop portal is not available";
inline constexpr const char* kCancelled = "the request was cancelled";
inline constexpr const char* kOnlyWeb = "only http and https addresses can be opened";

// How long a call waits for the person to answer the portal's dialog.
struct Options {
    std::chrono::milliseconds response_timeout = std::chrono::minutes(10);
};

// True for an absolute http or https address with a host and no white space
// or control characters. Nothing else is ever handed to the portal.
bool is_openable_web_address(std::string_view uri);

// Asks the portal to open an http or https address in the person's browser.
// Other schemes are refused (Kind::Refused, kOnlyWeb) without any bus traffic.
std::expected<void, PortalError> open_uri(std::string_view uri, const Options& options = {});

struct ChosenFile {
    std::string uri;
    std::optional<std::filesystem::path> local_path;  // for file:// addresses
};

struct FileChooser {
    // Shows the portal's open-file dialog with this title; one file.
    static std::expected<std::vector<ChosenFile>, PortalError> open(std::string_view title,
                                                                    const Options& options = {});
};

}  // namespace portalkit_xdg
