#pragma once
// The Device Privacy & Security page: a read-only report of the privacy hardware, the
// applications using it, three security facts and the workspace access overview. The probes
// run on workers when the page is built; until each answers its rows read "Checking…". The
// privacy hardware is read again while the page is shown, so an application that starts or
// stops recording appears or goes within a second.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/document.h"
#include "media/pipewire_monitor.hpp"
#include "sections/privacy/access.h"
#include "sections/privacy/probes.h"
#include "settings/panes/model_pane.h"
#include "settings/panes/service_watch.h"
#include "settings/panes/worker.h"
#include "settings/sections/system_paths.h"
#include "settings/sections/tool_check.h"

namespace settings::sections::privacy {

inline constexpr std::string_view kChecking = "Checking…";

// The workspace access overview, or why the record could not be had.
using AccessOverview = std::expected<std::vector<WorkspaceGrants>, sharecaps::LoadError>;
AccessOverview read_access_overview();

class PrivacyModel {
  public:
    // Reads the access record and starts the probes.
    explicit PrivacyModel(SystemPaths paths = system_paths());
    ~PrivacyModel();
    PrivacyModel(const PrivacyModel&) = delete;
    PrivacyModel& operator=(const PrivacyModel&) = delete;

    void sync(crdt::Document& doc);
    std::string structure_key() const;
    std::optional<std::chrono::milliseconds> next_poll() const;
    const std::optional<std::string>& status_line() const { return no_status_; }
    bool inbox_attached() const { return false; }

    const AccessOverview& access() const { return access_; }
    const std::optional<HardwareTexts>& hardware() const { return hardware_; }
    // Each probe's answer, or "Checking…" until it came.
    std::string disk_encryption() const { return encryption_.value_or(std::string(kChecking)); }
    std::string secure_boot() const { return secure_boot_.value_or(std::string(kChecking)); }
    std::string firewall() const { return firewall_.value_or(std::string(kChecking)); }
    // Every probe has answered.
    bool settled() const { return hardware_ && encryption_ && secure_boot_ && firewall_; }
    // Whether the workspace access tool is installed.
    const ToolCheck& tools() const { return tools_; }
    // How many times the privacy hardware was read.
    std::uint64_t hardware_reads() const { return hardware_reads_; }

  private:
    using Texts = std::unique_ptr<panes::Worker<std::string>>;
    using Clock = std::chrono::steady_clock;
    static void poll(Texts& worker, std::optional<std::string>& into);
    void read_hardware();
    // When the privacy hardware is read next (while no read runs).
    Clock::time_point next_hardware_read() const;

    std::filesystem::path video_devices_;
    Clock::time_point hardware_read_at_{};
    Clock::time_point hardware_started_at_{};
    // PipeWire's news of who captures (counted on the monitor's thread), and the count the last
    // read began with.
    std::shared_ptr<std::atomic<std::uint64_t>> news_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
    std::uint64_t news_read_ = 0;
    std::uint64_t hardware_reads_ = 0;
    std::unique_ptr<media::pipewire::Monitor> monitor_;
    // The cameras' device nodes are watched (a camera's coming or going is news); a missing
    // audio graph's coming is announced, or where it cannot be watched the graph is looked for
    // less often each time.
    bool cameras_watched_ = false;
    panes::ServiceWatch watch_{"privacy"};

    AccessOverview access_;
    std::optional<HardwareTexts> hardware_;
    std::optional<std::string> encryption_, secure_boot_, firewall_;
    std::unique_ptr<panes::Worker<HardwareTexts>> hardware_job_;
    Texts encryption_job_, secure_boot_job_, firewall_job_;
    ToolCheck tools_{{Tool::WorkspaceAccess}};
    std::optional<std::string> no_status_;
};

class PrivacyPane : public panes::ModelPane<PrivacyModel> {
  public:
    explicit PrivacyPane(SystemPaths paths = system_paths());
    ~PrivacyPane() override;

    std::string_view type_name() const override { return "settings::panes::privacy::PrivacyPane"; }
    std::string_view short_type_name() const override { return "PrivacyPane"; }

  protected:
    vyrn_ui::WidgetPtr build(vyrn_ui::widget::Text*& status) override;
};

// The page as the pane factory places it.
vyrn_ui::WidgetPtr build_privacy_section();

}  // namespace settings::sections::privacy
