// An empty home and a simulated device of the benchmark's own, set once per process, and
// temporary directories.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace bench_home {

inline void isolate(const char* prefix) {
    static bool done = false;
    if (done) return;
    done = true;
    std::string tmpl =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    std::filesystem::path root = ::mkdtemp(tmpl.data());
    ::setenv("HOME", root.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("VYRN_DEVICE_STATE", (root / "device.json").c_str(), 1);
    ::setenv("VYRN_DEVICE_FAST", "1", 1);
}

// A temporary directory of the benchmark's own, removed with everything in it.
class TempDir {
  public:
    explicit TempDir(const char* prefix) {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
        path_ = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace bench_home
