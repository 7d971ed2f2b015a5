/*
 * Lists and changes printer queues, print jobs, driverless printers and scanners, either through
 * CUPS or on the "printing" object of a JSON document. The operations first ask detail::route
 * which side to use: an error normally ends the call, true hands it to the cups namespace, and
 * false runs the lambda given to the document helpers. Reads turn JSON entries into the public
 * structs and tolerate missing or mistyped fields. Changes look entries up by name, id or
 * identifier, check the request first, and then edit the JSON in place.
 */
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <sysbridge/printing.hpp>

#include "cups.hpp"
#include "device_call.hpp"
#include "route.hpp"

namespace sysbridge::printing {

using detail::Json;

namespace {

// Both tables are indexed by the numeric value of their enum, so their order has to match the enum
// declarations: "paused" at index 2 is read back as static_cast<QueueState>(2). The same words are
// stored in the document, so renaming one makes saved entries unreadable.
constexpr std::string_view kQueueStates[] = {"ready", "printing", "paused", "offline"};
constexpr std::string_view kJobStates[] = {"waiting",  "held",   "printing",  "stopped",
                                           "canceled", "failed", "completed", "unknown"};

std::string_view queue_state_id(QueueState s) { return kQueueStates[static_cast<int>(s)]; }
std::string_view job_state_id(JobState s) { return kJobStates[static_cast<int>(s)]; }

// Unknown text gives nullopt, so each caller picks its own fallback: Offline for queues, Unknown
// for jobs.
std::optional<QueueState> queue_state_from(std::string_view s) {
    for (int i = 0; i < 4; ++i)
        if (kQueueStates[i] == s) return static_cast<QueueState>(i);
    return std::nullopt;
}
std::optional<JobState> job_state_from(std::string_view s) {
    // The bound is written by hand and must change together with kJobStates.
    for (int i = 0; i < 8; ++i)
        if (kJobStates[i] == s) return static_cast<JobState>(i);
    return std::nullopt;
}

const std::string kNoService = "the printing service is not running";

// The pointer refers into doc, so it is usable only while doc lives. In callers, the first
// dereference of **p unwraps the expected and the second follows this pointer.
std::expected<const Json*, std::string> printing_of(const Json& doc) {
    auto p = doc.find("printing");
    if (p == doc.end() || !p->is_object()) return std::unexpected(kNoService);
    return &*p;
}
std::expected<Json*, std::string> printing_of(Json& doc) {
    auto p = doc.find("printing");
    if (p == doc.end() || !p->is_object()) return std::unexpected(kNoService);
    return &*p;
}

// Used on the write path, where a missing or mistyped list is replaced by an empty array so that
// callers can search and append without further checks. The argument must be an object, which
// printing_of has already ensured.
Json& list_of(Json& printing, const char* key) {
    Json& l = printing[key];
    if (!l.is_array()) l = Json::array();
    return l;
}

std::string no_queue(std::string_view name) {
    return fmt::format("printer queue \"{}\" does not exist", name);
}
std::string no_job(std::string_view id) {
    return fmt::format("print job \"{}\" does not exist", id);
}

PrintQueue queue_from(const Json& q) {
    PrintQueue out;
    out.name = detail::str_or(q, "name");
    out.detail = detail::opt_str(q, "detail");
    if (auto t = q.find("texts"); t != q.end() && t->is_array())
        for (const auto& s : *t)
            if (s.is_string()) out.other_texts.push_back(s.get<std::string>());
    // A missing or null list leaves supplies unset, while an empty array gives a list that is
    // present but empty, so the two cases stay distinguishable.
    if (auto s = q.find("supplies"); s != q.end() && s->is_array()) {
        out.supplies.emplace();
        for (const auto& sup : *s) {
            if (!sup.is_object()) continue;
            PrinterSupply ps{detail::str_or(sup, "name"), std::nullopt};
            // A level above 100 is dropped but the supply is kept: 250 yields the name with no
            // level. The check also makes the narrowing to eight bits lossless.
            if (auto l = detail::opt_uint(sup, "level"); l && *l <= 100)
                ps.level = static_cast<std::uint8_t>(*l);
            out.supplies->push_back(std::move(ps));
        }
    }
    out.live_details = detail::bool_or(q, "live_details");
    out.is_default = detail::bool_or(q, "default");
    out.accepting_jobs = detail::bool_or(q, "accepting_jobs");
    out.state = queue_state_from(detail::str_or(q, "state")).value_or(QueueState::Offline);
    return out;
}

PrintJob job_from(const Json& j) {
    PrintJob out;
    out.id = detail::str_or(j, "id");
    out.destination = detail::str_or(j, "destination");
    out.first_detail = detail::str_or(j, "first_detail");
    out.second_detail = detail::str_or(j, "second_detail");
    out.note = detail::str_or(j, "note");
    out.impressions_completed = detail::opt_uint(j, "impressions_completed");
    out.impressions_total = detail::opt_uint(j, "impressions_total");
    // Negative sizes are skipped, since the cast would turn -1 into a huge unsigned number.
    if (auto s = j.find("size"); s != j.end() && s->is_number_integer() && s->get<long long>() >= 0)
        out.size = static_cast<std::uint64_t>(s->get<long long>());
    // A job with no state text keeps the struct's default, whereas text that is not in the table
    // becomes Unknown.
    if (auto s = detail::opt_str(j, "state"))
        out.state = job_state_from(*s).value_or(JobState::Unknown);
    return out;
}

// CUPS queue names: printable, no space, '/', '#' or '\', at most 127 bytes.
std::string queue_name_for(std::string_view shown) {
    std::string out;
    for (unsigned char c : shown) {
        if (out.size() >= 127) break;
        // Replacement works byte by byte, so a character of two UTF-8 bytes becomes two
        // underscores: "Büro 2" gives "B__ro_2". As the output is pure ASCII, the cut at 127 bytes
        // cannot split a character.
        out += (c <= 0x20 || c == 0x7f || c >= 0x80 || c == '/' || c == '#' || c == '\\')
                   ? '_'
                   : static_cast<char>(c);
    }
    // Every input byte produces one output byte, so the fallback applies only when the shown name
    // is empty.
    return out.empty() ? std::string("Printer") : out;
}

// Driverless printers are reached over IPP, directly or by their DNS-SD service name.
bool valid_ipp_uri(std::string_view uri) {
    if (!(uri.starts_with("ipp://") || uri.starts_with("ipps://") || uri.starts_with("dnssd://")))
        return false;
    if (uri.size() > 1024) return false;
    const auto host = uri.substr(uri.find("://") + 3);
    if (host.empty() || host.front() == '/') return false;
    return std::none_of(uri.begin(), uri.end(), [](char c) {
        // Where char is signed, bytes from 0x80 up are negative and would wrongly count as control
        // characters without this cast.
        const auto u = static_cast<unsigned char>(c);
        return u <= 0x20 || u == 0x7f;
    });
}

}  // namespace

std::optional<std::uint32_t> PrintJob::progress_percent() const {
    // An unknown or zero total has no meaningful percentage, and the zero test also guards the
    // division below.
    if (!impressions_total || *impressions_total == 0 || !impressions_completed)
        return std::nullopt;
    // Widening to 64 bits comes before the multiplication to leave it room. Division rounds down,
    // so 3 of 8 gives 37, and a count past the total, such as 12 of 10, gives 120 and is capped at
    // 100.
    const auto pct = static_cast<std::uint64_t>(*impressions_completed) * 100 / *impressions_total;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(pct, 100));
}

