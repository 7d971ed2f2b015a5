/*
 * Carries web addresses and file dialogs to the desktop portal over the user's session bus and
 * waits for the outcome. Both public calls go through request, which opens its own bus connection
 * each time, subscribes to the Response signal, makes the method call and then drives the
 * connection itself until on_response has filled in the shared Response or the deadline passes.
 * They therefore block the calling thread. Bus and portal failures come back as PortalError
 * values, and the returned URIs are turned into local paths where that is possible.
 */
#include "portalkit_xdg/portal.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstring>
#include <memory>
#include <random>
#include <textutil/textutil.hpp>

namespace portalkit_xdg {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kObject = "/org/freedesktop/portal/desktop";

std::unexpected<PortalError> fail(PortalError::Kind kind, std::string message) {
    return std::unexpected(PortalError{kind, std::move(message)});
}

struct BusDeleter {
    void operator()(sd_bus* b) const { sd_bus_flush_close_unref(b); }
};
struct MsgDeleter {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
struct SlotDeleter {
    void operator()(sd_bus_slot* s) const { sd_bus_slot_unref(s); }
};
using Bus = std::unique_ptr<sd_bus, BusDeleter>;
using Msg = std::unique_ptr<sd_bus_message, MsgDeleter>;
using Slot = std::unique_ptr<sd_bus_slot, SlotDeleter>;

// Frees the name and message that a failed call leaves in the error, on whichever path request
// returns. Text from it must be copied first, as request does with the message.
struct ErrorGuard {
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~ErrorGuard() { sd_bus_error_free(&e); }
};

// A request token: letters, digits and "_" only, unique per call.
std::string new_token() {
    // The counter separates calls within the process, also from several threads, and the pid
    // separates processes. With pid 4242, a first call and a random part of 77 the token is
    // "vyrn_4242_0_77".
    static std::atomic<unsigned> counter{0};
    std::random_device rd;
    return "vyrn_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" +
           std::to_string(rd() & 0xffffff);
}

// Lives on the stack of request, and on_response writes to it through the userdata pointer while
// request processes the bus, so no lock is needed.
struct Response {
    bool done = false;
    bool malformed = false;
    // Starts non-zero so that a response whose code was never read cannot pass for success.
    std::uint32_t code = 2;
    std::vector<std::string> uris;
    std::string portal;  // unique name of the portal that took the call
};

int on_response(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* r = static_cast<Response*>(userdata);
    // Only the portal that answered the call may settle it.
    const char* sender = sd_bus_message_get_sender(m);
    // A signal that comes after the first accepted one, or from a sender other than the one that
    // replied to the method call, leaves the response untouched.
    if (r->done || r->portal.empty() || !sender || r->portal != sender) return 0;
    // Set before parsing, so a malformed response also ends the wait in request instead of running
    // into the timeout.
    r->done = true;
    if (sd_bus_message_read(m, "u", &r->code) < 0 ||
        sd_bus_message_enter_container(m, 'a', "{sv}") < 0) {
        r->malformed = true;
        return 0;
    }
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        if (sd_bus_message_read(m, "s", &key) < 0) break;
        if (key && std::strcmp(key, "uris") == 0 &&
            sd_bus_message_enter_container(m, 'v', "as") > 0) {
            char** list = nullptr;
            // The caller owns the list sd-bus returns here: each string is freed after it is
            // copied, then the array itself.
            if (sd_bus_message_read_strv(m, &list) >= 0 && list) {
                for (char** p = list; *p; ++p) {
                    r->uris.emplace_back(*p);
                    free(*p);
                }
                free(list);
            }
            sd_bus_message_exit_container(m);
        } else {
            // The value has to be consumed even when the key is of no interest, because a
            // container can only be left once its contents were read.
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    return 0;
}

bool means_unavailable(const sd_bus_error& e) {
    // Without this check an error that was never filled in would build a string_view from null.
    if (!e.name) return false;
    std::string_view n = e.name;
    return n == SD_BUS_ERROR_SERVICE_UNKNOWN || n == SD_BUS_ERROR_NAME_HAS_NO_OWNER ||
           n == SD_BUS_ERROR_UNKNOWN_METHOD || n == SD_BUS_ERROR_UNKNOWN_OBJECT ||
           n == SD_BUS_ERROR_UNKNOWN_INTERFACE ||
           n.starts_with("org.freedesktop.DBus.Error.Spawn.");
}

// Calls `method` of `interface` with (parent window "", text, options with the
// handle token and `extra`), then waits for the Response signal of the
// request object. The signal is subscribed before the call so it cannot be
// missed.
template <class AppendExtra>
std::expected<Response, PortalError> request(const char* interface, const char* method,
                                             std::string_view text, AppendExtra append_extra,
                                             const Options& options) {
    sd_bus* raw = nullptr;
    if (sd_bus_open_user(&raw) < 0 || !raw)
        return fail(PortalError::Kind::Unavailable, kUnavailable);
    Bus bus(raw);
    const char* unique = nullptr;
    if (sd_bus_get_unique_name(bus.get(), &unique) < 0 || !unique)
        return fail(PortalError::Kind::Unavailable, kUnavailable);
    // Object path elements allow neither ":" nor ".", so the unique name ":1.42" becomes "1_42"
    // and the expected path ends in "/request/1_42/" plus the token.
    std::string sender = unique[0] == ':' ? unique + 1 : unique;
    for (auto& c : sender)
        if (c == '.') c = '_';
    const std::string token = new_token();
    const std::string path = std::string(kObject) + "/request/" + sender + "/" + token;

    // Declared before both slots and so destroyed after them: no subscription outlives the object
    // its callback writes to.
    Response response;
    sd_bus_slot* slot_raw = nullptr;
    // The match names no sender, as the portal's unique name is only known from the reply;
    // on_response makes that check.
    if (sd_bus_match_signal(bus.get(), &slot_raw, nullptr, path.c_str(),
                            "org.freedesktop.portal.Request", "Response", on_response,
                            &response) < 0)
        return fail(PortalError::Kind::Failed, "could not watch the portal request");
    Slot slot(slot_raw);

    sd_bus_message* call_raw = nullptr;
    if (sd_bus_message_new_method_call(bus.get(), &call_raw, kService, kObject, interface, method) <
        0)
        return fail(PortalError::Kind::Failed, "could not build the portal call");
    Msg call(call_raw);
    // A string_view need not end in a null byte, which the "s" argument requires.
    std::string text_copy(text);
    bool built =
        sd_bus_message_append(call.get(), "ss", "", text_copy.c_str()) >= 0 &&
        sd_bus_message_open_container(call.get(), 'a', "{sv}") >= 0 &&
        sd_bus_message_append(call.get(), "{sv}", "handle_token", "s", token.c_str()) >= 0 &&
        append_extra(call.get()) && sd_bus_message_close_container(call.get()) >= 0;
    if (!built) return fail(PortalError::Kind::Failed, "could not build the portal call");

    ErrorGuard err;
    sd_bus_message* reply_raw = nullptr;
    // A timeout of 0 means the library's default, not response_timeout. A Response that arrives
    // before the reply is queued during this call and dispatched later by sd_bus_process.
    int r = sd_bus_call(bus.get(), call.get(), 0, &err.e, &reply_raw);
    Msg reply(reply_raw);
    if (r < 0) {
        if (means_unavailable(err.e) || r == -ECONNREFUSED || r == -ENOENT)
            return fail(PortalError::Kind::Unavailable, kUnavailable);
        std::string why = err.e.message ? err.e.message : std::strerror(-r);
        return fail(PortalError::Kind::Failed, "desktop portal error: " + why);
    }
    const char* owner = sd_bus_message_get_sender(reply.get());
    // Must be set before the first sd_bus_process below, or on_response would drop a genuine
    // queued signal.
    response.portal = owner ? owner : "";
    // Points into the reply message, which therefore has to stay alive until the last use of the
    // handle in the timeout branch.
    const char* handle = nullptr;
    if (sd_bus_message_read(reply.get(), "o", &handle) < 0 || !handle)
        return fail(PortalError::Kind::Failed, "desktop portal error: unexpected reply");
    Slot other_slot;
    if (path != handle) {
        // Older portals choose the request path themselves.
        sd_bus_slot* s = nullptr;
        if (sd_bus_match_signal(bus.get(), &s, nullptr, handle, "org.freedesktop.portal.Request",
                                "Response", on_response, &response) < 0)
            return fail(PortalError::Kind::Failed, "could not watch the portal request");
        other_slot.reset(s);
    }

    // The time allowed for the user starts only now, after the portal has accepted the call.
    const auto deadline = Clock::now() + options.response_timeout;
    while (!response.done) {
        // Queued work is handled until none is left, and only then does the loop look at the clock
        // and sleep.
        r = sd_bus_process(bus.get(), nullptr);
        if (r < 0) return fail(PortalError::Kind::Failed, "desktop portal connection lost");
        if (r > 0) continue;
        auto left =
            std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            // Withdraw the dialog; nothing to do if that fails too.
            sd_bus_call_method(bus.get(), kService, handle, "org.freedesktop.portal.Request",
                               "Close", nullptr, nullptr, "");
            return fail(PortalError::Kind::TimedOut, "the desktop portal did not answer in time");
        }
        r = sd_bus_wait(bus.get(), static_cast<std::uint64_t>(left));
        // An interrupted wait just goes round again, with the remaining time computed afresh.
        if (r < 0 && r != -EINTR)
            return fail(PortalError::Kind::Failed, "desktop portal connection lost");
    }
    if (response.malformed)
        return fail(PortalError::Kind::Failed, "desktop portal error: malformed response");
    if (response.code != 0) return fail(PortalError::Kind::Cancelled, kCancelled);
    return response;
}

int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Gives the decoded path of a file URI on this machine, or nothing for other schemes, other hosts
// and broken escapes.
std::optional<fs::path> local_path_of(std::string_view uri) {
    constexpr std::string_view scheme = "file://";
    if (!uri.starts_with(scheme)) return std::nullopt;
    uri.remove_prefix(scheme.size());
    if (uri.starts_with("localhost/")) uri.remove_prefix(std::string_view("localhost").size());
    if (!uri.starts_with("/")) return std::nullopt;  // a file on another host
    std::string out;
    for (std::size_t i = 0; i < uri.size(); ++i) {
        if (uri[i] == '%') {
            // Two digits must follow the percent sign, so a URI ending in "%2" is rejected.
            if (i + 2 >= uri.size()) return std::nullopt;
            int a = hex(uri[i + 1]);
            int b = hex(uri[i + 2]);
            if (a < 0 || b < 0) return std::nullopt;
            char c = static_cast<char>(a * 16 + b);
            // A null byte would cut the path short wherever it is used as a C string.
            if (c == '\0') return std::nullopt;
            out += c;
            i += 2;
        } else if (uri[i] == '?' || uri[i] == '#') {
            // Only a literal "?" or "#" ends the path; "%23" was decoded above and stays part of
            // the file name.
            break;
        } else {
            out += uri[i];
        }
    }
    return fs::path(out);
}

}  // namespace

bool is_openable_web_address(std::string_view uri) {
    auto colon = uri.find(':');
    if (colon == std::string_view::npos) return false;
    std::string scheme = textutil::ascii_lower(uri.substr(0, colon));
    if (scheme != "http" && scheme != "https") return false;
    std::string_view rest = uri.substr(colon + 1);
    if (!rest.starts_with("//")) return false;
    rest.remove_prefix(2);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // The last "@" ends the user part: "user@host:8443" leaves "host:8443", while "user@" leaves
    // an empty host and is refused.
    auto at = authority.rfind('@');
    std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
    if (host.empty() || host.front() == ':') return false;
    // Spaces and control characters are refused anywhere in the address. The unsigned type keeps
    // bytes above 0x7f from comparing as negative, so non-ASCII text passes.
    for (unsigned char c : uri)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

std::expected<void, PortalError> open_uri(std::string_view uri, const Options& options) {
    // Checked before request, so a refused address never opens a bus connection.
    if (!is_openable_web_address(uri)) return fail(PortalError::Kind::Refused, kOnlyWeb);
    auto r = request(
        "org.freedesktop.portal.OpenURI", "OpenURI", uri, [](sd_bus_message*) { return true; },
        options);
    if (!r) return std::unexpected(r.error());
    return {};
}

std::expected<std::vector<ChosenFile>, PortalError> FileChooser::open(std::string_view title,
                                                                      const Options& options) {
    auto r = request(
        "org.freedesktop.portal.FileChooser", "OpenFile", title,
        [](sd_bus_message* m) {
            // A "b" argument is read as an int from the variable arguments, hence 0 and 1.
            return sd_bus_message_append(m, "{sv}", "multiple", "b", 0) >= 0 &&
                   sd_bus_message_append(m, "{sv}", "modal", "b", 1) >= 0;
        },
        options);
    if (!r) return std::unexpected(r.error());
    std::vector<ChosenFile> files;
    // A URI without a local path stays in the list with local_path empty, so the result matches
    // the portal's list in length and order.
    for (auto& u : r->uris) files.push_back({u, local_path_of(u)});
    return files;
}

}  // namespace portalkit_xdg
