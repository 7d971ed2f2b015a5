// The installed companion tools, read off the UI thread for the panes that offer them.

#include "settings/sections/tool_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "settings/sections/installed_apps.h"

namespace settings::sections {

namespace tool_intent = sysbridge::tool_intent;

std::string tool_display_name(const InstalledTool& tool) {
    return tool.ours ? std::string(tool_intent::tool_name(tool.tool)) : tool.name;
}

std::string open_tool_label(const InstalledTool& tool) {
    return fmt::format("Open {}", tool_display_name(tool));
}

namespace {

// Unwatched folders (the watcher could not be had) are looked at again this often.
constexpr std::chrono::seconds kUnwatchedRecheck{5};

}  // namespace

ToolCheck::ToolCheck(std::vector<Tool> tools, Finder finder)
    : tools_(std::move(tools)), finder_(std::move(finder)) {
    start();
}

ToolCheck::~ToolCheck() = default;

void ToolCheck::start() {
    // Taken before the read: a change during it brings another.
    read_at_ = application_folder_changes();
    auto read = [tools = tools_, finder = finder_] {
        // Watched first: what comes after the watch is news, what came before is read.
        Reading r{{}, watch_application_folders()};
        if (!finder) return r;
        for (Tool t : tools)
            if (auto f = finder(t)) r.found.push_back(std::move(*f));
        return r;
    };
    // A read that failed keeps what was known; the next one tries again.
    auto failed = [found = found_](const char*) { return Reading{found, false}; };
    reading_.start(std::move(read), std::move(failed), "vyrn-tools");
}

void ToolCheck::sync() {
    const auto now = std::chrono::steady_clock::now();
    if (auto r = reading_.poll()) {
        found_ = std::move(r->found);
        watched_ = r->watched;
        known_ = true;
        next_read_ = now + kUnwatchedRecheck;
    }
    if (reading_.running()) return;
    if (application_folder_changes() != read_at_ || (!watched_ && now >= next_read_)) start();
}

const InstalledTool* ToolCheck::find(Tool tool) const {
    auto it = std::find_if(found_.begin(), found_.end(),
                           [&](const InstalledTool& t) { return t.tool == tool; });
    return it == found_.end() ? nullptr : &*it;
}

std::string ToolCheck::key() const {
    if (!known_) return "tools?";
    std::string k = "tools";
    for (const auto& t : found_) k += fmt::format("|{}:{}:{}", int(t.tool), t.desktop_id, t.name);
    return k;
}

void ToolCheck::add_to(panes::ShapeHash& k) const {
    k.all(known_, found_.size());
    for (const auto& t : found_) k.all(t.tool, t.desktop_id, t.name);
}

std::optional<std::chrono::milliseconds> ToolCheck::next_poll() const {
    using std::chrono::milliseconds;
    if (reading_.running() || watched_) return std::nullopt;
    const auto left =
        std::chrono::duration_cast<milliseconds>(next_read_ - std::chrono::steady_clock::now());
    return std::max(left, milliseconds(0));
}

}  // namespace settings::sections
