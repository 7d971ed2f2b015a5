#pragma once
// Which companion tools (Disks, Backups, the VPN tool, ...) are installed, as a pane shows
// them: a button for one that is, "Not installed" for one that is not. The installed
// applications are read off the UI thread when the pane opens and again when an application
// folder changes (watch_application_folders), so an application installed or removed while the
// pane is shown is seen at once and an idle pane reads nothing.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "settings/panes/shape_hash.h"
#include "settings/panes/worker.h"
#include "sysbridge/tool_intent.hpp"

namespace settings::sections {

using sysbridge::tool_intent::InstalledTool;
using sysbridge::tool_intent::Tool;

// A tool as a person knows it: our own tool's name ("Disks"), else the application's name.
std::string tool_display_name(const InstalledTool& tool);
// The label of a tool's button: "Open " and its display name ("Open Disks").
std::string open_tool_label(const InstalledTool& tool);

class ToolCheck {
  public:
    // Looks one tool up among the installed applications (sysbridge::tool_intent::find_tool).
    using Finder = std::function<std::optional<InstalledTool>(Tool)>;

    // Starts the first read. Without a finder nothing is ever found.
    explicit ToolCheck(std::vector<Tool> tools, Finder finder = sysbridge::tool_intent::find_tool);
    ~ToolCheck();
    ToolCheck(const ToolCheck&) = delete;
    ToolCheck& operator=(const ToolCheck&) = delete;

    // Takes a read that answered and starts the next one when it is due.
    void sync();
    // Whether the first read has answered.
    bool known() const { return known_; }
    // The application that serves `tool`; none while unknown or when none is installed.
    const InstalledTool* find(Tool tool) const;
    // What is known, for a pane's structure key.
    std::string key() const;
    // The same, summed up without a text.
    void add_to(panes::ShapeHash& k) const;
    // When sync should run next: only while the folders cannot be watched (a read and a
    // folder's change wake the loop themselves).
    std::optional<std::chrono::milliseconds> next_poll() const;

  private:
    struct Reading {
        std::vector<InstalledTool> found;
        // Whether every application folder is watched.
        bool watched = false;
    };
    void start();

    std::vector<Tool> tools_;
    Finder finder_;
    std::vector<InstalledTool> found_;
    bool known_ = false;
    bool watched_ = true;
    // The folders' change count the last read started at.
    std::uint64_t read_at_ = 0;
    std::chrono::steady_clock::time_point next_read_;
    panes::WorkerSlot<Reading> reading_;
};

}  // namespace settings::sections
