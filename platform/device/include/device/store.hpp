#pragma once
// The simulated device: one JSON document on disk that every hardware service
// (network, Bluetooth, audio, displays, power, printers, ...) reads and changes,
// so that two processes see the same machine and tests can set up any state.
//
// Usage (service code, in a .cpp):
//
//   #include <device/json.hpp>      // full nlohmann types
//   #include <device/store.hpp>
//
//   auto& store = device::store();  // the store at $VYRN_DEVICE_STATE (or the XDG default)
//   if (auto f = store.fault("network.set_wifi")) return std::unexpected(*f);
//   auto on = store.read([](const device::Json& d) { return
//   d["network"]["wifi"]["enabled"].get<bool>(); });
//   // on: std::expected<bool, std::string>
//
//   auto r = store.update([&](device::Json& d) -> std::expected<void, std::string> {
//       d["network"]["wifi"]["enabled"] = true;   // returning an error writes nothing
//       return {};
//   });
//
// `read` hands the callback a parsed document cached by the file's inode, size and
// mtime, so a read costs one stat() when nothing changed. `update` takes an
// exclusive flock() on "<file>.lock", re-reads, applies the callback to a copy and
// writes the result atomically (temp file, fsync, rename, fsync of the directory).
// The callback may return void, or std::expected<T, std::string>; an error leaves
// the file untouched. A missing file is seeded with a plausible laptop; a file
// that is not a JSON object is moved to "<file>.bad" and reseeded with a warning.
//
// Faults: the document's "faults" object maps "<module>.<operation>" to an error
// text; `fault(op)` returns that text so a call can fail with it.
//
// Slow operations call `simulate_delay(ms)`; VYRN_DEVICE_FAST=1 makes it return at once.

#include <chrono>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace device {

using Json = nlohmann::ordered_json;

// $VYRN_DEVICE_STATE, else $XDG_STATE_HOME/vyrn/device.json (XDG_STATE_HOME
// defaulting to $HOME/.local/state).
std::filesystem::path default_path();

// The document a fresh device file is seeded with.
const Json& seed_document();

namespace detail {
template <class T>
struct is_expected : std::false_type {};
template <class T, class E>
struct is_expected<std::expected<T, E>> : std::true_type {};
}  // namespace detail

// Whether this process chose the simulated device for any component: VYRN_DEVICE_STATE is set,
// or a VYRN_<COMPONENT>_BACKEND variable says "simulated". Asks nothing else.
bool chosen();

// What the process store answers when the simulated device was not chosen.
inline constexpr std::string_view kNotChosen =
    "the simulated device is not in use (it is chosen with --simulated or VYRN_DEVICE_STATE)";

class Store {
  public:
    // `only_when_chosen`: the store neither reads nor creates anything while chosen() is false
    // (the process store: the machine's services are never stood in for by accident).
    explicit Store(std::filesystem::path path, bool only_when_chosen = false);
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // The current document (seeding or repairing the file if needed).
    std::expected<std::shared_ptr<const Json>, std::string> snapshot();

    // fn(const Json&) -> R. Result: std::expected<R, std::string>, or R itself when R
    // is already a std::expected<T, std::string>.
    template <class F>
    auto read(F&& fn) {
        using R = std::invoke_result_t<F, const Json&>;
        using Out = std::conditional_t<
            detail::is_expected<R>::value, R,
            std::expected<std::conditional_t<std::is_void_v<R>, void, R>, std::string>>;
        auto snap = snapshot();
        if (!snap) return Out(std::unexpected(std::move(snap.error())));
        try {
            if constexpr (std::is_void_v<R>) {
                std::invoke(std::forward<F>(fn), **snap);
                return Out();
            } else {
                return Out(std::invoke(std::forward<F>(fn), **snap));
            }
        } catch (const std::exception& e) {
            // A hand-edited file may lack a member or hold the wrong type.
            return Out(std::unexpected(malformed(e)));
        }
    }

    // fn(Json&) -> void or std::expected<T, std::string>. Result: std::expected<T, std::string>.
    // The document is written only when fn succeeds.
    template <class F>
    auto update(F&& fn) {
        using R = std::invoke_result_t<F, Json&>;
        if constexpr (std::is_void_v<R>) {
            return update_raw([&](Json& d) -> std::expected<void, std::string> {
                std::invoke(fn, d);
                return {};
            });
        } else {
            static_assert(detail::is_expected<R>::value,
                          "update callback must return void or std::expected<T, std::string>");
            std::optional<R> out;
            auto r = update_raw([&](Json& d) -> std::expected<void, std::string> {
                out.emplace(std::invoke(fn, d));
                if (!*out) return std::unexpected(out->error());
                return {};
            });
            if (!r) return R(std::unexpected(std::move(r.error())));
            return std::move(*out);
        }
    }

    // The error text configured for "<module>.<operation>" in the "faults" member.
    std::optional<std::string> fault(std::string_view op);

    // Replaces the whole document (tests set up states with it).
    std::expected<void, std::string> replace(const Json& doc);

    struct Cached;  // parsed document plus the file identity it came from

    // "device state is missing or has a malformed entry: <what>".
    static std::string malformed(const std::exception& e);

  private:
    std::expected<void, std::string> update_raw(
        const std::function<std::expected<void, std::string>(Json&)>& fn);

    std::filesystem::path path_;
    std::filesystem::path lock_path_;
    bool only_when_chosen_ = false;
    std::mutex mu_;
    std::shared_ptr<const Cached> cache_;
};

// The store for default_path(), one per path per process (the path is resolved on
// every call, so a test that changes $VYRN_DEVICE_STATE gets its own store). It answers
// kNotChosen, and writes nothing, unless chosen().
Store& store();

// Sleeps for a simulated slow operation unless VYRN_DEVICE_FAST=1.
void simulate_delay(std::chrono::milliseconds ms);

}  // namespace device
