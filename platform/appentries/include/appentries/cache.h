#pragma once
// The desktop entry cache: the machine's visible application entries, rescanned
// only when one of the application directories changed.

#include <optional>
#include <string>
#include <vector>

namespace appentries::cache {

struct CachedEntry {
    std::string id;                     // desktop-file id without ".desktop"
    std::optional<std::string> app_id;  // X-Vyrn-AppId, else StartupWMClass
    std::string name;
    std::optional<std::string> icon;  // Icon: a theme icon name or an absolute path
    std::vector<std::string> categories;
    std::optional<std::string> exec;
    std::optional<std::string> try_exec;
    bool terminal = false;
};

// Never fails: unreadable directories and files are left out.
std::vector<CachedEntry> cached_scan();

}  // namespace appentries::cache
