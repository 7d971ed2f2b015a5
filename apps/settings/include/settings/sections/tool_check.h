#pragma once
// Which companion tools (Disks, Backups, the VPN tool, ...) are installed, as a pane shows
// them: a button for one that is, "Not installed" for one that is not. The installed
// applications are read off the UI thread when the pane opens and again every `recheck`, so an
// application installed or removed while the pane is shown is seen.

#include <chrono>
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

// The label of a tool's button: "Open " and its name ("Open Disks"), or, for an application
// that is not our own tool, "Open " and that application's name.
std::string open_tool_label(const InstalledTool& tool);

class ToolCheck {
  public:
    // Looks one tool up among the installed applications (sysbridge::tool_intent::find_tool).
    using Finder = std::function<std::optional<InstalledTool>(Tool)>;

    // Starts the first read. Without a finder nothing is ever found.
    explicit ToolCheck(std::vector<Tool> tools,
                       std::chrono::milliseconds recheck = std::chrono::seconds(5),
                       Finder finder = sysbridge::tool_intent::find_tool);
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
    // When sync should run next.
    std::optional<std::chrono::milliseconds> next_poll() const;

  private:
    void start();

    std::vector<Tool> tools_;
    std::chrono::milliseconds recheck_;
    Finder finder_;
    std::vector<InstalledTool> found_;
    bool known_ = false;
    std::chrono::steady_clock::time_point next_read_;
    std::unique_ptr<panes::Worker<std::vector<InstalledTool>>> reading_;
};

}  // namespace settings::sections