std::expected<std::vector<PrintQueue>, std::string> queues() {
    auto via = detail::route(cups::chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) return cups::queues();
    return detail::read_op(
        "printing.queues",
        [](const Json& doc) -> std::expected<std::vector<PrintQueue>, std::string> {
            auto p = printing_of(doc);
            if (!p) return std::unexpected(p.error());
            std::vector<PrintQueue> out;
            // Entries without a name are left out, because the name is the key by which the other
            // operations find a queue.
            if (auto l = (*p)->find("queues"); l != (*p)->end() && l->is_array())
                for (const auto& q : *l)
                    if (q.is_object() && !detail::str_or(q, "name").empty())
                        out.push_back(queue_from(q));
            return out;
        });
}

std::expected<std::vector<PrintJob>, std::string> jobs() {
    auto via = detail::route(cups::chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) return cups::jobs();
    return detail::read_op(
        "printing.jobs", [](const Json& doc) -> std::expected<std::vector<PrintJob>, std::string> {
            auto p = printing_of(doc);
            if (!p) return std::unexpected(p.error());
            std::vector<PrintJob> out;
            // A job without an id could not be addressed by cancel_job or retry_job, so it is not
            // listed.
            if (auto l = (*p)->find("jobs"); l != (*p)->end() && l->is_array())
                for (const auto& j : *l)
                    if (j.is_object() && !detail::str_or(j, "id").empty())
                        out.push_back(job_from(j));
            return out;
        });
}

