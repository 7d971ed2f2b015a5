// The Updates section on the simulated device: the "updates" member of the device document in
// place of the automatic timer, the policy file, bootc's images and the journal. Nothing here
// runs a command; a restart is only counted in the document.

#include <fmt/format.h>

#include <device/call.hpp>
#include <device/json.hpp>

#include "sections/updates/backend.h"

namespace settings::sections::updates {

namespace {

using device::Json;
namespace calls = device::calls;

// Shared by reads and changes when the device document has no usable "updates" member.
const std::string kNoUpdates = "the simulated device has no update service";

// The "updates" member (of a const or a changing document), or an error when there is none.
template <class J>
std::expected<J*, std::string> member(J& doc) {
    // A member that is present but not an object counts as missing, so what runs on the result can
    // look up keys without testing for that. The pointer leads into `doc` and must not be kept
    // beyond the callback that received it.
    auto it = doc.find("updates");
    if (it == doc.end() || !it->is_object()) return std::unexpected(kNoUpdates);
    return &*it;
}

// What `read` makes of the member; none on a fault or a missing member.
template <class F>
auto read_member(std::string_view op, F&& read) {
    using T = std::invoke_result_t<F, const Json&>;
    // T is whatever `read` returns. When that is itself an optional, the result is an optional
    // inside an optional: the outer one is empty when the read failed, the inner one when the key
    // had no usable value. Callers that don't care which it was flatten the two with
    // value_or(std::nullopt).
    auto r = calls::read_op(op, [&](const Json& doc) -> std::expected<T, std::string> {
        auto u = member(doc);
        if (!u) return std::unexpected(u.error());
        return read(**u);
    });
    return r ? std::optional<T>(std::move(*r)) : std::nullopt;
}

// Changes the member with `change` (which may refuse with an error text).
Status change_member(std::string_view op, const std::function<Status(Json&)>& change) {
    // The member is looked up inside the callback, on the very document being changed. A missing
    // member ends in an error before `change` is called.
    return calls::update_op(op, [&](Json& doc) -> Status {
        auto u = member(doc);
        if (!u) return std::unexpected(u.error());
        return change(**u);
    });
}

// Creates the key or replaces its value without checking it; a caller with a limited set of values
// checks first, as set_schedule does.
Status set_value(std::string_view op, std::string_view key, Json value) {
    return change_member(op, [&](Json& u) -> Status {
        u[std::string(key)] = std::move(value);
        return {};
    });
}

// Indexing a missing key creates it as null, which is not an array, so the first record starts an
// empty list. A value of another type is replaced in the same way.
void record(Json& u, std::string line) {
    if (!u["history"].is_array()) u["history"] = Json::array();
    u["history"].push_back(std::move(line));
}

class SimulatedBackend final : public UpdatesBackend {
  public:
    std::optional<bool> automatic_timer_enabled() override {
        return read_member("updates.automatic_timer_enabled",
                           [](const Json& u) {
                               // A missing key and a value that is not a boolean both read as
                               // none, which keeps "unknown" apart from "off".
                               auto it = u.find("automatic");
                               return it != u.end() && it->is_boolean()
                                          ? std::optional<bool>(it->get<bool>())
                                          : std::nullopt;
                           })
            .value_or(std::nullopt);
    }
    Status set_automatic_timer(bool enabled) override {
        return set_value("updates.set_automatic_timer", "automatic", enabled);
    }
    std::optional<std::string> rollback_image() override {
        return read_member("updates.rollback_image",
                           [](const Json& u) { return calls::opt_str(u, "rollback_image"); })
            .value_or(std::nullopt);
    }
    Status rollback() override {
        return change_member("updates.rollback", [](Json& u) -> Status {
            // Tested before anything is written, so a refused rollback leaves the member as it
            // was.
            auto previous = calls::opt_str(u, "rollback_image");
            if (!previous) return std::unexpected(std::string("no previous image is retained"));
            // The previous image boots next; what runs now becomes the one to fall back to.
            u["staged"] = *previous;
            // With "A" booted and "B" retained, "staged" becomes "B", "rollback_image" becomes "A"
            // and "booted" stays "A". Testing with contains first avoids creating an empty
            // "booted" key; without that key the fallback image is set to null.
            u["rollback_image"] = u.contains("booted") ? u["booted"] : Json();
            record(u, fmt::format("Rollback to {} staged", *previous));
            return {};
        });
    }
    std::string schedule() override {
        auto label = read_member("updates.schedule",
                                 [](const Json& u) { return calls::str_or(u, "schedule"); });
        // A label that schedule_action does not know is not shown: like a failed read, it ends in
        // "System schedule".
        if (label && schedule_action(*label)) return *label;
        return "System schedule";
    }
    Status set_schedule(std::string_view label) override {
        // The same test as in schedule(), so a label stored here is one that schedule() will give
        // back unchanged.
        if (!schedule_action(label)) return std::unexpected(std::string("unknown update schedule"));
        return set_value("updates.set_schedule", "schedule", std::string(label));
    }
    // Anything that stops the read counts as not allowed.
    bool metered_allowed() override {
        return read_member("updates.metered_allowed",
                           [](const Json& u) { return calls::bool_or(u, "metered_allowed"); })
            .value_or(false);
    }
    Status set_metered_allowed(bool allowed) override {
        return set_value("updates.set_metered_allowed", "metered_allowed", allowed);
    }
    // Stages the available image but leaves "booted" alone. With "available" at "C", "staged"
    // becomes "C", "available" becomes null and the history gains "Update C staged for next boot".
    Status run_deployment_update() override {
        return change_member("updates.run_deployment_update", [](Json& u) -> Status {
            auto available = calls::opt_str(u, "available");
            // Having nothing to install is a success, noted in the history, not an error.
            if (!available) {
                record(u, "No update available");
                return {};
            }
            u["staged"] = *available;
            u["available"] = nullptr;
            record(u, fmt::format("Update {} staged for next boot", *available));
            return {};
        });
    }
    std::expected<FirmwareLists, std::string> refresh_firmware() override {
        // Firmware follows its own backend, which is the simulated device here too.
        return refresh_firmware_lists();
    }
};

class SimulatedPower final : public SystemPower {
  public:
    Status reboot() override {
        return change_member("updates.reboot", [](Json& u) -> Status {
            // A missing counter starts from 0, so the first request writes 1. "booted" and
            // "staged" are not touched: nothing boots.
            auto count = calls::opt_uint(u, "reboot_requests").value_or(0);
            u["reboot_requests"] = count + 1;
            return {};
        });
    }
};

}  // namespace

// The backend has no fields of its own. Its state lives in the device document, so separate
// instances work on the same data.
std::shared_ptr<UpdatesBackend> simulated_updates_backend() {
    return std::make_shared<SimulatedBackend>();
}

std::shared_ptr<SystemPower> simulated_power() { return std::make_shared<SimulatedPower>(); }

OsImageStatus simulated_os_image_status() {
    // Carries both values out of a single read, so they describe the same document.
    struct Read {
        std::string os_name;
        std::optional<std::string> staged;
    };
    auto r = read_member("updates.os_image_status", [](const Json& u) {
        return Read{calls::str_or(u, "os_name"), calls::opt_str(u, "staged")};
    });
    OsImageStatus status;
    // An empty name is treated like a failed read: both give kDefaultOsName. `staged` stays unset
    // unless the read succeeded.
    status.os_name = r && !r->os_name.empty() ? r->os_name : std::string(kDefaultOsName);
    if (r) status.staged = r->staged;
    return status;
}

// The rollback image is passed in by the caller and serves only the protection text; the rest
// comes from one read of the document.
UpdateHealth simulated_update_health(const std::optional<std::string>& rollback_image) {
    struct Read {
        std::vector<std::string> history;
        std::optional<std::string> release_notes;
        bool confirmation = false;
    };
    auto r = read_member("updates.health", [](const Json& u) {
        Read read;
        if (auto h = u.find("history"); h != u.end() && h->is_array()) {
            // Entries are joined one to a line because journal_history takes journal text; entries
            // that are not strings are skipped.
            std::string lines;
            for (const auto& line : *h)
                if (line.is_string()) lines += line.get<std::string>() + "\n";
            read.history = journal_history(lines);
        }
        read.release_notes = calls::opt_str(u, "release_notes");
        read.confirmation = calls::bool_or(u, "boot_confirmation");
        return read;
    });
    UpdateHealth health;
    if (r) {
        // The journal shows its last six lines.
        auto& h = r->history;
        // The oldest lines are dropped from the front: of eight, the first two go. The size test
        // is needed because end() - 6 would fall before the start of a shorter list.
        if (h.size() > 6) h.erase(h.begin(), h.end() - 6);
        health.history = std::move(h);
        health.release_notes = std::move(r->release_notes);
    }
    // Set even when the read failed, in which case the confirmation counts as false while history
    // and release notes stay empty.
    health.protection = protection_text(r && r->confirmation, rollback_image);
    return health;
}

}  // namespace settings::sections::updates
