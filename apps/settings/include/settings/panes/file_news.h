#pragma once
// News of a component from files another program may write (the account files, the simulated
// device): a pane left open looks again when one was written, instead of every few seconds.

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace settings::panes {

// Watches each of `files` (once in the process; an empty path is left out): every write of
// one, its coming or its going moves backends::news(component) and wakes the listeners (the
// window). False when a watch could not be set (the caller then keeps looking on its own).
bool watch_files_for_news(std::string_view component,
                          const std::vector<std::filesystem::path>& files);
// The same for the simulated device's file (another program's change of the device is a
// write of it).
bool watch_device_file_for_news(std::string_view component);
// The same for a folder's entries: each one's coming, going or being written.
bool watch_folder_for_news(std::string_view component, const std::filesystem::path& folder);
// The same for the coming and going alone of a folder's entries whose names begin with `prefix`
// (a folder of device nodes, written all the time).
bool watch_entries_for_news(std::string_view component, const std::filesystem::path& folder,
                            std::string_view prefix);
// Runs `heard` (on the thread that moved it, without waiting) each time
// backends::news(component) moves, for as long as the returned handle lives.
std::shared_ptr<void> follow_news(std::string_view component, std::function<void()> heard);

}  // namespace settings::panes