std::expected<std::vector<DriverlessPrinter>, std::string> discover_driverless() {
    auto via = detail::route(cups::chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) return cups::discover_driverless();
    auto& store = device::store();
    // A fault for this operation is reported at once, before the simulated wait.
    if (auto f = store.fault("printing.discover_driverless")) return std::unexpected(*f);
    // Browsing the network for IPP printers takes a while.
    device::simulate_delay(std::chrono::milliseconds(1500));
    return store.read(
        [](const Json& doc) -> std::expected<std::vector<DriverlessPrinter>, std::string> {
            auto p = printing_of(doc);
            if (!p) return std::unexpected(p.error());
            // Identifiers of existing queues are gathered first, so that the loop over discovered
            // printers can filter against the complete set.
            std::vector<std::string> added;
            if (auto l = (*p)->find("queues"); l != (*p)->end() && l->is_array())
                for (const auto& q : *l)
                    if (auto id = q.is_object() ? detail::opt_str(q, "identifier") : std::nullopt)
                        added.push_back(*id);
            std::vector<DriverlessPrinter> out;
            if (auto l = (*p)->find("driverless"); l != (*p)->end() && l->is_array())
                for (const auto& d : *l) {
                    if (!d.is_object()) continue;
                    DriverlessPrinter dp{detail::str_or(d, "identifier"), detail::str_or(d, "name"),
                                         detail::opt_str(d, "detail")};
                    // Printers that already have a queue are not offered again.
                    if (dp.identifier.empty() ||
                        std::find(added.begin(), added.end(), dp.identifier) != added.end())
                        continue;
                    out.push_back(std::move(dp));
                }
            return out;
        });
}

std::expected<std::vector<Scanner>, std::string> scanners() {
    // Scanners are SANE's: they are read without a print service too.
    auto via = detail::route(cups::chosen());
    // Unlike the other operations, a routing error is not returned here but leads to the CUPS side
    // as well. The order of the test matters: *via may be read only once via is known to hold a
    // value.
    if (!via || *via) return cups::scanners();
    return detail::read_op(
        "printing.scanners",
        [](const Json& doc) -> std::expected<std::vector<Scanner>, std::string> {
            auto p = printing_of(doc);
            if (!p) return std::unexpected(p.error());
            std::vector<Scanner> out;
            if (auto l = (*p)->find("scanners"); l != (*p)->end() && l->is_array())
                for (const auto& s : *l)
                    if (s.is_object())
                        out.push_back({detail::str_or(s, "title"), detail::str_or(s, "line")});
            return out;
        });
}

