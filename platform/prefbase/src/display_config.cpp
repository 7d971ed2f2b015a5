/*
 * Reads, checks and changes the display layout, with a timed safety test around each accepted
 * change. Every public operation except validate_for goes to the display server when there is an X
 * display, and otherwise works on the "displays" object of the device store, which holds the
 * running "config" and the latest "transaction". A request makes the new layout run at once and
 * remembers the previous one; confirming keeps it, while reverting or passing the deadline puts
 * the previous one back. Overdue tests are settled first in each store operation, so callers do
 * not act on an expired layout.
 */
#include "prefbase/display_config.hpp"

#include <fmt/format.h>
#include <vyrn_rt/log.h>

#include <cmath>
#include <device/json.hpp>
#include <device/store.hpp>
#include <set>

#include "display_model.hpp"
#include "display_server.hpp"

namespace prefbase::hardware {

using detail::Json;

namespace {

// Applies in both directions: 65535 and -65535 are accepted, 65536 is not.
constexpr std::int32_t kMaxCoordinate = 65535;

const char* kSafetyTestRestored = "The previous layout was restored at the end of the safety test.";

// Needs an object with a numeric id and state; a missing key or wrong type throws inside the try
// and gives none. A missing deadline reads as 0, and a message that is not a string, such as the
// stored null, is left empty.
std::optional<DisplayTransaction> record_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    DisplayTransaction t;
    try {
        t.id = j.at("id").get<std::uint64_t>();
        t.state = j.at("state").get<std::uint8_t>();
        t.restore_deadline_ms = j.value("restore_deadline_ms", std::uint64_t{0});
        if (auto m = j.find("message"); m != j.end() && m->is_string())
            t.message = m->get<std::string>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
    return t;
}

// Replaces a missing or non-object "displays" member with an empty object, so callers can index
// the result freely. It can modify the document, so the read-only paths use find instead.
Json& displays_of(Json& doc) {
    Json& d = doc["displays"];
    if (!d.is_object()) d = Json::object();
    return d;
}

// Restores the previous layout of a transaction whose safety test ran out. True when the
// document changed.
bool settle(Json& doc, std::uint64_t now) {
    Json& d = displays_of(doc);
    Json& tx = d["transaction"];
    if (!tx.is_object()) return false;
    auto rec = record_from_json(tx);
    // The deadline itself already counts as expired: with a deadline of 5000, the test still runs
    // at 4999 and is over at 5000.
    if (!rec || rec->state != DisplayTransaction::kAwaitingUser || now < rec->restore_deadline_ms)
        return false;
    d["config"] = tx.value("previous", Json::object());
    // Leaving the awaiting state makes a second call do nothing, so settling before every
    // operation is harmless.
    tx["state"] = DisplayTransaction::kReverted;
    tx["message"] = kSafetyTestRestored;
    return true;
}

// Tells three cases apart: no transaction (an empty optional), a readable record, and a damaged
// record, which is an error so that a change is not built on it.
std::expected<std::optional<DisplayTransaction>, std::string> current(Json& doc) {
    Json& tx = displays_of(doc)["transaction"];
    // Indexing inserts null for a missing key, so an absent transaction and a null one look the
    // same here.
    if (tx.is_null()) return std::optional<DisplayTransaction>();
    auto rec = record_from_json(tx);
    if (!rec) return std::unexpected(std::string("the display transaction record is damaged"));
    return rec;
}

// Compares only the id. Each new request takes the next number, so a caller still holding record 4
// after request 5 was stored is refused and cannot keep or revert somebody else's change.
std::expected<void, std::string> check_current(const std::optional<DisplayTransaction>& cur,
                                               const DisplayTransaction& record) {
    if (!cur || cur->id != record.id)
        return std::unexpected(
            fmt::format("display transaction {} is no longer current", record.id));
    return {};
}

}  // namespace

namespace detail {

// Looks with a read first, so that ordinary loads do not cause a store update. The update runs
// settle, which checks state and deadline again, because the transaction may have been confirmed
// or replaced between the two steps.
void settle_if_due() {
    auto& store = device::store();
    auto due = store.read([](const Json& doc) {
        auto d = doc.find("displays");
        if (d == doc.end() || !d->is_object()) return false;
        auto tx = d->find("transaction");
        if (tx == d->end()) return false;
        auto rec = record_from_json(*tx);
        return rec && rec->state == DisplayTransaction::kAwaitingUser &&
               unix_ms() >= rec->restore_deadline_ms;
    });
    // A failed read is passed over here; the loaders read the store again afterwards and log their
    // own failure.
    if (!due || !*due) return;
    // The safety test ran out while nobody watched: restore the previous layout now.
    auto r = store.update([](Json& doc) { settle(doc, unix_ms()); });
    if (!r)
        vyrn_rt::log::warn("vyrn::prefbase", "could not restore the previous display layout",
                           {{"error", r.error()}});
}

}  // namespace detail

DisplayConfig DisplayConfig::load() {
    if (auto x = detail::x_display()) {
        auto reading = detail::DisplayServer::of(*x).reading();
        return reading ? reading->running : DisplayConfig{};
    }
    auto& store = device::store();
    if (auto f = store.fault("hardware.display_config.load")) {
        vyrn_rt::log::warn("vyrn::prefbase", "display configuration is unavailable",
                           {{"error", *f}});
        return {};
    }
    // Must precede the read below, or a layout whose test has run out would still be reported as
    // the running one.
    detail::settle_if_due();
    auto r = store.read([](const Json& doc) {
        auto d = doc.find("displays");
        if (d == doc.end() || !d->is_object()) return DisplayConfig{};
        auto c = d->find("config");
        return c == d->end() ? DisplayConfig{} : detail::config_from_json(*c);
    });
    if (!r) {
        vyrn_rt::log::warn("vyrn::prefbase", "display configuration is unavailable",
                           {{"error", r.error()}});
        return {};
    }
    return *r;
}

// Walks the connected outputs, not the entries of the config: an entry for an absent connector is
// ignored, and a connected output without an entry is judged as a default OutputConfig. The first
// broken rule is returned as the reason. Disabled outputs go through the same checks as enabled
// ones.
std::expected<void, std::string> DisplayConfig::validate_for(
    const DisplayConfig& config, const std::vector<OutputDescriptor>& outputs) {
    if (outputs.empty()) return std::unexpected(std::string("no outputs are connected"));
    auto find = [&](const std::string& connector) -> const OutputDescriptor* {
        for (const auto& o : outputs)
            if (o.connector == connector) return &o;
        return nullptr;
    };
    auto entry_of = [&](const std::string& connector) {
        auto it = config.outputs.find(connector);
        return it == config.outputs.end() ? OutputConfig{} : it->second;
    };

    std::size_t enabled = 0, primaries = 0;
    for (const auto& out : outputs) {
        const OutputConfig e = entry_of(out.connector);
        const std::string& c = out.connector;
        // The finite test is needed because NaN compares false with both bounds and would slip
        // through. The bounds 0.5 and 4.0 themselves are allowed.
        if (!std::isfinite(e.scale) || e.scale < 0.5 || e.scale > 4.0)
            return std::unexpected(
                fmt::format("scale {} of output {} is out of range", e.scale, c));
        if (std::abs(e.position.first) > kMaxCoordinate ||
            std::abs(e.position.second) > kMaxCoordinate)
            return std::unexpected(fmt::format("position of output {} is out of range", c));
        // A scale note marks an output that must stay at 1.0; the small tolerance forgives
        // floating-point rounding, while 1.25 is refused.
        if (out.scale_note && std::abs(e.scale - 1.0) > 1e-9)
            return std::unexpected(
                fmt::format("output {} cannot be scaled on its own: {}", c, *out.scale_note));
        if (!out.can_run(e.transform))
            return std::unexpected(fmt::format("the display driver cannot rotate output {}", c));
        if (e.mode && !out.has_mode(*e.mode))
            return std::unexpected(
                fmt::format("output {} does not support the mode {}", c, e.mode->label()));
        if (e.hdr && !out.supports_hdr)
            return std::unexpected(fmt::format("output {} does not support HDR", c));
        if (e.vrr && !out.supports_vrr)
            return std::unexpected(
                fmt::format("output {} does not support variable refresh rate", c));
        if (e.color_profile && !out.color_profiles.contains(*e.color_profile))
            return std::unexpected(
                fmt::format("output {} has no colour profile {}", c, *e.color_profile));
        if (e.mirror) {
            if (*e.mirror == c)
                return std::unexpected(fmt::format("output {} cannot mirror itself", c));
            if (!find(*e.mirror))
                return std::unexpected(
                    fmt::format("output {} cannot mirror {}: no such output", c, *e.mirror));
            // The target has to be enabled and show its own picture, which rules out chains and
            // loops: if A mirrors B and B mirrors A, the check of A already fails because B has a
            // mirror.
            const OutputConfig target = entry_of(*e.mirror);
            if (!target.enabled)
                return std::unexpected(
                    fmt::format("output {} cannot mirror {}: it is disabled", c, *e.mirror));
            if (target.mirror)
                return std::unexpected(fmt::format(
                    "output {} cannot mirror {}: it mirrors another output", c, *e.mirror));
        }
        if (e.primary && !e.enabled)
            return std::unexpected(fmt::format("output {} is disabled and cannot be primary", c));
        if (e.enabled) ++enabled;
        if (e.primary) ++primaries;
    }
    // Mirroring outputs count as enabled too. Having no primary at all is accepted; only a second
    // one is refused.
    if (enabled == 0) return std::unexpected(std::string("at least one output must stay enabled"));
    if (primaries > 1) return std::unexpected(std::string("only one output can be primary"));
    return {};
}

// The error channel is for store faults and a damaged record. A layout that fails validation is
// still stored and returned as a transaction, in state kRejected with the reason as its message,
// so callers must look at the state as well.
std::expected<DisplayTransaction, std::string> DisplayTransaction::request(
    const DisplayConfig& config) {
    if (auto x = detail::x_display()) return detail::DisplayServer::of(*x).request(config);
    auto& store = device::store();
    if (auto f = store.fault("hardware.display_transaction.request")) return std::unexpected(*f);
    return store.update([&](Json& doc) -> std::expected<DisplayTransaction, std::string> {
        const std::uint64_t now = unix_ms();
        // Settling first means that the layout saved as previous below is the restored one, not
        // one whose test has already expired.
        settle(doc, now);
        auto cur = current(doc);
        if (!cur) return std::unexpected(cur.error());
        Json& d = displays_of(doc);
        Json previous = d.value("config", Json::object());
        if (*cur && (*cur)->in_progress()) {
            const Json& tx = d["transaction"];
            // Asking again for the layout under test returns the existing record with its old
            // deadline, so repeated requests do not prolong the test.
            if (detail::config_from_json(tx.value("config", Json::object())) == config)
                return **cur;
            // A newer layout replaces one still under test; the layout to come back to stays
            // the one that ran before the first of them.
            previous = tx.value("previous", Json::object());
            // With A running and B under test, a request for C goes back to A first. If C is
            // rejected, A is what remains; if C is accepted, its previous layout is A, not the
            // unconfirmed B.
            d["config"] = previous;
        }
        DisplayTransaction rec;
        // Ids start at 1 and rejected requests use one up as well, so each stored request replaces
        // the record before it under a new id.
        rec.id = (*cur ? (*cur)->id : 0) + 1;
        // Unreadable outputs become an empty list, which validate_for refuses, so the request ends
        // as rejected.
        auto outputs = detail::outputs_from_device(doc).value_or(std::vector<OutputDescriptor>{});
        if (auto valid = DisplayConfig::validate_for(config, outputs); !valid) {
            rec.state = kRejected;
            rec.message = valid.error();
        } else {
            rec.state = kAwaitingUser;
            rec.restore_deadline_ms = now + kSafetyTestMillis;
            // The new layout is in force from here, before anybody confirms it; the deadline is
            // what undoes it if no answer comes.
            d["config"] = detail::config_to_json(config);
        }
        // The stored config lets a repeated request be recognised, and previous is what settle and
        // request_revert put back.
        d["transaction"] = Json{
            {"id", rec.id},
            {"state", rec.state},
            {"message", rec.message ? Json(*rec.message) : Json(nullptr)},
            {"restore_deadline_ms", rec.restore_deadline_ms},
            {"requested_ms", now},
            {"config", detail::config_to_json(config)},
            {"previous", previous},
        };
        return rec;
    });
}

std::optional<DisplayTransaction> DisplayTransaction::load() {
    if (auto x = detail::x_display()) return detail::DisplayServer::of(*x).transaction();
    auto& store = device::store();
    if (auto f = store.fault("hardware.display_transaction.load")) {
        vyrn_rt::log::warn("vyrn::prefbase", "display transaction is unavailable", {{"error", *f}});
        return std::nullopt;
    }
    detail::settle_if_due();
    auto read = store.read([](const Json& doc) -> std::optional<DisplayTransaction> {
        auto d = doc.find("displays");
        if (d == doc.end() || !d->is_object()) return std::nullopt;
        auto tx = d->find("transaction");
        // A damaged record reads as no transaction here, whereas request, confirm and revert
        // report it as an error.
        return tx == d->end() ? std::nullopt : record_from_json(*tx);
    });
    if (!read) {
        vyrn_rt::log::warn("vyrn::prefbase", "display transaction is unavailable",
                           {{"error", read.error()}});
        return std::nullopt;
    }
    return *read;
}

std::expected<void, std::string> DisplayTransaction::request_confirmation(
    const DisplayTransaction& record) {
    if (auto x = detail::x_display()) return detail::DisplayServer::of(*x).confirm(record);
    auto& store = device::store();
    if (auto f = store.fault("hardware.display_transaction.request_confirmation"))
        return std::unexpected(*f);
    return store.update([&](Json& doc) -> std::expected<void, std::string> {
        // A confirmation that arrives at or after the deadline therefore finds the transaction
        // reverted and is refused; it cannot bring the tested layout back.
        settle(doc, unix_ms());
        auto cur = current(doc);
        if (!cur) return std::unexpected(cur.error());
        if (auto ok = check_current(*cur, record); !ok) return ok;
        // Confirming a kept change again succeeds without touching anything. A state not listed
        // falls through to be marked as kept; the config needs no change, since the tested layout
        // is already in it.
        switch ((*cur)->state) {
            case kKept:
                return {};
            case kReverted:
                return std::unexpected(std::string("the display change was already reverted"));
            case kRejected:
                return std::unexpected(std::string("the display change was rejected"));
            default:
                break;
        }
        Json& tx = displays_of(doc)["transaction"];
        tx["state"] = kKept;
        tx["message"] = nullptr;
        return {};
    });
}

std::expected<void, std::string> DisplayTransaction::request_revert(
    const DisplayTransaction& record) {
    if (auto x = detail::x_display()) return detail::DisplayServer::of(*x).revert(record);
    auto& store = device::store();
    if (auto f = store.fault("hardware.display_transaction.request_revert"))
        return std::unexpected(*f);
    return store.update([&](Json& doc) -> std::expected<void, std::string> {
        // If the deadline has passed, this already restores the previous layout, and the switch
        // below then answers success for the reverted state.
        settle(doc, unix_ms());
        auto cur = current(doc);
        if (!cur) return std::unexpected(cur.error());
        if (auto ok = check_current(*cur, record); !ok) return ok;
        switch ((*cur)->state) {
            case kReverted:
                return {};
            // Keeping is final: previous is no longer used for this transaction, and going back
            // takes a new request.
            case kKept:
                return std::unexpected(std::string("the display change was already kept"));
            case kRejected:
                return std::unexpected(std::string("the display change was rejected"));
            default:
                break;
        }
        Json& d = displays_of(doc);
        Json& tx = d["transaction"];
        d["config"] = tx.value("previous", Json::object());
        tx["state"] = kReverted;
        // A revert on demand leaves no message, which sets it apart from one at the deadline,
        // where settle stores the safety test text.
        tx["message"] = nullptr;
        return {};
    });
}

}  // namespace prefbase::hardware
