#include "vyrn_ui/action_host_bridge.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <set>
#include <unordered_set>

#include "action_dispatch.h"
#include "crdt/document.h"
#include "records/records.h"
#include "safewrite/safewrite.h"
#include "vyrn_actions/binding.h"
#include "vyrn_actions/executor.h"
#include "vyrn_rt/detached.h"
#include "vyrn_rt/durable.h"
#include "vyrn_rt/log.h"
#include "vyrn_rt/watchdog.h"
#include "vyrn_ui/app.h"
#include "vyrn_ui/control_road.h"
#include "vyrn_ui/driver.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/search.h"
#include "vyrn_ui/wake.h"

namespace vyrn_ui {

using vyrn_actions::Json;
using vyrn_actions::host::error_answer;
using vyrn_actions::host::HostRequest;
using Clock = std::chrono::steady_clock;

namespace {

// What a request asks, for the watchdog's report: "show settings.section:power".
std::string request_name(const std::string& op, const Json& body) {
    for (const char* member : {"resource", "type", "action"}) {
        auto it = body.find(member);
        if (it != body.end() && it->is_string()) return op + " " + it->get<std::string>();
    }
    return op;
}

// The setting a typed payload ({"Variant":{"key":...,...}}) changes, when it names one.
std::optional<std::string> setting_of(std::string_view payload) {
    auto j = records::parse(payload);
    if (!j || !j->is_object() || j->size() != 1) return std::nullopt;
    const auto& inner = j->begin().value();
    if (!inner.is_object()) return std::nullopt;
    auto k = inner.find("key");
    if (k == inner.end() || !k->is_string()) return std::nullopt;
    return j->begin().key() + "\x1f" + k->get<std::string>();
}

Json ok_answer() {
    Json j = Json::object();
    j["ok"] = true;
    return j;
}

std::optional<std::string> text_member(const Json& body, const char* name) {
    auto it = body.find(name);
    if (it == body.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool env_flag(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::string_view(v) != "0";
}

// The variant an operation payload names: "Refresh" or {"SetProfile": {...}}; nothing for any
// other shape.
std::optional<std::string> payload_variant(const Json& payload) {
    if (payload.is_string()) return payload.get<std::string>();
    if (payload.is_object() && payload.size() == 1) return payload.begin().key();
    return std::nullopt;
}

// Argument sets a spec's parameters accept: a first value for each, then each other choice
// (or truth value) of each parameter in turn, so every variant its encoder sends is seen.
std::vector<vyrn_actions::ActionArgs> sample_args(
    const std::vector<vyrn_actions::ActionParam>& params) {
    using Type = vyrn_actions::ActionParam::Type;
    Json base = Json::object();
    for (const auto& p : params) {
        switch (p.type) {
            case Type::Boolean:
                base[p.name] = true;
                break;
            case Type::Number:
                base[p.name] = p.minimum.value_or(p.maximum.value_or(0.0));
                break;
            case Type::Choice:
                if (!p.choices.empty()) base[p.name] = p.choices.front();
                break;
            case Type::Text:
                base[p.name] = "1";
                break;
        }
    }
    std::vector<vyrn_actions::ActionArgs> out{vyrn_actions::ActionArgs(base)};
    for (const auto& p : params) {
        std::vector<Json> others;
        if (p.type == Type::Boolean) others.emplace_back(false);
        if (p.type == Type::Choice)
            others.assign(p.choices.begin() + (p.choices.empty() ? 0 : 1), p.choices.end());
        for (auto& v : others) {
            Json args = base;
            args[p.name] = std::move(v);
            out.emplace_back(std::move(args));
        }
    }
    return out;
}

std::string seconds_text(std::chrono::milliseconds ms) {
    if (ms.count() % 1000 == 0) return fmt::format("{} s", ms.count() / 1000);
    return fmt::format("{} ms", ms.count());
}

}  // namespace

std::string operation_id_hex(const OperationId& id) {
    std::string out;
    out.reserve(32);
    for (uint8_t b : id) out += fmt::format("{:02x}", b);
    return out;
}

std::optional<OperationId> parse_operation_id(std::string_view hex) {
    if (hex.size() != 32) return std::nullopt;
    OperationId id{};
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < 16; ++i) {
        int hi = nibble(hex[2 * i]);
        int lo = nibble(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id[i] = uint8_t(hi * 16 + lo);
    }
    return id;
}

Json outcome_json(const OperationOutcome& o) {
    Json j = Json::object();
    switch (o.kind) {
        case OperationOutcome::Kind::Pending:
            j["kind"] = "pending";
            break;
        case OperationOutcome::Kind::Completed:
            j["kind"] = "completed";
            break;
        case OperationOutcome::Kind::Failed:
            j["kind"] = "failed";
            break;
        case OperationOutcome::Kind::Cancelled:
            j["kind"] = "cancelled";
            break;
    }
    j["message"] = o.message;
    if (o.kind == OperationOutcome::Kind::Failed) j["code"] = o.code;
    Json outputs = Json::array();
    for (const auto& text : o.outputs) {
        auto v = records::parse_value<Json>(text);
        outputs.push_back(v ? std::move(*v) : Json(text));
    }
    j["outputs"] = std::move(outputs);
    if (o.value) {
        auto v = records::parse_value<Json>(*o.value);
        j["value"] = v ? std::move(*v) : Json(*o.value);
    } else {
        j["value"] = nullptr;
    }
    return j;
}

struct ActionHostBridge::Confirmation {
    HostRequest request;
    vyrn_actions::ActionSpec spec;
    vyrn_actions::EncodedAction encoded;
    std::string resource_id;
    std::string resource_title;
    Clock::time_point deadline;
    std::optional<bool> decision;
};

struct ActionHostBridge::RunningOperation {
    OperationId id{};
    std::string type;
    vyrn_actions::ActionContext context;
    // The request waiting for the outcome, if any.
    std::optional<HostRequest> waiter;
    Clock::time_point wait_deadline;
    // Still waiting for its turn (a caller that did not wait for the outcome polls it).
    bool queued = false;
    bool finished = false;
    OperationOutcome outcome = OperationOutcome::pending();
    Clock::time_point finished_at;
    // The writes handed to the committer before it started: those after are its own.
    std::uint64_t writes_from = 0;
};

struct ActionHostBridge::WaitingOperation {
    HostRequest request;
    // The calling program (its pid, or its connection when the pid is not known).
    uint64_t caller = 0;
    OperationId id{};
    EffectCode effect = 1;
    std::string type;
    std::string payload;
    vyrn_actions::ActionContext context;
    bool wait = true;
    // The caller's time for the whole operation, its wait for a turn included.
    Clock::time_point deadline;
};

namespace {

uint64_t caller_key(const HostRequest& req) {
    if (req.peer.pid > 0) return uint64_t(req.peer.pid);
    return (uint64_t{1} << 63) | req.client;
}

}  // namespace

ActionHostBridge::ActionHostBridge(std::unique_ptr<vyrn_actions::host::ActionHost> host,
                                   app::App* app, crdt::Document* document,
                                   ActionHostOptions options)
    : host_(std::move(host)), app_(app), document_(document), options_(std::move(options)) {}

ActionHostBridge::~ActionHostBridge() {
    // Saves already written are finished and answered first.
    {
        std::unique_lock lock(durable_m_);
        durable_stop_ = true;
        durable_cv_.notify_one();
        durability_ended_cv_.wait(lock, [&] { return !durability_started_ || durability_ended_; });
    }
    // Whoever still waits learns that the window went away.
    for (auto& c : confirmations_) {
        host_->answer(c->request,
                      error_answer("unavailable",
                                   "the settings window closed before the request was confirmed"));
    }
    for (auto& [id, op] : operations_) {
        if (op->waiter)
            host_->answer(*op->waiter, error_answer("unavailable", "the settings window closed"));
    }
    for (auto& w : waiting_) {
        if (w->wait) {
            host_->answer(w->request, error_answer("unavailable",
                                                   "the settings window closed "
                                                   "before the operation's turn"));
        }
    }
}

std::unique_ptr<ActionHostBridge> ActionHostBridge::start_for(const std::string& app_id,
                                                              app::App& app,
                                                              crdt::Document* document,
                                                              bool headless) {
    if (!app.serve_action_host()) return nullptr;
    auto path = vyrn_actions::host::default_socket_path(app_id);
    if (!path) {
        vyrn_rt::log::error("vyrn::actions", "action host not started", {{"error", path.error()}});
        return nullptr;
    }
    vyrn_actions::host::ActionHost::Options o;
    o.socket_path = *path;
    o.on_request = [] { wake_loop::wake_for_request(); };
    auto host = vyrn_actions::host::ActionHost::start(std::move(o));
    if (!host) {
        vyrn_rt::log::error("vyrn::actions", "action host not started", {{"error", host.error()}});
        return nullptr;
    }
    ActionHostOptions options;
    options.headless = headless;
    options.trust_callers = env_flag("VYRN_ACTIONS_TRUST_CALLERS");
    if (options.trust_callers) {
        vyrn_rt::log::warn("vyrn::actions",
                           "action host: VYRN_ACTIONS_TRUST_CALLERS is set; destructive and "
                           "privileged actions from other programs run without confirmation");
    }
    vyrn_rt::log::info("vyrn::actions", "action host serving", {{"path", path->string()}});
    return std::make_unique<ActionHostBridge>(std::move(*host), &app, document, std::move(options));
}

vyrn_actions::ActionContext ActionHostBridge::outside_context(const HostRequest& req,
                                                              bool confirmed) const {
    vyrn_actions::ActionContext ctx;
    ctx.label = "outside request";
    ctx.caller = req.caller;
    ctx.confirmed_by_person = confirmed;
    return ctx;
}

bool ActionHostBridge::pump(FrameDriver& driver) {
    SyncContext ctx;
    ctx.document = document_;
    ctx.text = &driver.text();
    ctx.theme = &driver.theme();
    ctx.app = app_;
    return pump(driver.root(), ctx);
}

std::vector<HostRequest> ActionHostBridge::reads_first(std::vector<HostRequest> batch) {
    // Requests of different clients in one pump are concurrent, so they may run in any order;
    // a client's own requests keep theirs. Reads of a client that has no change ahead of them
    // go first and share one look at the published tree.
    auto is_read = [](const HostRequest& req) {
        const auto& op = req.body.find("op")->get_ref<const std::string&>();
        return op == "list" || op == "show" || op == "describe" || op == "search";
    };
    // A crowd's pump holds changes only (or reads only): then the order stands as it came.
    const bool any_read = std::any_of(batch.begin(), batch.end(), is_read);
    if (!any_read || std::all_of(batch.begin(), batch.end(), is_read)) return batch;
    std::vector<HostRequest> ordered, after;
    ordered.reserve(batch.size());
    std::unordered_set<uint64_t> writers;
    for (auto& req : batch) {
        const bool read = is_read(req);
        if (!read) writers.insert(req.client);
        if (read && !writers.contains(req.client)) {
            ordered.push_back(std::move(req));
        } else {
            after.push_back(std::move(req));
        }
    }
    for (auto& req : after) ordered.push_back(std::move(req));
    return ordered;
}

void ActionHostBridge::forget_published() {
    marked_types_.reset();
    tree_unread_ = false;
    if (!look_) return;
    host_->publish(nullptr);
    look_.reset();
}

bool ActionHostBridge::look_outdated() const {
    return input_since_look_ || (document_ && document_->change_count() != look_changes_) ||
           wake_loop::news() != look_news_;
}

const vyrn_actions::PublishedTree& ActionHostBridge::published(Widget& root, SyncContext& ctx) {
    if (!look_) {
        // Counted before the build, so a change made while it runs is news for the next look.
        look_changes_ = document_ ? document_->change_count() : 0;
        look_news_ = wake_loop::news();
        input_since_look_ = false;
        const auto before = vyrn_rt::unread_notes();
        look_ = std::make_shared<const vyrn_actions::PublishedTree>(root.resources(ctx));
        // A look built from a read that is not current is not handed to the host's thread:
        // the reads that need it wait here for the read.
        tree_unread_ = vyrn_rt::unread_notes() != before;
        host_->publish(tree_unread_ ? nullptr : look_);
    }
    return *look_;
}

const std::vector<vyrn_actions::Resource>& ActionHostBridge::published_tree(Widget& root,
                                                                            SyncContext& ctx) {
    return published(root, ctx).roots();
}

bool ActionHostBridge::pump(Widget& root, SyncContext& ctx) {
    size_t cards_before = confirmations_.size();
    const void* front_before = confirmations_.empty() ? nullptr : confirmations_.front().get();

    // Decisions the person took since the last pump.
    bool changed = false;
    while (!confirmations_.empty() && confirmations_.front()->decision) {
        std::unique_ptr<Confirmation> c = std::move(confirmations_.front());
        confirmations_.pop_front();
        changed = true;
        if (*c->decision) {
            vyrn_rt::log::info("vyrn::actions", "action host: the person allowed an action",
                               {{"action", c->spec.id},
                                {"resource", c->resource_id},
                                {"caller", c->request.caller}});
            auto context = outside_context(c->request, true);
            dispatch_encoded(root, std::move(c->request), c->spec, c->encoded, std::move(context));
        } else {
            vyrn_rt::log::info("vyrn::actions", "action host: the person denied an action",
                               {{"action", c->spec.id},
                                {"resource", c->resource_id},
                                {"caller", c->request.caller}});
            host_->answer(
                c->request,
                error_answer("refused", fmt::format("refused: the person declined `{}` on `{}`",
                                                    c->spec.id, c->resource_id)));
        }
    }
    changed |= expire_confirmations();

    answer_lost(root);
    if (look_ && look_outdated()) forget_published();
    // Waiting operations first: the root went free at the end of the last turn at the
    // earliest, after the window's own controls had their chance.
    start_waiting(root);
    auto batch = host_->take(options_.max_requests_per_pump);
    staged_.reserve(staged_.size() + batch.size());
    requests_run_ += batch.size();
    // Requests that waited for a kept read run again first, in the order they came; a client's
    // new requests wait behind its waiting ones, so its requests keep their order.
    auto waiting = std::move(parked_);
    parked_.clear();
    std::set<uint64_t> behind;
    auto run_or_park = [&](HostRequest req, Clock::time_point deadline) {
        if (behind.contains(req.client)) {
            parked_.push_back(Parked{std::move(req), deadline});
            return;
        }
        request_deadline_ = deadline;
        unread_mark_ = vyrn_rt::unread_notes();
        parked_now_ = false;
        run_request(root, ctx, req);
        if (parked_now_) {
            behind.insert(req.client);
            parked_.push_back(Parked{std::move(req), deadline});
        }
    };
    for (auto& p : waiting) run_or_park(std::move(p.request), p.deadline);
    const auto deadline = Clock::now() + options_.read_timeout;
    for (auto& req : reads_first(std::move(batch))) run_or_park(std::move(req), deadline);
    pump_resources_.clear();
    pump_unread_.clear();
    changed_by_.clear();
    settle_and_answer(root);
    pump_encoded_.clear();
    pump_decoded_.clear();
    poll_operations(root);

    const void* front_after = confirmations_.empty() ? nullptr : confirmations_.front().get();
    return changed || cards_before != confirmations_.size() || front_before != front_after;
}

std::optional<std::chrono::milliseconds> ActionHostBridge::wait_hint() const {
    // New requests and the outcomes of running operations wake the loop (a pane publishes its
    // status); what is left are the moments a caller stops waiting and a card gives up, and a
    // slow look at operations still running.
    std::optional<Clock::time_point> due;
    auto at = [&](Clock::time_point t) {
        if (!due || t < *due) due = t;
    };
    // An operation whose work does not wake the loop is still seen ending, a little later.
    for (const auto& [id, op] : operations_) {
        if (op->finished) continue;
        at(Clock::now() + ControlRoad::kRunningPoll);
        if (op->waiter) at(op->wait_deadline);
    }
    // An operation waiting its turn starts once the root is free, or gives up at its deadline.
    for (const auto& w : waiting_) {
        at(Clock::now() + ControlRoad::kRunningPoll);
        at(w->deadline);
    }
    for (const auto& c : confirmations_)
        if (!c->decision) at(c->deadline);
    // The read a waiting request needs wakes the loop when it ends; this is the fallback.
    for (const auto& p : parked_) {
        at(Clock::now() + ControlRoad::kRunningPoll);
        at(p.deadline);
    }
    if (!due) return std::nullopt;
    return std::max(std::chrono::milliseconds(0),
                    std::chrono::ceil<std::chrono::milliseconds>(*due - Clock::now()));
}

bool ActionHostBridge::park_instead() {
    if (Clock::now() >= request_deadline_) return false;
    if (vyrn_rt::unread_notes() == unread_mark_ && !tree_unread_) return false;
    parked_now_ = true;
    return true;
}

void ActionHostBridge::run_request(Widget& root, SyncContext& ctx, HostRequest& req) {
    // A view into the request: nothing reads it once the request is handed on.
    const std::string_view op = req.body.find("op")->get_ref<const std::string&>();
    vyrn_rt::WorkScope scope("action host", request_name(std::string(op), req.body));
    // Invokes of different clients are concurrent; anything else sees their changes applied.
    if (op != "invoke") apply_staged();
    // A read after changes of this pump sees them stored, as an answer of done says they are.
    if (!unsaved_.empty() && (op == "list" || op == "show" || op == "describe" || op == "search")) {
        settle_and_answer(root);
        forget_published();
    }
    if (op == "list") {
        run_list(root, ctx, req);
    } else if (op == "show" || op == "describe") {
        run_show(root, ctx, req);
    } else if (op == "invoke") {
        run_invoke(root, ctx, req);
    } else if (op == "operation") {
        run_operation(root, ctx, req);
        changed_by_.insert(req.client);
    } else if (op == "poll") {
        run_poll(root, req);
    } else if (op == "search") {
        run_search(root, req);
    } else if (op == "present") {
        run_present(req);
    } else {
        host_->answer(req,
                      error_answer("unknown_request", fmt::format("unknown request `{}`", op)));
    }
}

void ActionHostBridge::run_present(const HostRequest& req) {
    if (!presenter_) {
        host_->answer(req,
                      error_answer("no_window", "this program has no window to bring forward"));
        return;
    }
    if (auto refused = presenter_(text_member(req.body, "instance").value_or(""))) {
        host_->answer(req, error_answer("other_instance", *refused));
        return;
    }
    host_->answer(req, ok_answer());
}

void ActionHostBridge::run_list(Widget& root, SyncContext& ctx, const HostRequest& req) {
    const auto& look = published(root, ctx);
    if (park_instead()) return;
    host_->answer_prepared(req, look.list_text());
}

void ActionHostBridge::run_show(Widget& root, SyncContext& ctx, const HostRequest& req) {
    auto id = text_member(req.body, "resource");
    if (!id) {
        host_->answer(req, error_answer("bad_request", "show needs a \"resource\" text"));
        return;
    }
    const auto& look = published(root, ctx);
    // A resource built from a read that is not current waits for the read.
    if (park_instead()) return;
    if (auto text = look.show_text(*id)) {
        host_->answer_prepared(req, *text);
        return;
    }
    // Outside the published tree: the root may still place it, or find it directly.
    std::string parent_id;
    std::optional<vyrn_actions::Resource> found = root.placed_resource_by_id(ctx, *id, parent_id);
    if (!found) {
        parent_id.clear();
        found = root.resource_by_id(ctx, *id);
    }
    if (park_instead()) return;
    if (!found) {
        host_->answer(req,
                      error_answer("not_found", fmt::format("no published resource `{}`", *id)));
        return;
    }
    host_->answer(req, vyrn_actions::show_answer(*found, parent_id));
}

void ActionHostBridge::run_invoke(Widget& root, SyncContext& ctx, HostRequest& req) {
    // Views into the request, which is handed on (moved) only as the last step.
    auto text_view = [&](const char* name) -> const std::string* {
        auto it = req.body.find(name);
        return it != req.body.end() && it->is_string() ? &it->get_ref<const std::string&>()
                                                       : nullptr;
    };
    const std::string* resource_id = text_view("resource");
    const std::string* action = text_view("action");
    if (!resource_id || !action) {
        host_->answer(
            req, error_answer("bad_request", "invoke needs \"resource\" and \"action\" texts"));
        return;
    }
    static const Json no_args = Json::object();
    const Json* args = &no_args;
    if (auto it = req.body.find("args"); it != req.body.end() && !it->is_null()) {
        if (!it->is_object()) {
            host_->answer(req,
                          error_answer("bad_request", "\"args\" must be an object of name: value"));
            return;
        }
        args = &*it;
    }
    // Requests of different clients in one pump are concurrent: their invokes find their
    // resource as it was when the first of them looked, and a crowd invoking the same section
    // builds it once. A client's own second change in the pump looks again, so it sees what its
    // first one changed.
    std::optional<vyrn_actions::Resource> fresh;
    const std::optional<vyrn_actions::Resource>* resource = &fresh;
    const bool second = changed_by_.contains(req.client);
    if (second) {
        // Its first change is in the document before it looks.
        apply_staged();
        fresh = dispatch::find_resource(root, ctx, *resource_id);
    } else {
        auto hit = pump_resources_.find(*resource_id);
        if (hit == pump_resources_.end()) {
            const auto before = vyrn_rt::unread_notes();
            hit = pump_resources_
                      .emplace(*resource_id, dispatch::find_resource(root, ctx, *resource_id))
                      .first;
            if (vyrn_rt::unread_notes() != before) pump_unread_.insert(*resource_id);
        }
        if (pump_unread_.contains(*resource_id)) vyrn_rt::note_unread();
        resource = &hit->second;
    }
    // An action a kept read has not shown yet (none read so far) waits for the read.
    if ((!*resource || !(*resource)->action(*action)) && park_instead()) return;
    changed_by_.insert(req.client);
    if (!*resource) {
        host_->answer(req, error_answer("not_found",
                                        fmt::format("no published resource `{}`", *resource_id)));
        return;
    }
    const vyrn_actions::ActionSpec* spec = (*resource)->action(*action);
    if (!spec) {
        vyrn_actions::ActionBindingError e{
            vyrn_actions::ActionBindingError::ActionNotExported{*action, *resource_id}};
        host_->answer(req, error_answer("not_found", e.display_string()));
        return;
    }
    // Invokes on the pump's first look with the same arguments encode alike.
    using Encoded = std::expected<vyrn_actions::EncodedAction, std::string>;
    Encoded fresh_encoded;
    const Encoded* encoded = &fresh_encoded;
    auto encode = [&]() -> Encoded {
        auto e = spec->encode(vyrn_actions::ActionArgs(*args));
        if (!e) return std::unexpected(e.error().display_string());
        return std::move(*e);
    };
    std::optional<std::string> memo_key;
    if (!second) {
        try {
            memo_key = *resource_id + '\x1f' + *action + '\x1f' + args->dump();
        } catch (const vyrn_actions::Json::exception&) {
            // Text that cannot be written back (not UTF-8) is encoded on its own.
        }
    }
    if (memo_key) {
        auto hit = pump_encoded_.find(*memo_key);
        if (hit == pump_encoded_.end()) hit = pump_encoded_.emplace(*memo_key, encode()).first;
        encoded = &hit->second;
    } else {
        fresh_encoded = encode();
    }
    if (!*encoded) {
        host_->answer(req, error_answer("invalid_arguments", encoded->error()));
        return;
    }
    if ((spec->is_destructive || spec->is_privileged) && !options_.trust_callers) {
        const char* mark = spec->is_destructive ? "destructive" : "privileged";
        if (options_.headless) {
            vyrn_rt::log::warn("vyrn::actions", "action host: refused; no window to confirm it in",
                               {{"mark", mark},
                                {"action", spec->id},
                                {"resource", *resource_id},
                                {"caller", req.caller}});
            host_->answer(
                req,
                error_answer(
                    "refused",
                    fmt::format("refused: `{}` on `{}` is {} and needs the person's "
                                "confirmation in the window, but the settings run without a "
                                "window (start them with VYRN_ACTIONS_TRUST_CALLERS=1 to trust "
                                "outside callers)",
                                spec->id, *resource_id, mark)));
            return;
        }
        auto c = std::make_unique<Confirmation>();
        c->request = req;
        c->spec = *spec;
        c->encoded = **encoded;
        c->resource_id = (*resource)->id();
        c->resource_title = (*resource)->title();
        c->deadline = Clock::now() + options_.confirmation_timeout;
        confirmations_.push_back(std::move(c));
        return;
    }
    auto context = outside_context(req, options_.trust_callers);
    dispatch_encoded(root, std::move(req), *spec, **encoded, std::move(context));
}

void ActionHostBridge::dispatch_encoded(Widget& root, HostRequest req,
                                        const vyrn_actions::ActionSpec& spec,
                                        const vyrn_actions::EncodedAction& encoded,
                                        vyrn_actions::ActionContext context) {
    // A type with a handler in the registry is a typed action for the control document, also
    // when a fixed spec (a toggle) names it as its operation type; no operation type has one.
    if (!dispatch::is_registered(app_, encoded)) {
        // An operation sees the document with the changes before it.
        apply_staged();
        start_operation(root, req, spec.effect_code(), encoded.action_type, encoded.payload,
                        context, true);
        return;
    }
    if (!document_) {
        host_->answer(req,
                      error_answer("unavailable",
                                   "the window has no control document to apply the action to"));
        return;
    }
    staged_.push_back(Staged{std::move(req), spec.id, encoded, std::move(context)});
}

void ActionHostBridge::apply_staged() {
    if (staged_.empty()) return;
    std::vector<Staged> staged = std::move(staged_);
    staged_.clear();
    forget_published();
    const std::size_t n = staged.size();
    std::vector<std::shared_ptr<vyrn_actions::TypedAction>> actions(n);
    std::vector<std::optional<std::string>> sets(n);
    bool all_set = true;
    for (std::size_t i = 0; i < n; ++i) {
        const auto& e = staged[i].encoded;
        auto key = std::make_pair(e.action_type, e.payload);
        if (auto hit = pump_decoded_.find(key); hit != pump_decoded_.end()) {
            actions[i] = hit->second;
        } else if (auto decoded = app_->action_registry().decode(e); !decoded) {
            host_->answer(staged[i].request,
                          error_answer("failed", decoded.error().display_string()));
            continue;
        } else {
            actions[i] = std::shared_ptr<vyrn_actions::TypedAction>(std::move(*decoded));
            // Only an action that does nothing but set a value is applied twice.
            if (actions[i]->sets_only()) pump_decoded_.emplace(std::move(key), actions[i]);
        }
        sets[i] = actions[i]->sets_only();
        all_set = all_set && sets[i];
    }
    // Found from the end: the last accepted change of each value is applied, those before it are
    // replaced. With an action among them that does more, each is applied in turn.
    enum class Step : std::uint8_t { Apply, Replaced };
    std::vector<Step> step(n, Step::Apply);
    if (all_set) {
        std::set<std::pair<std::string_view, std::string_view>> last;
        for (std::size_t i = n; i-- > 0;) {
            if (!actions[i]) continue;
            if (auto checked = actions[i]->check(); !checked) {
                host_->answer(staged[i].request,
                              error_answer("failed", vyrn_actions::ActionError::apply(
                                                         std::move(checked.error()))
                                                         .display_string()));
                actions[i].reset();
                continue;
            }
            if (!last.emplace(staged[i].encoded.action_type, *sets[i]).second)
                step[i] = Step::Replaced;
        }
    }
    std::vector<std::optional<Unsaved>> applied(n);
    auto apply = [&](std::size_t i) {
        Staged& s = staged[i];
        auto done = dispatch::apply_decoded(*document_, *actions[i], s.encoded, s.context);
        if (!done) {
            host_->answer(s.request, error_answer("failed", done.error().display_string()));
            return false;
        }
        applied[i] = Unsaved{std::move(s.request), std::move(s.action), Json(),
                             s.encoded.action_type, s.encoded.payload};
        applied[i]->answer = done->summary;
        return true;
    };
    std::map<const vyrn_actions::TypedAction*, std::string> summaries;
    // The values whose last change failed after all: the changes it replaced are applied.
    std::set<std::pair<std::string_view, std::string_view>> last_failed;
    for (std::size_t i = 0; i < n; ++i) {
        if (!actions[i] || step[i] != Step::Apply) continue;
        if (!apply(i) && sets[i]) last_failed.emplace(staged[i].encoded.action_type, *sets[i]);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (!actions[i] || step[i] != Step::Replaced) continue;
        if (last_failed.contains({staged[i].encoded.action_type, *sets[i]})) {
            apply(i);
            continue;
        }
        Staged& s = staged[i];
        applied[i] = Unsaved{std::move(s.request), std::move(s.action), Json(),
                             s.encoded.action_type, s.encoded.payload};
        // A crowd's replaced changes share a few decoded actions: each one's summary is made once.
        auto [summary, fresh] = summaries.try_emplace(actions[i].get());
        if (fresh) summary->second = actions[i]->debug_string();
        applied[i]->answer = summary->second;
    }
    // Done means stored: the answers wait for the save at the end of this pump, which serves
    // every change the pump applied with one write. In their order, so the last change of a
    // value is the one checked against what is stored.
    // A crowd's answers are the same few: each distinct one is made once and copied.
    constexpr std::size_t kMadeKept = 8;
    std::vector<std::tuple<std::string, std::string, Json>> made;
    unsaved_.reserve(unsaved_.size() + n);
    for (auto& u : applied) {
        if (!u) continue;
        const std::string& summary = u->answer.get_ref<const std::string&>();
        // A crowd's changes come by the hundred: the fields are made only when written.
        if (vyrn_rt::log::enabled(vyrn_rt::log::Level::Debug))
            vyrn_rt::log::debug(
                "vyrn::actions", "action host: applied",
                {{"action", u->action}, {"summary", summary}, {"caller", u->request.caller}});
        auto same = std::find_if(made.begin(), made.end(), [&](const auto& m) {
            return std::get<0>(m) == u->action_type && std::get<1>(m) == summary;
        });
        if (same == made.end()) {
            Json a = ok_answer();
            a["kind"] = "dispatched";
            a["action_type"] = u->action_type;
            a["summary"] = summary;
            if (made.size() == kMadeKept) made.erase(made.begin());
            made.emplace_back(u->action_type, summary, std::move(a));
            same = std::prev(made.end());
        }
        u->answer = std::get<2>(*same);
        unsaved_.push_back(std::move(*u));
    }
}

void ActionHostBridge::settle_and_answer(Widget& root) {
    apply_staged();
    if (unsaved_.empty()) return;
    // The caller hears of a save that failed, and a change it was told of survives the program
    // being killed right after the answer. The files are written here; the last step of their
    // durability, and the answers, wait on the durability thread, so the window goes on with
    // the next requests meanwhile, and those that came while a save was finishing are saved
    // together by the next one.
    vyrn_rt::DeferredDirectorySyncs deferred;
    auto saved = root.settle_document(*document_);
    Durable d;
    d.directories = deferred.take();
    d.writes = deferred.take_writes();
    // A change that a later one of the same pump replaced was held until then: only the last
    // change of a setting is checked against what is stored. Found from the end, each distinct
    // payload read once (a crowd's pump holds hundreds, most of them asking the same few values).
    std::vector<bool> replaced_later(unsaved_.size(), false);
    {
        std::map<std::string_view, std::optional<std::string>> settings_of;
        // Views into `settings_of`, whose nodes stay put.
        std::set<std::pair<std::string_view, std::string_view>> later;
        for (std::size_t i = unsaved_.size(); i-- > 0;) {
            auto [read, fresh] = settings_of.try_emplace(unsaved_[i].payload);
            if (fresh) read->second = setting_of(unsaved_[i].payload);
            if (read->second)
                replaced_later[i] = !later.emplace(unsaved_[i].action_type, *read->second).second;
        }
    }
    for (std::size_t i = 0; i < unsaved_.size(); ++i) {
        auto& u = unsaved_[i];
        const bool replaced = replaced_later[i];
        if (saved) {
            // Done only when what was asked for is what is now held: a value the settings
            // refused or put back is an error with its reason.
            if (!replaced)
                if (auto kept = root.check_settled(*document_, u.action_type, u.payload); !kept) {
                    vyrn_rt::log::info("vyrn::actions", "action host: a change was not kept",
                                       {{"action", u.action},
                                        {"caller", u.request.caller},
                                        {"reason", kept.error()}});
                    host_->answer(u.request, error_answer("invalid_arguments",
                                                          fmt::format("`{}` was not applied: {}",
                                                                      u.action, kept.error())));
                    continue;
                }
            d.answers.emplace_back(std::move(u.request), std::move(u.answer));
            continue;
        }
        vyrn_rt::log::warn(
            "vyrn::actions", "action host: a change was not saved",
            {{"action", u.action}, {"caller", u.request.caller}, {"error", saved.error()}});
        host_->answer(u.request, error_answer("not_saved", fmt::format("`{}` was not saved: {}",
                                                                       u.action, saved.error())));
    }
    unsaved_.clear();
    if (d.answers.empty() && d.directories.empty() && d.writes.empty()) return;
    {
        std::lock_guard lock(durable_m_);
        // Nothing written now, and nothing written before still on its way: durable already.
        // Otherwise a change that needed no write (its value was saved a moment ago) waits for
        // that earlier save too (and behind an answer of one that was lost).
        if (!d.directories.empty() || !d.writes.empty() || !durable_.empty() || durable_busy_ ||
            !lost_.empty()) {
            queue_durable_locked(std::move(d));
            return;
        }
    }
    host_->answer_all(std::move(d.answers));
}

void ActionHostBridge::answer_lost(Widget& root) {
    std::vector<std::pair<HostRequest, Json>> lost;
    {
        std::lock_guard lock(durable_m_);
        lost.swap(lost_);
    }
    if (lost.empty()) return;
    if (document_) {
        // Anything else this settle writes is made durable before later answers, as a pump's
        // save is.
        vyrn_rt::DeferredDirectorySyncs deferred;
        (void)root.settle_document(*document_);
        Durable d;
        d.directories = deferred.take();
        d.writes = deferred.take_writes();
        if (!d.directories.empty() || !d.writes.empty()) {
            std::lock_guard lock(durable_m_);
            queue_durable_locked(std::move(d));
        }
    }
    forget_published();
    for (auto& [req, a] : lost) host_->answer(req, std::move(a));
}

void ActionHostBridge::answer_when_durable(const HostRequest& req, Json answer,
                                           std::uint64_t writes_from) {
    Durable d;
    d.all_writes = true;
    d.writes_from = writes_from;
    d.answers.emplace_back(req, std::move(answer));
    std::lock_guard lock(durable_m_);
    queue_durable_locked(std::move(d));
}

void ActionHostBridge::queue_durable_locked(Durable d) {
    durable_.push_back(std::move(d));
    durable_cv_.notify_one();
    if (durability_started_) return;
    // On the window's thread the launcher makes it: the window does not wait for a new thread.
    vyrn_rt::start_thread([this] { run_durability(); });
    durability_started_ = true;
}

void ActionHostBridge::run_durability() {
    std::unique_lock lock(durable_m_);
    for (;;) {
        durable_cv_.wait(lock, [&] { return !durable_.empty() || durable_stop_; });
        if (durable_.empty()) {
            // Told while the lock is held: the bridge may go as soon as it is let go.
            durability_ended_ = true;
            durability_ended_cv_.notify_all();
            return;
        }
        // Everything waiting is finished by one sync of each directory.
        std::deque<Durable> batch;
        batch.swap(durable_);
        durable_busy_ = true;
        lock.unlock();
        std::vector<std::filesystem::path> dirs;
        for (const auto& d : batch) {
            for (const auto& dir : d.directories) {
                if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
            }
        }
        if (options_.sync_directories) {
            options_.sync_directories(dirs);
        } else {
            vyrn_rt::sync_directories(dirs);
        }
        // The answers in order, each save's as soon as its writes are finished (a later one
        // may still be on the disk); from the first change that was not saved on, they are the
        // window's to send, so a client's answers keep their order.
        bool to_window = false;
        for (auto& d : batch) {
            std::optional<std::string> failed;
            // An operation's answer: every write is finished first, and one it made that failed
            // is its error.
            if (d.all_writes) failed = safewrite::wait_for_writes_since(d.writes_from);
            for (auto& wait : d.writes)
                if (auto error = wait(); error && !failed) failed = std::move(error);
            // Those sent now go together (the host's thread is woken once for them).
            std::vector<std::pair<HostRequest, Json>> now;
            {
                std::unique_lock answering(durable_m_);
                // Answers still waiting for the window go first.
                to_window = to_window || !lost_.empty();
                for (auto& [req, a] : d.answers) {
                    if (failed && a.value("ok", false)) {
                        vyrn_rt::log::warn("vyrn::actions", "action host: a change was not saved",
                                           {{"caller", req.caller}, {"error", *failed}});
                        to_window = true;
                        lost_.emplace_back(
                            std::move(req),
                            error_answer("not_saved",
                                         fmt::format("the change was not saved: {}", *failed)));
                    } else if (to_window) {
                        lost_.emplace_back(std::move(req), std::move(a));
                    } else {
                        now.emplace_back(std::move(req), std::move(a));
                    }
                }
                // Once answers are left for the window, those before them go out first: the
                // window may send its own as soon as the lock is let go.
                if (to_window) host_->answer_all(std::exchange(now, {}));
            }
            // Otherwise sent without the lock: the window's thread, which takes it to hand over
            // the next save, does not wait while the answers are written out. It sends nothing
            // itself while this thread is busy, so the answers keep their order.
            if (!now.empty()) host_->answer_all(std::move(now));
        }
        lock.lock();
        if (to_window) wake_loop::wake_for_request();
        durable_busy_ = false;
    }
}

void ActionHostBridge::run_operation(Widget& root, SyncContext& ctx, const HostRequest& req) {
    auto type = text_member(req.body, "type");
    if (!type || type->empty()) {
        host_->answer(req, error_answer("bad_request", "operation needs a \"type\" text"));
        return;
    }
    auto payload_it = req.body.find("payload");
    if (payload_it == req.body.end()) {
        host_->answer(req, error_answer("bad_request", "operation needs a \"payload\""));
        return;
    }
    EffectCode effect = 1;
    if (auto it = req.body.find("effect"); it != req.body.end()) {
        if (!it->is_number_unsigned() || it->get<uint64_t>() > 2) {
            host_->answer(req, error_answer("bad_request", "\"effect\" must be 0, 1 or 2"));
            return;
        }
        effect = EffectCode(it->get<uint64_t>());
    }
    bool wait = true;
    if (auto it = req.body.find("wait"); it != req.body.end()) {
        if (!it->is_boolean()) {
            host_->answer(req, error_answer("bad_request", "\"wait\" must be true or false"));
            return;
        }
        wait = it->get<bool>();
    }
    // A raw operation has no spec to carry marks, so an operation is only accepted when its
    // variant is not one a destructive or privileged action of the published tree sends (or,
    // where that variant is not known, when its type has no such action); those go through
    // `invoke`, which asks the person.
    if (!options_.trust_callers) {
        const auto& marked = marked_types(root, ctx);
        auto it = marked.find(*type);
        if (it == marked.end()) {
            if (auto variant = payload_variant(*payload_it)) {
                it = marked.find(*type + "#" + *variant);
            } else {
                // A payload of no known shape is refused by its decoder anyway; never let it
                // past a marked variant of its type.
                it = marked.lower_bound(*type + "#");
                if (it != marked.end() && !it->first.starts_with(*type + "#")) it = marked.end();
            }
        }
        if (it != marked.end()) {
            host_->answer(
                req, error_answer(
                         "refused",
                         fmt::format("refused: operations of type `{}` include the {} action `{}`; "
                                     "invoke it by its resource so the person can confirm it",
                                     *type, it->second.destructive ? "destructive" : "privileged",
                                     it->second.id)));
            return;
        }
    }
    std::string payload = payload_it->dump(-1, ' ', false, Json::error_handler_t::replace);
    start_operation(root, req, effect, *type, payload, outside_context(req, options_.trust_callers),
                    wait);
}

const std::map<std::string, ActionHostBridge::MarkedAction, std::less<>>&
ActionHostBridge::marked_types(Widget& root, SyncContext& ctx) {
    if (marked_types_) return *marked_types_;
    marked_types_.emplace();
    // Depth first, so the first marked action of a type in the tree is the one named.
    std::function<void(const std::vector<vyrn_actions::Resource>&)> walk = [&](const auto& list) {
        for (const auto& r : list) {
            for (const auto& s : r.actions()) {
                if (!(s.is_destructive || s.is_privileged)) continue;
                MarkedAction m{s.id, s.is_destructive};
                // The variants the action sends; the type alone when one cannot be told, so
                // every operation of the type stays behind the person.
                std::set<std::string> keys;
                bool whole_type = !s.encoder;
                for (const auto& args :
                     s.encoder ? sample_args(s.params) : std::vector<vyrn_actions::ActionArgs>{}) {
                    auto sent = s.encode(args);
                    if (!sent || sent->action_type.empty()) continue;
                    auto payload = records::parse_value<Json>(sent->payload);
                    auto variant = payload ? payload_variant(*payload) : std::nullopt;
                    keys.insert(variant ? sent->action_type + "#" + *variant : sent->action_type);
                }
                if (keys.empty()) whole_type = true;
                if (whole_type && s.operation_type) keys.insert(*s.operation_type);
                for (const auto& key : keys) marked_types_->emplace(key, m);
            }
            walk(r.children());
        }
    };
    walk(published_tree(root, ctx));
    return *marked_types_;
}

void ActionHostBridge::start_operation(Widget& root, const HostRequest& req, EffectCode effect,
                                       const std::string& type, const std::string& payload,
                                       const vyrn_actions::ActionContext& context, bool wait) {
    // Starting something changes what the window publishes.
    forget_published();
    auto w = std::make_unique<WaitingOperation>();
    w->request = req;
    w->caller = caller_key(req);
    w->id = dispatch::fresh_operation_id(next_operation_++);
    w->effect = effect;
    w->type = type;
    w->payload = payload;
    w->context = context;
    w->wait = wait;
    w->deadline = Clock::now() + options_.operation_timeout;
    // Behind those already waiting, whatever the root says now.
    if (waiting_.empty() && try_start(root, *w)) {
        last_turn_ = w->caller;
        return;
    }

    const size_t of_caller = size_t(std::count_if(
        waiting_.begin(), waiting_.end(), [&](const auto& o) { return o->caller == w->caller; }));
    if (waiting_.size() >= options_.max_waiting_operations ||
        of_caller >= options_.max_waiting_per_caller) {
        host_->answer(
            req, error_answer("busy",
                              fmt::format("busy: another device-local Settings operation is still "
                                          "running and {} wait their turn{}; try again shortly",
                                          waiting_.size(),
                                          of_caller ? fmt::format(", {} of them yours", of_caller)
                                                    : std::string())));
        return;
    }
    if (!wait) {
        // The caller goes on at once and polls the operation by its id.
        auto op = std::make_unique<RunningOperation>();
        op->id = w->id;
        op->type = type;
        op->context = context;
        op->queued = true;
        Json a = ok_answer();
        a["kind"] = "operation";
        a["operation"] = operation_id_hex(w->id);
        a["outcome"] = outcome_json(OperationOutcome::pending());
        host_->answer(req, std::move(a));
        operations_.emplace(w->id, std::move(op));
    }
    waiting_.push_back(std::move(w));
}

bool ActionHostBridge::try_start(Widget& root, WaitingOperation& w) {
    ResourceOperationRequest r{w.effect, w.type, w.payload, w.context};
    const std::uint64_t writes_from = safewrite::writes_handed_over();
    StartResult result = root.start_resource_operation_with_document(w.id, r, document_);
    if (auto* e = std::get_if<StartError>(&result); e && e->busy) return false;
    forget_published();

    // The record of a caller that did not wait, made when it was queued.
    auto known = operations_.find(w.id);
    RunningOperation* queued = known != operations_.end() ? known->second.get() : nullptr;
    auto refuse = [&](std::string_view code, std::string message) {
        if (queued) {
            queued->queued = false;
            queued->finished = true;
            queued->outcome = OperationOutcome::failed(std::string(code), std::move(message));
            queued->finished_at = Clock::now();
        } else {
            host_->answer(w.request, error_answer(code, message));
        }
    };
    if (std::holds_alternative<NotTaken>(result)) {
        refuse(
            "not_taken",
            fmt::format("nothing in the window takes operations of type `{}` with effect code {}",
                        w.type, int(w.effect)));
        return true;
    }
    if (auto* e = std::get_if<StartError>(&result)) {
        refuse("operation_refused", e->message);
        return true;
    }
    const OperationOutcome& outcome = std::get<OperationOutcome>(result);
    if (queued) {
        queued->queued = false;
        if (outcome.kind != OperationOutcome::Kind::Pending) {
            queued->finished = true;
            queued->outcome = outcome;
            queued->finished_at = Clock::now();
        }
        return true;
    }
    Json a = ok_answer();
    a["kind"] = "operation";
    a["operation"] = operation_id_hex(w.id);
    if (outcome.kind != OperationOutcome::Kind::Pending) {
        a["outcome"] = outcome_json(outcome);
        host_->answer(w.request, std::move(a));
        return true;
    }
    auto op = std::make_unique<RunningOperation>();
    op->id = w.id;
    op->type = w.type;
    op->context = w.context;
    op->writes_from = writes_from;
    if (w.wait) {
        op->waiter = w.request;
        op->wait_deadline = w.deadline;
    } else {
        a["outcome"] = outcome_json(outcome);
        host_->answer(w.request, std::move(a));
    }
    operations_.emplace(w.id, std::move(op));
    // The first poll comes at once: an operation the root applied itself is already done.
    poll_operations(root);
    return true;
}

void ActionHostBridge::start_waiting(Widget& root) {
    const auto now = Clock::now();
    for (auto it = waiting_.begin(); it != waiting_.end();) {
        WaitingOperation& w = **it;
        if (now < w.deadline) {
            ++it;
            continue;
        }
        std::string message = fmt::format(
            "busy: `{}` waited {} for its turn behind other device-local operations and was "
            "not started; try again",
            w.type, seconds_text(options_.operation_timeout));
        if (auto op = operations_.find(w.id); op != operations_.end()) {
            op->second->queued = false;
            op->second->finished = true;
            op->second->outcome = OperationOutcome::failed("busy", message);
            op->second->finished_at = now;
        } else {
            host_->answer(w.request, error_answer("busy", message));
        }
        it = waiting_.erase(it);
    }
    while (!waiting_.empty()) {
        // The next program after the one served last; each program's own in the order sent.
        auto next = waiting_.end();
        for (auto it = waiting_.begin(); it != waiting_.end(); ++it) {
            const uint64_t c = (*it)->caller;
            if (next == waiting_.end()) {
                next = it;
                continue;
            }
            const uint64_t best = (*next)->caller;
            const bool after = c > last_turn_, best_after = best > last_turn_;
            if (after != best_after ? after : c < best) next = it;
        }
        if (!try_start(root, **next)) return;
        last_turn_ = (*next)->caller;
        waiting_.erase(next);
    }
}

void ActionHostBridge::poll_operations(Widget& root) {
    auto now = Clock::now();
    for (auto it = operations_.begin(); it != operations_.end();) {
        RunningOperation& op = *it->second;
        if (!op.finished && !op.queued) {
            auto outcome = root.poll_resource_operation(op.id, false, op.context);
            if (outcome && outcome->kind != OperationOutcome::Kind::Pending) {
                op.finished = true;
                op.outcome = std::move(*outcome);
                op.finished_at = now;
                // The device changed: what the window publishes may have too.
                forget_published();
            }
        }
        if (op.waiter) {
            if (op.finished) {
                Json a = ok_answer();
                a["kind"] = "operation";
                a["operation"] = operation_id_hex(op.id);
                a["outcome"] = outcome_json(op.outcome);
                answer_when_durable(*op.waiter, std::move(a), op.writes_from);
                op.waiter.reset();
            } else if (now >= op.wait_deadline) {
                auto e = error_answer(
                    "timeout",
                    fmt::format("operation `{}` has no outcome after {}; poll it with id {}",
                                op.type, seconds_text(options_.operation_timeout),
                                operation_id_hex(op.id)));
                e["operation"] = operation_id_hex(op.id);
                host_->answer(*op.waiter, std::move(e));
                op.waiter.reset();
            }
        }
        if (op.finished && !op.waiter && now - op.finished_at > options_.keep_finished) {
            it = operations_.erase(it);
        } else {
            ++it;
        }
    }
    // Keep the record bounded even when many operations finish within the keep time.
    constexpr size_t kMaxKept = 256;
    while (operations_.size() > kMaxKept) {
        auto oldest = operations_.end();
        for (auto it = operations_.begin(); it != operations_.end(); ++it) {
            if (!it->second->finished || it->second->waiter) continue;
            if (oldest == operations_.end() ||
                it->second->finished_at < oldest->second->finished_at)
                oldest = it;
        }
        if (oldest == operations_.end()) break;
        operations_.erase(oldest);
    }
}

void ActionHostBridge::run_poll(Widget& root, const HostRequest& req) {
    auto hex = text_member(req.body, "operation");
    auto id = hex ? parse_operation_id(*hex) : std::nullopt;
    if (!id) {
        host_->answer(
            req, error_answer("bad_request",
                              "poll needs \"operation\": the 32 hex digits of an operation id"));
        return;
    }
    auto it = operations_.find(*id);
    if (it == operations_.end()) {
        host_->answer(req,
                      error_answer("not_found", fmt::format("no operation {} is known", *hex)));
        return;
    }
    RunningOperation& op = *it->second;
    bool cancel = false;
    if (auto c = req.body.find("cancel"); c != req.body.end() && c->is_boolean())
        cancel = c->get<bool>();
    if (op.queued && cancel) {
        std::erase_if(waiting_, [&](const auto& w) { return w->id == op.id; });
        op.queued = false;
        op.finished = true;
        op.outcome = OperationOutcome::cancelled(
            fmt::format("`{}` was cancelled before its turn came", op.type));
        op.finished_at = Clock::now();
    }
    if (!op.finished && !op.queued) {
        auto outcome = root.poll_resource_operation(op.id, cancel, op.context);
        if (outcome && outcome->kind != OperationOutcome::Kind::Pending) {
            op.finished = true;
            op.outcome = std::move(*outcome);
            op.finished_at = Clock::now();
        }
    }
    Json a = ok_answer();
    a["kind"] = "operation";
    a["operation"] = *hex;
    a["outcome"] = outcome_json(op.finished ? op.outcome : OperationOutcome::pending());
    host_->answer(req, std::move(a));
}

void ActionHostBridge::run_search(Widget& root, const HostRequest& req) {
    auto query = text_member(req.body, "query");
    if (!query) {
        host_->answer(req, error_answer("bad_request", "search needs a \"query\" text"));
        return;
    }
    size_t limit = 20;
    if (auto it = req.body.find("limit"); it != req.body.end()) {
        if (!it->is_number_unsigned() || it->get<uint64_t>() == 0) {
            host_->answer(req,
                          error_answer("bad_request", "\"limit\" must be a positive whole number"));
            return;
        }
        limit = size_t(std::min<uint64_t>(it->get<uint64_t>(), 500));
    }
    if (app_ && !app_->publish_search_providers()) {
        host_->answer(req, error_answer("unavailable", "this program does not publish its search"));
        return;
    }
    auto result = options_.search ? options_.search(root, *query, limit)
                                  : search_providers(root, *query, limit);
    if (!result) {
        host_->answer(req, error_answer("unavailable", result.error()));
        return;
    }
    Json a = ok_answer();
    for (auto& [k, v] : result->items()) a[k] = v;
    host_->answer(req, std::move(a));
}

std::expected<Json, std::string> ActionHostBridge::search_providers(Widget& root,
                                                                    std::string_view query,
                                                                    size_t limit) {
    auto providers = root.search_providers();
    std::erase(providers, nullptr);
    if (providers.empty()) return std::unexpected("the window offers no search to other programs");
    Json hits = Json::array();
    for (const auto& p : providers) {
        for (const auto& h : p->search_limited(query, limit)) {
            if (hits.size() >= limit) break;
            Json e = Json::object();
            e["group"] = h.group;
            e["title"] = h.title;
            e["address"] = vyrn_actions::ActionAddress{h.resource_id, h.action_id}.encode();
            e["resource"] = h.resource_id;
            e["action"] = h.action_id;
            e["icon"] = h.icon;
            e["score"] = h.score;
            hits.push_back(std::move(e));
        }
    }
    Json out = Json::object();
    out["provider"] = providers.front()->name();
    out["hits"] = std::move(hits);
    return out;
}

bool ActionHostBridge::expire_confirmations() {
    bool changed = false;
    auto now = Clock::now();
    for (auto it = confirmations_.begin(); it != confirmations_.end();) {
        Confirmation& c = **it;
        if (!c.decision && now >= c.deadline) {
            vyrn_rt::log::warn(
                "vyrn::actions", "action host: not confirmed in time",
                {{"action", c.spec.id}, {"resource", c.resource_id}, {"caller", c.request.caller}});
            host_->answer(
                c.request,
                error_answer("refused",
                             fmt::format("refused: nobody confirmed `{}` on `{}` in the window "
                                         "within {}",
                                         c.spec.id, c.resource_id,
                                         seconds_text(options_.confirmation_timeout))));
            it = confirmations_.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    return changed;
}

bool ActionHostBridge::confirmation_open() const {
    for (const auto& c : confirmations_) {
        if (!c->decision) return true;
    }
    return false;
}

std::vector<std::string> ActionHostBridge::confirmation_text() const {
    const Confirmation* shown = nullptr;
    size_t waiting = 0;
    for (const auto& c : confirmations_) {
        if (c->decision) continue;
        if (!shown) shown = c.get();
        ++waiting;
    }
    if (!shown) return {};
    const Confirmation& c = *shown;
    const char* mark =
        c.spec.is_destructive ? "It cannot be undone." : "It changes protected settings.";
    std::string title = c.spec.title.empty() ? c.spec.id : c.spec.title;
    std::string where = c.resource_title.empty() ? c.resource_id : c.resource_title;
    std::vector<std::string> lines;
    lines.push_back("Allow another program to change this setting?");
    lines.push_back(
        fmt::format("{} asks to run \u201c{}\u201d in {}.", c.request.caller, title, where));
    lines.push_back(fmt::format("{} ({} on {})", mark, c.spec.id, c.resource_id));
    if (waiting > 1) lines.push_back(fmt::format("{} more requests are waiting.", waiting - 1));
    return lines;
}

bool ActionHostBridge::resolve_confirmation(bool allow) {
    for (auto& c : confirmations_) {
        if (!c->decision) {
            c->decision = allow;
            return true;
        }
    }
    return false;
}

}  // namespace vyrn_ui
