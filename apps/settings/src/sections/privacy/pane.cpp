// The Device Privacy & Security page: its model (the access record, the probes on workers)
// and its cards.

#include "sections/privacy/pane.h"

#include <fmt/format.h>

#include <utility>

#include "backends/backends.hpp"
#include "settings/panes/file_news.h"
#include "settings/panes/service_watch.h"
#include "settings/resources/readers.h"
#include "settings/row_builders.h"
#include "vyrn_ui/wake.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"

namespace settings::sections::privacy {

using vyrn_ui::Color;
using vyrn_ui::WidgetPtr;
using namespace vyrn_ui::widget;

AccessOverview read_access_overview() {
    auto record = sharecaps::load_tree_view();
    if (!record) return std::unexpected(record.error());
    return workspace_grants(*record);
}

// ---- Model ----

namespace {

std::unique_ptr<panes::Worker<std::string>> probe(std::function<std::string()> fn) {
    return std::make_unique<panes::Worker<std::string>>(panes::Worker<std::string>::start(
        std::move(fn), [](const char*) { return std::string(kUnavailable); }));
}

}  // namespace

// Uses come and go while the page is shown: a graph that answers is read again this often; a
// missing one whose coming is announced is not looked for, and one whose coming cannot be
// watched is looked for less often each time. While the server is followed its news says when. Of
// the kernel's cameras only their presence is read: their nodes' coming and going is news; where it
// cannot be watched they are looked at every few seconds.
constexpr std::chrono::milliseconds kLiveRead{400};
constexpr std::chrono::milliseconds kMissingRead{3000};
// Without anything that must be looked at, a page left open still reads after this long.
constexpr std::chrono::milliseconds kIdleRead{60000};

PrivacyModel::PrivacyModel(SystemPaths paths)
    : video_devices_(paths.video_devices), access_(read_access_overview()) {
    read_hardware();
    encryption_job_ = probe(probe_disk_encryption);
    secure_boot_job_ = probe([efivars = paths.efivars] { return probe_secure_boot(efivars); });
    firewall_job_ = probe(probe_firewall);
    // The simulated device says nothing; the monitor waits for a server that is not there.
    if (backends::named("privacy", "pipewire") != backends::Backend::Simulated)
        monitor_ = std::make_unique<media::pipewire::Monitor>(
            [news = news_] {
                ++*news;
                vyrn_ui::WakeHandle::new_handle().wake();
            },
            media::pipewire::MonitorOptions{.watched = media::pipewire::Watched::Capture});
    // A camera's coming or going (its device node's) is news of the page's component, which its
    // watch reads.
    cameras_watched_ = panes::watch_entries_for_news("privacy", paths.device_nodes, "video");
}

PrivacyModel::~PrivacyModel() = default;

void PrivacyModel::read_hardware() {
    // The news so far is in this read.
    news_read_ = news_->load();
    watch_.reading();
    ++hardware_reads_;
    hardware_started_at_ = Clock::now();
    hardware_job_ =
        std::make_unique<panes::Worker<HardwareTexts>>(panes::Worker<HardwareTexts>::start(
            [dir = video_devices_] {
                return hardware_texts(sysbridge::privacy::get_privacy_status(dir));
            },
            [](const char*) { return hardware_texts(sysbridge::privacy::PrivacyStatus{}); }));
}

PrivacyModel::Clock::time_point PrivacyModel::next_hardware_read() const {
    const bool missing = hardware_ && hardware_->unavailable;
    const bool followed = monitor_ && monitor_->listening();
    // News waits out the gap after the read before.
    if (followed && news_->load() != news_read_)
        return hardware_started_at_ + panes::ServiceWatch::kNewsGap;
    // A missing graph is looked for by the page's service watch (due, next) only where its
    // coming is not announced; here it waits as a followed one does.
    const auto wait = !followed && !missing ? kLiveRead
                      : cameras_watched_    ? kIdleRead
                                            : kMissingRead;
    return hardware_read_at_ + wait;
}

void PrivacyModel::poll(Texts& worker, std::optional<std::string>& into) {
    if (!worker || !worker->ready()) return;
    into = worker->take();
    worker.reset();
}

void PrivacyModel::sync(crdt::Document&) {
    if (hardware_job_ && hardware_job_->ready()) {
        hardware_ = hardware_job_->take();
        hardware_job_.reset();
        hardware_read_at_ = Clock::now();
    }
    const bool missing = hardware_ && hardware_->unavailable;
    if (!hardware_job_ && (Clock::now() >= next_hardware_read() || watch_.due(missing)))
        read_hardware();
    poll(encryption_job_, encryption_);
    poll(secure_boot_job_, secure_boot_);
    poll(firewall_job_, firewall_);
    tools_.sync();
}

std::string PrivacyModel::structure_key() const {
    // Each answer is shown in a tree built with it; the page is small.
    std::string k = fmt::format("{}|{}|{}|h", disk_encryption(), secure_boot(), firewall());
    if (hardware_) {
        k += hardware_->unavailable.value_or("") + ";";
        k += fmt::format("{};{};{};", hardware_->camera, hardware_->microphone,
                         hardware_->microphone_mute);
        for (const auto& u : hardware_->uses) k += fmt::format("{}:{};", u.name, int(u.kind));
    }
    return k + tools_.key();
}

std::optional<std::chrono::milliseconds> PrivacyModel::next_poll() const {
    // The workers wake the loop when they answer; this is the fallback.
    if (!settled()) return std::chrono::milliseconds(100);
    if (hardware_job_) return std::chrono::milliseconds(100);
    auto left = std::max(
        std::chrono::duration_cast<std::chrono::milliseconds>(next_hardware_read() - Clock::now()),
        std::chrono::milliseconds(0));
    // News of the page's component (a camera came or went) waits out its gap.
    if (const auto news = watch_.next(hardware_ && hardware_->unavailable, true))
        left = std::min(left, *news);
    if (const auto tools = tools_.next_poll()) return std::min(left, *tools);
    return left;
}

// ---- Page ----

namespace {

Color grant_tint(GrantKind kind) {
    switch (kind) {
        case GrantKind::Files:
            return Color::hex(0x3584e4);
        case GrantKind::Camera:
        case GrantKind::Microphone:
            return Color::hex(0xe66100);
        case GrantKind::ScreenSharing:
            return Color::hex(0x9141ac);
        case GrantKind::RemoteControl:
            return Color::hex(0xc01c28);
        case GrantKind::Network:
            return Color::hex(0x26a269);
    }
    return Color::hex(0x3584e4);
}
const Color kExpiryTint = Color::hex(0x77767b);

WidgetPtr column_of(std::vector<WidgetPtr> children) { return section_column(std::move(children)); }

WidgetPtr hardware_card(const PrivacyModel& m) {
    std::vector<WidgetPtr> rows;
    const std::string checking(kChecking);
    rows.push_back(label_value_row("Camera", m.hardware() ? m.hardware()->camera : checking));
    rows.push_back(
        label_value_row("Microphone", m.hardware() ? m.hardware()->microphone : checking));
    rows.push_back(label_value_row("Microphone mute",
                                   m.hardware() ? m.hardware()->microphone_mute : checking));
    return boxed_card("Privacy hardware", column_of(std::move(rows)));
}

WidgetPtr uses_card(const PrivacyModel& m) {
    std::vector<WidgetPtr> rows;
    if (!m.hardware()) {
        rows.push_back(caption_text(kChecking));
    } else {
        for (const auto& u : m.hardware()->uses)
            rows.push_back(
                label_value_row(u.name, u.kind == 1 ? "Using camera" : "Using microphone"));
        if (rows.empty())
            rows.push_back(caption_text("No application is using the camera or microphone now."));
    }
    return boxed_card("Active privacy use", column_of(std::move(rows)));
}

WidgetPtr security_card(const PrivacyModel& m) {
    std::vector<WidgetPtr> rows;
    rows.push_back(label_value_row("Disk encryption", m.disk_encryption()));
    rows.push_back(label_value_row("Secure Boot", m.secure_boot()));
    rows.push_back(label_value_row("Firewall", m.firewall()));
    rows.push_back(caption_text(
        "Detailed firewall policy belongs in Firewall; disk recovery and repartitioning belong in "
        "Backups and Disks. This page reports their effective device state without copying their "
        "editors."));
    return boxed_card("Device security", column_of(std::move(rows)));
}

WidgetPtr access_intro_card(const PrivacyModel& m) {
    std::vector<WidgetPtr> body;
    body.push_back(sized_text(
        "App access is scoped to the workspace where the app runs. This page only summarizes it "
        "across workspaces; it cannot grant, revoke, or change workspace roles. Change access in "
        "that workspace's Settings, where its people and roles are visible.",
        12));
    if (m.tools().find(Tool::WorkspaceAccess)) {
        auto button = Button::new_("open-workspace-privacy", "Open current workspace access");
        button->with_fixed_size(248, 40);
        body.push_back(tool_button(std::move(button), resources::open_workspace_access_tool,
                                   "Workspace access opened in its own window."));
    } else {
        // Nothing to press that would only fail.
        body.push_back(label_value_row("Workspace access tool",
                                       m.tools().known() ? "Not installed" : kChecking));
    }
    return boxed_card("Workspace access · read-only overview", column_of(std::move(body)));
}

WidgetPtr grant_row(const ShownGrant& g) {
    auto row = Row::new_();
    row->with_spacing(8);
    row->push(boxed_badge(g.label, grant_tint(g.kind)));
    row->push(sized_text(g.detail, 12));
    row->push(Spacer::fill());
    row->push(boxed_badge(g.expiry_label, kExpiryTint));
    return row;
}

void push_access_result(std::vector<WidgetPtr>& cards, const AccessOverview& access) {
    if (!access) {
        std::vector<WidgetPtr> body;
        body.push_back(sized_text(
            "Vyrn could not load the current workspace access record, so it cannot verify whether "
            "any app has additional access.",
            12));
        body.push_back(
            caption_text("Open current workspace access or try again after the desktop "
                         "session has finished starting."));
        cards.push_back(
            boxed_card("Workspace access status unavailable", column_of(std::move(body))));
        return;
    }
    if (access->empty()) {
        std::vector<WidgetPtr> body;
        body.push_back(sized_text(
            "No app currently holds an out-of-sandbox grant. When you approve one when an app "
            "asks, it appears here — grouped by workspace and app — with the access "
            "it covers and how long it lasts.",
            12));
        body.push_back(boxed_spacer(1));
        body.push_back(
            caption_text("Nothing here means nothing is granted: apps see only their "
                         "own workspace until you say otherwise."));
        cards.push_back(boxed_card("No workspace access grants", column_of(std::move(body))));
        return;
    }
    cards.push_back(secondary_line(grants_summary(*access), 11));
    for (const auto& ws : *access) {
        std::vector<WidgetPtr> body;
        bool first = true;
        for (const auto& app : ws.apps) {
            if (!first) body.push_back(boxed_spacer(1));
            first = false;
            std::vector<WidgetPtr> group;
            group.push_back(sized_text(app.app_id, 13));
            for (const auto& g : app.grants) group.push_back(grant_row(g));
            body.push_back(gap_column(std::move(group)));
        }
        cards.push_back(boxed_card(workspace_title(ws.name), column_of(std::move(body))));
    }
}

}  // namespace

PrivacyPane::PrivacyPane(SystemPaths paths) : ModelPane(std::move(paths)) {}

PrivacyPane::~PrivacyPane() = default;

WidgetPtr PrivacyPane::build(Text*& status) {
    status = nullptr;
    std::vector<WidgetPtr> cards;
    {
        std::vector<WidgetPtr> body;
        body.push_back(sized_text(
            "Privacy hardware and security status apply to this device and your sign-in. They do "
            "not change who can access a shared workspace or what an app may do there.",
            12));
        cards.push_back(boxed_card("This device", column_of(std::move(body))));
    }
    if (model_.hardware() && model_.hardware()->unavailable) {
        // Nothing of the camera and the microphone is known: nothing of them is claimed.
        cards.push_back(unavailable_card(
            "Camera and microphone unavailable", *model_.hardware()->unavailable,
            "Which applications use the camera or the microphone, and their switches, are read "
            "from PipeWire. Disk encryption, Secure Boot and the firewall below are read "
            "without it."));
    } else {
        cards.push_back(hardware_card(model_));
        cards.push_back(uses_card(model_));
    }
    cards.push_back(security_card(model_));
    cards.push_back(access_intro_card(model_));
    push_access_result(cards, model_.access());
    {
        std::vector<WidgetPtr> body;
        body.push_back(caption_text(
            "The desktop itself enforces these grants for file access, collaboration and "
            "devices; this page only shows them. To revoke a grant, use Workspace Settings for "
            "the workspace that owns it."));
        cards.push_back(boxed_card("Where enforcement happens", column_of(std::move(body))));
    }
    return section_column_wide(std::move(cards));
}

WidgetPtr build_privacy_section() { return std::make_unique<PrivacyPane>(); }

}  // namespace settings::sections::privacy
