// Device-local operations from other programs: one at a time, validated against the live
// device, applied here or handed to the pane that owns them, reported through the status cell.
#include "settings/operation_routing.h"

#include <fmt/format.h>

#include <functional>

#include "safewrite/commit_later.h"
#include "settings/panes/root_operation_pane.h"
#include "settings/section_registry.h"
#include "settings/sections/section_settings.h"
#include "settings/settings_app.h"
#include "vyrn_rt/log.h"
#include "vyrn_rt/watchdog.h"
#include "vyrn_ui/wake.h"

namespace settings {

using namespace vyrn_ui;

namespace {

constexpr std::string_view kBusy = "another device-local Settings operation is still running";
constexpr std::string_view kFailedCode = "device_local_operation_failed";
constexpr std::string_view kCancelled = "device-local Settings operation cancelled";

}  // namespace

StartResult SettingsApp::start_resource_operation_with_document(const OperationId& id,
                                                                const ResourceOperationRequest& req,
                                                                crdt::Document* doc) {
    if (req.operation_type == "settings.account-operation") return start_account_operation(id, req);
    if (auto found = find_operation_type(req.operation_type); found && found->row->start)
        return found->row->start(*this, id, req);
    // A request that steers the window answers with what it opened.
    if (auto found = find_operation_type(req.operation_type);
        found && found->row->execute && !found->row->executed_text.empty()) {
        auto done = found->row->execute(*this, req);
        if (!done) return StartError{done.error()};
        if (*done) return OperationOutcome::completed(std::string(found->row->executed_text));
    }
    if (req.effect == 1) {
        StartResult r = run_device_local_operation(req.effect, req.operation_type, req.payload);
        if (auto* outcome = std::get_if<OperationOutcome>(&r);
            outcome && outcome->kind == OperationOutcome::Kind::Pending) {
            operation_running_ = true;
            running_operation_id_ = id;
        }
        if (!std::holds_alternative<NotTaken>(r)) return r;
    }
    return Widget::start_resource_operation_with_document(id, req, doc);
}

std::optional<OperationOutcome> SettingsApp::poll_resource_operation(
    const OperationId& id, bool cancel, const vyrn_actions::ActionContext& ctx) {
    if (auto r = poll_device_local_operation(id, cancel)) return r;
    if (auto r = poll_account_check(id, cancel)) return r;
    if (auto r = poll_account_removal(id)) return r;
    if (auto r = poll_provider_request(id)) return r;
    return Widget::poll_resource_operation(id, cancel, ctx);
}

std::chrono::steady_clock::time_point SettingsApp::operation_now() const {
    return operation_clock_ ? operation_clock_() : std::chrono::steady_clock::now();
}

SettingsApp& SettingsApp::with_operation_clock(OperationClock clock) {
    operation_clock_ = std::move(clock);
    return *this;
}

StartResult SettingsApp::run_device_local_operation(EffectCode effect, std::string_view type,
                                                    std::string_view payload) {
    auto found = find_operation_type(type);
    if (effect != 1 || !found || found->row->route == OperationRoute::Shell) return NotTaken{};
    if (operation_running_) {
        collect_root_worker();
        // An operation whose time is up has been reported failed by now; when its caller has
        // not collected it within that time either, the caller is gone and it is dropped.
        end_abandoned_device_local_operation();
        if (operation_now() < running_operation_deadline_)
            return StartError{std::string(kBusy), true};
        release_device_local_operation();
    }

    // The status key is made before anything is carried out or handed over, and the section
    // changes only for an accepted request, so a refusal leaves the window as it was.
    const Section section = found->section;
    const OperationRow& row = *found->row;
    vyrn_rt::WorkScope scope(section.id(), "operation");
    if (row.route == OperationRoute::Root) {
        // A kept read the operation needs that is not current (the keyboard layout catalogue
        // before its first parse) makes the start busy: it is tried again once the read lands.
        const auto unread = vyrn_rt::unread_notes();
        auto apply = row.prepare(payload);
        if (vyrn_rt::unread_notes() != unread)
            return StartError{
                apply ? std::string("the keyboard layouts are being read") : apply.error(), true};
        if (!apply) return StartError{apply.error()};
        return start_root_operation(section, type, payload, std::move(*apply));
    }

    auto routed = row.route_to_pane(payload);
    if (!routed) return routed.error();
    auto key = row.status_key(payload);
    if (!key) return StartError{key.error()};
    select_section(section);
    pane_inbox_.publish(std::move(routed->message));
    operation_status_.publish(DeviceLocalStatus{DeviceLocalStatus::Running{*key}});
    running_operation_key_ = *key;
    running_operation_section_ = section;
    running_operation_limit_ = device_local_time_limit(type, routed->variant);
    running_operation_deadline_ = operation_now() + running_operation_limit_;
    return OperationOutcome::pending();
}

StartResult SettingsApp::complete_device_local_operation(
    std::string_view type, std::string_view payload,
    const std::expected<std::string, std::string>& result) {
    auto key = device_local_operation_status_key(type, payload);
    if (!key) return StartError{key.error()};
    operation_status_.publish(DeviceLocalStatus{DeviceLocalStatus::Running{*key}});
    if (result)
        operation_status_.publish(DeviceLocalStatus{DeviceLocalStatus::Succeeded{*key, *result}});
    else
        operation_status_.publish(
            DeviceLocalStatus{DeviceLocalStatus::Failed{*key, result.error()}});
    running_operation_key_ = *key;
    // Already final: nothing is left for a pane to do; the time limit only bounds how long the
    // result waits to be collected.
    running_operation_section_.reset();
    running_operation_limit_ = device_local_time_limit(type, "");
    running_operation_deadline_ = operation_now() + running_operation_limit_;
    structure_dirty_ = true;
    // A pane that hears of the root's operations shows the outcome in place; other panes are
    // built anew, unless the operation's row leaves them as they are.
    auto found = find_operation_type(type);
    if (auto* pane = shown_root_operation_pane(selected_))
        pane->operation_finished(result);
    else if (!found || !found->row->leaves_other_panes)
        rebuild_shell();
    return OperationOutcome::pending();
}

StartResult SettingsApp::start_root_operation(Section section, std::string_view type,
                                              std::string_view payload, RootApply apply) {
    auto key = device_local_operation_status_key(type, payload);
    if (!key) return StartError{key.error()};
    lost_save_.reset();
    select_section(section);
    if (!apply.off_thread) {
        // The settings file's sync is left to the committer; a write it cannot finish is
        // noticed in a later pass (the committer wakes the window) and the pane shows the
        // stored section again.
        std::expected<std::string, std::string> result;
        {
            safewrite::CommitLater later([] { vyrn_ui::WakeHandle::new_handle().wake(); });
            result = apply.run();
            root_saves_.keep(later);
        }
        root_saves_section_ = section;
        if (apply.reloads && result && document_)
            if (auto stored = section_settings_->find(*apply.reloads)) stored->reload(*document_);
        return complete_device_local_operation(type, payload, result);
    }
    // Bounded by the operation's limit; a late answer is dropped.
    root_worker_.emplace(RootWorker{
        std::string(type), std::string(payload),
        panes::Worker<AppliedOperation>::start(
            std::move(apply.run),
            [failure = std::string(apply.failure)](const char* what) -> AppliedOperation {
                return std::unexpected(failure + what);
            },
            apply.worker_name)});
    operation_status_.publish(DeviceLocalStatus{DeviceLocalStatus::Running{*key}});
    running_operation_key_ = *key;
    running_operation_section_.reset();
    running_operation_limit_ = device_local_time_limit(type, apply.variant);
    running_operation_deadline_ = operation_now() + running_operation_limit_;
    if (auto* pane = shown_root_operation_pane(section))
        pane->operation_running(apply.running_text);
    return OperationOutcome::pending();
}

void SettingsApp::take_lost_root_save() {
    auto lost = root_saves_.take_failure();
    if (!lost) return;
    vyrn_rt::log::warn("vyrn::settings", "a settings change was not saved", {{"error", *lost}});
    lost_save_ = *lost;
    if (document_ && root_saves_section_)
        if (auto stored = section_settings_->find(*root_saves_section_)) stored->reload(*document_);
    structure_dirty_ = true;
    auto* pane = root_saves_section_ ? shown_root_operation_pane(*root_saves_section_) : nullptr;
    if (!pane || !pane->save_lost(*lost)) rebuild_shell();
}

void SettingsApp::collect_root_worker() {
    if (!root_worker_) return;
    std::optional<AppliedOperation> result;
    if (root_worker_->worker.ready()) {
        result = root_worker_->worker.take();
    } else if (operation_now() >= running_operation_deadline_) {
        result = std::unexpected(fmt::format(
            "device-local Settings operation timed out after {} s",
            std::chrono::duration_cast<std::chrono::seconds>(running_operation_limit_).count()));
    } else {
        return;
    }
    RootWorker done = std::move(*root_worker_);
    root_worker_.reset();
    complete_device_local_operation(done.type, done.payload, *result);
}

panes::RootOperationPane* SettingsApp::shown_root_operation_pane(Section section) {
    return dynamic_cast<panes::RootOperationPane*>(find_shown(
        section, [](Widget& w) { return dynamic_cast<panes::RootOperationPane*>(&w) != nullptr; }));
}

vyrn_ui::Widget* SettingsApp::find_shown(Section section,
                                         const std::function<bool(vyrn_ui::Widget&)>& wanted) {
    if (!shell_ || selected_ != section || !shell_->content()) return nullptr;
    Widget* found = nullptr;
    std::function<void(Widget&)> visit = [&](Widget& w) {
        if (found) return;
        if (wanted(w)) {
            found = &w;
            return;
        }
        for (Widget* c : w.children_mut()) visit(*c);
    };
    visit(*shell_->content());
    return found;
}

void SettingsApp::release_device_local_operation() {
    operation_running_ = false;
    root_worker_.reset();
    running_operation_key_.reset();
    running_operation_section_.reset();
    operation_status_.publish(DeviceLocalStatus{});
}

void SettingsApp::end_abandoned_device_local_operation() {
    if (!operation_running_ || !running_operation_key_ || !running_operation_section_) return;
    const std::string& key = *running_operation_key_;
    const DeviceLocalStatus status = operation_status_.get();
    if (auto* s = std::get_if<DeviceLocalStatus::Succeeded>(&status.value); s && s->key == key)
        return;
    if (auto* f = std::get_if<DeviceLocalStatus::Failed>(&status.value); f && f->key == key) return;

    std::string message;
    if (selected_ != *running_operation_section_) {
        message = fmt::format("the {} pane was closed before the operation finished",
                              running_operation_section_->title());
    } else {
        if (operation_now() < running_operation_deadline_) return;
        message = fmt::format(
            "device-local Settings operation timed out after {} s",
            std::chrono::duration_cast<std::chrono::seconds>(running_operation_limit_).count());
    }
    // A message no pane has taken yet must not be carried out after its failure was reported.
    if (pane_inbox_.get()) pane_inbox_.publish(std::nullopt);
    running_operation_section_.reset();
    operation_status_.publish(
        DeviceLocalStatus{DeviceLocalStatus::Failed{key, std::move(message)}});
}

std::optional<OperationOutcome> SettingsApp::poll_device_local_operation(const OperationId& id,
                                                                         bool cancel) {
    if (!operation_running_ || id != running_operation_id_) return std::nullopt;
    collect_root_worker();
    end_abandoned_device_local_operation();
    const DeviceLocalStatus status = operation_status_.get();
    const std::string key = running_operation_key_.value_or(std::string());
    if (auto* s = std::get_if<DeviceLocalStatus::Succeeded>(&status.value); s && s->key == key) {
        std::string message = s->message;
        release_device_local_operation();
        return OperationOutcome::completed(std::move(message));
    }
    if (auto* f = std::get_if<DeviceLocalStatus::Failed>(&status.value); f && f->key == key) {
        std::string message = f->message;
        release_device_local_operation();
        return OperationOutcome::failed(std::string(kFailedCode), std::move(message));
    }
    if (cancel) {
        if (pane_inbox_.get()) pane_inbox_.publish(std::nullopt);
        release_device_local_operation();
        return OperationOutcome::cancelled(std::string(kCancelled));
    }
    // Still running: the caller keeps polling (nothing would tell it nobody knows the id).
    return OperationOutcome::pending();
}

}  // namespace settings
