// What the Accessibility section looks for on the device, made up in a test's private home: a
// speech engine on PATH and the on-screen keyboard package.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace accessibility_test {

// An executable file `name` in `dir`.
inline void install_program(const std::filesystem::path& dir, const std::string& name) {
    std::filesystem::create_directories(dir);
    const auto p = dir / name;
    std::ofstream(p) << "#!/bin/sh\nexit 0\n";
    ::chmod(p.c_str(), 0755);
}

// A package manifest under $XDG_DATA_HOME/vyrn/packages (`data` is XDG_DATA_HOME).
inline void install_package(const std::filesystem::path& data, const std::string& id,
                            const std::string& manifest) {
    const auto dir = data / "vyrn" / "packages" / id;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "manifest.json") << manifest;
}

// The on-screen keyboard as the desktop ships it: a service with a graphical program.
inline void install_keyboard(const std::filesystem::path& data) {
    install_package(data, "so.vyrn.osk",
                    R"({"id": "so.vyrn.osk", "kind": "service",
                        "entrypoint": {"gui_bin": "/usr/libexec/vyrn-osk"}})");
}

}  // namespace accessibility_test