std::expected<void, std::string> add_driverless(const std::string& identifier,
                                                const std::string& name) {
    // Checked before routing, so both sides refuse the same malformed addresses.
    if (!valid_ipp_uri(identifier))
        return std::unexpected(
            fmt::format("\"{}\" is not a driverless printer address", identifier));
    auto via = detail::route(cups::chosen());
    if (!via) return std::unexpected(via.error());
    // CUPS receives the restricted queue name together with the name as the user typed it.
    if (*via) return cups::add_driverless(identifier, queue_name_for(name), name);
    return detail::update_op(
        "printing.add_driverless", [&](Json& doc) -> std::expected<void, std::string> {
            auto p = printing_of(doc);
            if (!p) return std::unexpected(p.error());
            Json& printing = **p;
            const Json* found =
                detail::find_by(list_of(printing, "driverless"), "identifier", identifier);
            if (!found)
                return std::unexpected(
                    fmt::format("printer \"{}\" was not found on the network", name));
            Json& queues = list_of(printing, "queues");
            // Duplicates are recognised by identifier, not by name, so the same printer cannot be
            // added again under another name.
            if (const Json* q = detail::find_by(queues, "identifier", identifier))
                return std::unexpected(
                    fmt::format("printer \"{}\" is already added as queue \"{}\"", name,
                                detail::str_or(*q, "name")));
            const std::string shown = name.empty() ? detail::str_or(*found, "name") : name;
            std::string queue = queue_name_for(shown);
            // Each attempt starts again from the base name: if "Office" and "Office_2" are taken,
            // the result is "Office_3", not "Office_2_3".
            for (int n = 2; detail::find_by(queues, "name", queue); ++n)
                queue = fmt::format("{}_{}", queue_name_for(shown), n);
            Json texts = Json::array();
            if (auto d = detail::opt_str(*found, "detail")) texts.push_back(*d);
            texts.push_back(identifier);
            // The new entry is built before it is appended, so queues.empty() is true only for the
            // first queue, which thereby becomes the default. Null supplies read back as unset in
            // queue_from. The stored identifier is what the duplicate check above and
            // discover_driverless compare against.
            queues.push_back(Json{
                {"name", queue},
                {"detail", shown},
                {"texts", std::move(texts)},
                {"supplies", nullptr},
                {"live_details", false},
                {"default", queues.empty()},
                {"accepting_jobs", true},
                {"state", "ready"},
                {"identifier", identifier},
            });
            return {};
        });
}

std::expected<void, std::string> set_default(const std::string& queue) {
    auto via = detail::route(cups::chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) return cups::set_default(queue);
    return detail::update_op("printing.set_default",
                             [&](Json& doc) -> std::expected<void, std::string> {
                                 auto p = printing_of(doc);
                                 if (!p) return std::unexpected(p.error());
                                 Json& queues = list_of(**p, "queues");
                                 // Checking first means an unknown name leaves the current default
                                 // in place instead of clearing every flag.
                                 if (!detail::find_by(queues, "name", queue))
                                     return std::unexpected(no_queue(queue));
                                 for (auto& q : queues)
                                     if (q.is_object())
                                         q["default"] = detail::str_or(q, "name") == queue;
                                 return {};
                             });
}

std::expected<void, std::string> set_enabled(const std::string& queue, bool enabled) {
    auto via = detail::route(cups::chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) return cups::set_enabled(queue, enabled);
    return detail::update_op(
        "printing.set_enabled", [&](Json& doc) -> std::expected<void, std::string> {
            auto p = printing_of(doc);
            if (!p) return std::unexpected(p.error());
            Json* q = detail::find_by(list_of(**p, "queues"), "name", queue);
            if (!q) return std::unexpected(no_queue(queue));
            // Unrecognised state text counts as Offline, so enabling leaves it as it is and
            // disabling overwrites it with "paused".
            const auto state =
                queue_state_from(detail::str_or(*q, "state")).value_or(QueueState::Offline);
            // Enabling moves only a paused queue to ready; a printing or offline one keeps its
            // state, though it accepts jobs again. Disabling pauses the queue without touching
            // accepting_jobs, so a paused queue can go on taking jobs.
            if (enabled) {
                if (state == QueueState::Paused)
                    (*q)["state"] = std::string(queue_state_id(QueueState::Ready));
                (*q)["accepting_jobs"] = true;
            } else if (state != QueueState::Paused) {
                (*q)["state"] = std::string(queue_state_id(QueueState::Paused));
            }
            return {};
        });
}

