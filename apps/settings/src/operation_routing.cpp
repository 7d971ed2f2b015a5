// Device-local operations from other programs: one at a time, validated against the live
// device, applied here or handed to the pane that owns them, reported through the status cell.
#include "settings/operation_routing.h"

#include <fmt/format.h>

#include <functional>
#include <type_traits>

#include "settings/sections/mouse_keyboard/pane.h"
#include "settings/sections/mouse_keyboard/resources.h"
#include "settings/sections/section_settings.h"
#include "settings/sections/time_date/pane.h"
#include "settings/sections/updates/model.h"
#include "settings/settings_app.h"
#include "vyrn_rt/watchdog.h"

namespace settings {

using namespace vyrn_ui;

namespace {

constexpr std::string_view kBusy = "another device-local Settings operation is still running";
constexpr std::string_view kFailedCode = "device_local_operation_failed";
constexpr std::string_view kCancelled = "device-local Settings operation cancelled";

template <class Op>
using Tag = std::type_identity<Op>;

}  // namespace

StartResult SettingsApp::start_resource_operation_with_document(const OperationId& id,
                                                                const ResourceOperationRequest& req,
                                                                crdt::Document* doc) {
    if (req.operation_type == "settings.account-operation") return start_account_operation(id, req);
    // The rollback review steers the window; its answer says what it opened.
    if (req.operation_type == "settings.update-operation" && req.effect == 2) {
        auto opened = execute_resource_operation(req);
        if (!opened) return StartError{opened.error()};
        return OperationOutcome::completed(std::string(sections::updates::kRollbackReviewOpened));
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
    if (effect != 1 || !is_device_local_operation_type(type)) return NotTaken{};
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
    auto status_key = [&]() { return device_local_operation_status_key(type, payload); };

    auto applied_here = [&]<class Op>(Tag<Op>, Section section, auto apply) -> StartResult {
        vyrn_rt::WorkScope scope(section.id(), "operation");
        auto op = decode_operation<Op>(payload);
        if (!op) return StartError{op.error()};
        auto key = status_key();
        if (!key) return StartError{key.error()};
        select_section(section);
        return complete_device_local_operation(type, payload, apply(*op));
    };

    auto routed = [&]<class Op>(Tag<Op>, Section section, auto hand_over) -> StartResult {
        vyrn_rt::WorkScope scope(section.id(), "operation");
        auto op = decode_operation<Op>(payload);
        if (!op) return StartError{op.error()};
        // A check that needs a kept read which is not current waits for it: the start is
        // refused as busy (the control road tries again, another program's request waits to
        // be woken) rather than judged on old facts.
        const auto unread = vyrn_rt::unread_notes();
        auto checked = validate_operation(*op);
        if (vyrn_rt::unread_notes() != unread)
            return StartError{checked ? std::string("the device is being read") : checked.error(),
                              true};
        if (!checked) return StartError{checked.error()};
        auto key = status_key();
        if (!key) return StartError{key.error()};
        select_section(section);
        hand_over(std::move(*op));
        operation_status_.publish(DeviceLocalStatus{DeviceLocalStatus::Running{*key}});
        running_operation_key_ = *key;
        running_operation_section_ = section;
        running_operation_limit_ = device_local_time_limit(type, operation_variant_name(*op));
        running_operation_deadline_ = operation_now() + running_operation_limit_;
        return OperationOutcome::pending();
    };
    auto to_pane = [&](auto op) {
        pane_inbox_.publish(PaneOperation{PaneOperation::Variant(std::move(op))});
    };

    if (type == "settings.input-operation")
        return applied_here(
            Tag<InputOperation>{}, Section::MouseKeyboard, [](const InputOperation& op) {
                return apply_input_operation(op, *resources::cached_keyboard_layout_catalog());
            });
    if (type == "settings.keyboard-source-operation")
        return applied_here(Tag<KeyboardSourceOperation>{}, Section::MouseKeyboard,
                            [](const KeyboardSourceOperation& op) {
                                return apply_keyboard_source_operation(
                                    op, *resources::cached_keyboard_layout_catalog());
                            });
    if (type == "settings.time-date-operation") return start_time_date_operation(type, payload);
    if (type == "settings.update-operation")
        return routed(Tag<UpdateOperation>{}, Section::Updates, to_pane);
    if (type == "settings.power-operation")
        return routed(Tag<PowerOperation>{}, Section::Power, to_pane);
    if (type == "settings.network-operation")
        return routed(Tag<NetworkOperation>{}, Section::Network, to_pane);
    if (type == "settings.bluetooth-operation")
        return routed(Tag<BluetoothOperation>{}, Section::Bluetooth, to_pane);
    if (type == "settings.storage-operation")
        return routed(Tag<StorageOperation>{}, Section::Storage, to_pane);
    if (type == "settings.audio-operation")
        return routed(Tag<AudioOperation>{}, Section::Sound, to_pane);
    if (type == "settings.display-operation")
        return routed(Tag<DisplayOperation>{}, Section::Displays, to_pane);
    if (type == "settings.printer-operation")
        return routed(Tag<PrinterOperation>{}, Section::Printers, to_pane);
    if (type == "settings.user-operation")
        return routed(Tag<UserOperation>{}, Section::Users, to_pane);
    if (type == "settings.agent-model-operation")
        return routed(Tag<AgentModelOperation>{}, Section::AgentModels, to_pane);
    if (type == "settings.device-mesh-operation")
        return routed(Tag<DeviceMeshOperation>{}, Section::DevicesSync,
                      [&](DeviceMeshOperation op) { device_mesh_inbox_.publish(std::move(op)); });
    return NotTaken{};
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
    // The Mouse & Keyboard pane reads the stored section again in place, so the place in the
    // pane, the focus and a drag on a slider survive each change; other panes are built anew.
    if (auto* pane = shown_mouse_keyboard_pane())
        pane->reload();
    else if (auto* time = shown_pane<sections::time_date::TimeDatePane>(Section::TimeDate))
        time->operation_finished(result);
    // A time-date change may end after the person went to another section: that pane stays as
    // it is (Time & Date reads everything when it is shown again).
    else if (type != "settings.time-date-operation")
        rebuild_shell();
    return OperationOutcome::pending();
}

StartResult SettingsApp::start_time_date_operation(std::string_view type,
                                                   std::string_view payload) {
    auto op = decode_operation<TimeDateOperation>(payload);
    if (!op) return StartError{op.error()};
    auto key = device_local_operation_status_key(type, payload);
    if (!key) return StartError{key.error()};
    select_section(Section::TimeDate);
    if (std::holds_alternative<TimeDateOperation::SetHourCycle>(op->value)) {
        auto result = apply_time_date_operation(*op);
        // The hour cycle is a field of the region formats: they show the file again.
        if (auto region = section_settings_->find(Section::RegionFormats);
            result && region && document_)
            region->reload(*document_);
        return complete_device_local_operation(type, payload, result);
    }
    // Network time and the zone go to the time service, which may hold the call while it asks
    // the person to authorise the change: off the UI thread, bounded by the operation's limit.
    root_worker_.emplace(RootWorker{
        std::string(type), std::string(payload),
        panes::Worker<AppliedOperation>::start(
            [op = *op] { return apply_time_date_operation(op); },
            [](const char* what) -> AppliedOperation {
                return std::unexpected(std::string("the time service call failed: ") + what);
            },
            "settings-time-set")});
    operation_status_.publish(DeviceLocalStatus{DeviceLocalStatus::Running{*key}});
    running_operation_key_ = *key;
    running_operation_section_.reset();
    running_operation_limit_ = device_local_time_limit(type, operation_variant_name(*op));
    running_operation_deadline_ = operation_now() + running_operation_limit_;
    if (auto* pane = shown_pane<sections::time_date::TimeDatePane>(Section::TimeDate))
        pane->operation_running(std::holds_alternative<TimeDateOperation::SetTimezone>(op->value)
                                    ? "changing the time zone\u2026"
                                    : "changing automatic time\u2026");
    return OperationOutcome::pending();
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

sections::mouse_keyboard::MouseKeyboardPane* SettingsApp::shown_mouse_keyboard_pane() {
    return shown_pane<sections::mouse_keyboard::MouseKeyboardPane>(Section::MouseKeyboard);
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
    if (device_mesh_inbox_.get()) device_mesh_inbox_.publish(std::nullopt);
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
        if (device_mesh_inbox_.get()) device_mesh_inbox_.publish(std::nullopt);
        release_device_local_operation();
        return OperationOutcome::cancelled(std::string(kCancelled));
    }
    // Still running: the caller keeps polling (nothing would tell it nobody knows the id).
    return OperationOutcome::pending();
}

}  // namespace settings
