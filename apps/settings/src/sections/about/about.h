#pragma once
// The About page: what this device is (its name, system, the person's signing identity) and a
// few system and hardware facts, read fresh each time the page is built.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "settings/sections/system_paths.h"
#include "vyrn_ui/widget.h"

namespace settings::sections::about {

struct SystemFacts {
    std::string os_name = "unknown";
    std::string kernel = "unknown";
    std::string uptime = "unknown";
    std::string hostname = "this-device";
    std::string architecture;
    std::string processor = "unknown";
    std::string memory = "unknown";
    std::optional<std::string> identity_name;
    std::optional<std::array<std::uint8_t, 32>> identity_key;
    // The encrypted identity backup tool is among the installed applications.
    bool identity_backup_installed = false;
};

// Each reads one file's text; nothing when the text holds no usable value. The system's name
// is sysbridge::os_release's.
std::optional<std::string> uptime_from(std::string_view proc_uptime);
std::optional<std::string> processor_from(std::string_view cpuinfo);
std::optional<std::string> memory_from(std::string_view meminfo);
// "12h 5m" for 43500 seconds; "1d 1h 1m", "1h 0m", "0m".
std::string uptime_text(std::uint64_t seconds);
// The architecture this program was built for ("x86_64", "aarch64", ...).
std::string_view build_architecture();

// Every field, each with its fall-back; never fails.
SystemFacts read_system_facts(const SystemPaths& paths = system_paths());

// The identity's code: the key's first eight bytes as four groups of four hex digits joined
// by "·"; "—" without an identity.
std::string identity_fingerprint(const SystemFacts& facts);

vyrn_ui::WidgetPtr about_content(const SystemFacts& facts);
// read_system_facts, then about_content.
vyrn_ui::WidgetPtr build_about_section();

}  // namespace settings::sections::about
