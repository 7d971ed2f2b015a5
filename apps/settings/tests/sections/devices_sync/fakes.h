// Stand-ins for the Devices & Sync helpers: each run records its argument vector and standard
// input under "runs/<n>/" of the fake's folder, and answers as the folder's files say:
// "<name>.stdout", "<name>.stderr", "<name>.exit" (the exit status, default 0), and
// "<name>.hold", which keeps the run going until it is removed.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "sections/devices_sync/commands.h"

namespace device_mesh_test {

class FakeHelpers {
  public:
    explicit FakeHelpers(std::filesystem::path dir) : dir_(std::move(dir)) {
        std::filesystem::create_directories(dir_ / "runs");
        for (const char* name : {"pkexec", "vyrn-enroll", "vyrn-relay-admin"}) make(name);
    }

    const std::filesystem::path& dir() const { return dir_; }
    // pkexec by name (found on PATH with `dir()` in front); the two others at the fakes' paths.
    settings::sections::devices_sync::HelperPrograms programs() const {
        settings::sections::devices_sync::HelperPrograms p;
        p.enroll = (dir_ / "vyrn-enroll").string();
        p.relay_admin = (dir_ / "vyrn-relay-admin").string();
        return p;
    }

    void answer(std::string_view name, std::string_view stdout_text, int exit_code = 0,
                std::string_view stderr_text = {}) const {
        write(std::string(name) + ".stdout", stdout_text);
        write(std::string(name) + ".stderr", stderr_text);
        write(std::string(name) + ".exit", std::to_string(exit_code));
    }
    void hold(std::string_view name) const { write(std::string(name) + ".hold", ""); }
    void release(std::string_view name) const {
        std::filesystem::remove(dir_ / (std::string(name) + ".hold"));
    }

    struct Run {
        std::string program;
        std::vector<std::string> argv;
        std::string stdin_text;
    };
    std::vector<Run> runs() const {
        std::vector<Run> out;
        for (int i = 0;; ++i) {
            const auto d = dir_ / "runs" / std::to_string(i);
            if (!std::filesystem::exists(d / "done")) break;
            Run r;
            std::istringstream lines(read(d / "argv"));
            for (std::string line; std::getline(lines, line);) r.argv.push_back(line);
            if (!r.argv.empty()) {
                r.program = r.argv.front();
                r.argv.erase(r.argv.begin());
            }
            r.stdin_text = read(d / "stdin");
            out.push_back(std::move(r));
        }
        return out;
    }
    // Runs that have started (recorded their input), finished or not.
    std::size_t started() const {
        std::size_t n = 0;
        while (std::filesystem::exists(dir_ / "runs" / std::to_string(n) / "stdin")) ++n;
        return n;
    }

    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

  private:
    void write(const std::string& name, std::string_view text) const {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    void make(const std::string& name) const {
        const auto path = dir_ / name;
        std::ofstream(path) << "#!/bin/sh\n"
                            << "d='" << dir_.string() << "'\n"
                            << "n='" << name << "'\n"
                            << "i=0\n"
                            // A run that starts as its test ends finds no folder: it stops
                            // instead of counting forever.
                            << "while ! mkdir \"$d/runs/$i\" 2>/dev/null; do\n"
                            << "  [ -d \"$d/runs\" ] || exit 1\n"
                            << "  i=$((i+1))\n"
                            << "done\n"
                            << "r=\"$d/runs/$i\"\n"
                            << "printf '%s\\n' \"$n\" \"$@\" > \"$r/argv\"\n"
                            << "if [ \"$n\" = pkexec ]; then cat > \"$r/stdin.part\"; "
                               "else : > \"$r/stdin.part\"; fi\n"
                            << "mv \"$r/stdin.part\" \"$r/stdin\"\n"
                            << "while [ -e \"$d/$n.hold\" ]; do sleep 0.02; done\n"
                            << "cat \"$d/$n.stdout\" 2>/dev/null\n"
                            << "cat \"$d/$n.stderr\" >&2 2>/dev/null\n"
                            << "touch \"$r/done\"\n"
                            << "exit $(cat \"$d/$n.exit\" 2>/dev/null || echo 0)\n";
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    std::filesystem::path dir_;
};

// Where PATH finds `name` ("" when nowhere).
inline std::filesystem::path on_path(std::string_view name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const auto candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

}  // namespace device_mesh_test
