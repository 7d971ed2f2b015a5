#pragma once
// For the pane benchmarks: an empty home and a simulated device of their own, made once per
// process under a temporary folder named after the benchmark.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace pane_bench {

inline void isolate(std::string_view name) {
    static bool done = false;
    if (done) return;
    done = true;
    std::string tmpl =
        (std::filesystem::temp_directory_path() / (std::string(name) + "-bench-XXXXXX")).string();
    std::filesystem::path root = ::mkdtemp(tmpl.data());
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("VYRN_DEVICE_STATE", (root / "device.json").c_str(), 1);
    ::setenv("VYRN_DEVICE_FAST", "1", 1);
}

}  // namespace pane_bench
