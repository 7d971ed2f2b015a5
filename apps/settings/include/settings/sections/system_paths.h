#pragma once
// The system files the About and Device Privacy & Security pages read. The program reads the
// system's own; tests point the pages at fixtures instead.

#include <filesystem>

namespace settings::sections {

struct SystemPaths {
    // Empty: the machine's own (sysbridge::os_release::system_file).
    std::filesystem::path os_release;
    // osrelease, hostname, uptime, cpuinfo and meminfo are read under it.
    std::filesystem::path proc{"/proc"};
    std::filesystem::path efivars{"/sys/firmware/efi/efivars"};
    // Where the kernel lists cameras PipeWire does not.
    std::filesystem::path video_devices{"/sys/class/video4linux"};
    // The device nodes: a device's coming and going is watched here (the kernel's lists above
    // announce nothing).
    std::filesystem::path device_nodes{"/dev"};
};

// The paths in use (the system's unless a test set others).
SystemPaths system_paths();
void set_system_paths(SystemPaths paths);

}  // namespace settings::sections
