// The installed companion tools, read off the UI thread for the panes that offer them.

#include "settings/sections/tool_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace settings::sections {

namespace tool_intent = sysbridge::tool_intent;

std::string open_tool_label(const InstalledTool& tool) {
    return fmt::format("Open {}", tool.ours ? tool_intent::tool_name(tool.tool) : tool.name);
}

ToolCheck::ToolCheck(std::vector<Tool> tools, std::chrono::milliseconds recheck, Finder finder)
    : tools_(std::move(tools)), recheck_(recheck), finder_(std::move(finder)) {
    start();
}

ToolCheck::~ToolCheck() = default;

void ToolCheck::start() {
    next_read_ = std::chrono::steady_clock::now() + recheck_;
    using Found = std::vector<InstalledTool>;
    reading_ = std::make_unique<panes::Worker<Found>>(panes::Worker<Found>::start(
        [tools = tools_, finder = finder_] {
            Found found;
            if (!finder) return found;
            for (Tool t : tools)
                if (auto f = finder(t)) found.push_back(std::move(*f));
            return found;
        },
        // A read that failed keeps what was known; the next one tries again.
        [found = found_](const char*) { return found; }, "vyrn-tools"));
}

void ToolCheck::sync() {
    if (reading_ && reading_->ready()) {
        found_ = reading_->take();
        reading_.reset();
        known_ = true;
    }
    if (!reading_ && std::chrono::steady_clock::now() >= next_read_) start();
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
    if (reading_) return milliseconds(100);
    const auto left =
        std::chrono::duration_cast<milliseconds>(next_read_ - std::chrono::steady_clock::now());
    return std::max(left, milliseconds(0));
}

}  // namespace settings::sections