std::expected<void, std::string> remove_queue(const std::string& queue) {
    auto via = detail::route(cups::chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) return cups::remove_queue(queue);
    return detail::update_op(
        "printing.remove_queue", [&](Json& doc) -> std::expected<void, std::string> {
            auto p = printing_of(doc);
            if (!p) return std::unexpected(p.error());
            Json& queues = list_of(**p, "queues");
            std::optional<std::size_t> index;
            for (std::size_t i = 0; i < queues.size(); ++i)
                if (queues[i].is_object() && detail::str_or(queues[i], "name") == queue) index = i;
            if (!index) return std::unexpected(no_queue(queue));
            // Has to be read before the erase, after which the index refers to the following queue
            // or to none.
            const bool was_default = detail::bool_or(queues[*index], "default");
            queues.erase(*index);
            // Removing a queue cancels what waits in it, as the print service does.
            Json& jobs = list_of(**p, "jobs");
            // Jobs of the removed queue are dropped from the list rather than marked canceled, so
            // jobs() no longer reports them. Entries that are not objects are carried over
            // untouched.
            Json kept = Json::array();
            for (auto& j : jobs)
                if (!j.is_object() || detail::str_or(j, "destination") != queue)
                    kept.push_back(std::move(j));
            jobs = std::move(kept);
            // The first remaining queue inherits the default flag, but only if the removed queue
            // held it.
            if (was_default && !queues.empty() && queues[0].is_object())
                queues[0]["default"] = true;
            return {};
        });
}

std::expected<void, std::string> cancel_job(const std::string& job_id) {
    auto via = detail::route(cups::chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) return cups::cancel_job(job_id);
    return detail::update_op(
        "printing.cancel_job", [&](Json& doc) -> std::expected<void, std::string> {
            auto p = printing_of(doc);
            if (!p) return std::unexpected(p.error());
            Json* j = detail::find_by(list_of(**p, "jobs"), "id", job_id);
            if (!j) return std::unexpected(no_job(job_id));
            const auto state =
                job_state_from(detail::str_or(*j, "state")).value_or(JobState::Unknown);
            // Only ended jobs are refused. Held, stopped and unrecognised states can still be
            // canceled.
            if (state == JobState::Canceled || state == JobState::Completed ||
                state == JobState::Failed)
                return std::unexpected(fmt::format("print job \"{}\" has already ended ({})",
                                                   job_id, job_state_id(state)));
            (*j)["state"] = std::string(job_state_id(JobState::Canceled));
            (*j)["note"] = "Canceled";
            return {};
        });
}

std::expected<void, std::string> retry_job(const std::string& job_id) {
    auto via = detail::route(cups::chosen());
    if (!via) return std::unexpected(via.error());
    if (*via) return cups::retry_job(job_id);
    return detail::update_op(
        "printing.retry_job", [&](Json& doc) -> std::expected<void, std::string> {
            auto p = printing_of(doc);
            if (!p) return std::unexpected(p.error());
            Json* j = detail::find_by(list_of(**p, "jobs"), "id", job_id);
            if (!j) return std::unexpected(no_job(job_id));
            const auto state =
                job_state_from(detail::str_or(*j, "state")).value_or(JobState::Unknown);
            // Only jobs that are halted or ended without completing may restart; waiting,
            // printing, completed and unrecognised ones are refused.
            if (state != JobState::Stopped && state != JobState::Failed &&
                state != JobState::Canceled && state != JobState::Held)
                return std::unexpected(
                    fmt::format("print job \"{}\" cannot be retried while it is {}", job_id,
                                job_state_id(state)));
            // The destination is checked before any field changes, so a job is never set to
            // waiting for a queue that is gone.
            if (!detail::find_by(list_of(**p, "queues"), "name", detail::str_or(*j, "destination")))
                return std::unexpected(no_queue(detail::str_or(*j, "destination")));
            (*j)["state"] = std::string(job_state_id(JobState::Waiting));
            (*j)["note"] = "Waiting";
            // The contains test comes first because indexing a missing key would insert it. A
            // known count restarts at 0, while an absent or null one stays unknown, so
            // progress_percent keeps returning nothing for it.
            if (j->contains("impressions_completed") && !(*j)["impressions_completed"].is_null())
                (*j)["impressions_completed"] = 0;
            return {};
        });
}

// Returns the routing error as the reason, or nullopt when a side could be picked. It does not
// look into the document, so queues() can still fail afterwards with kNoService.
std::optional<std::string> unavailable() {
    auto via = detail::route(cups::chosen());
    if (!via) return via.error();
    return std::nullopt;
}

}  // namespace sysbridge::printing
