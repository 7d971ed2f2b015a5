// Fake systemctl, bootc and journalctl first on PATH for the Updates tests: each appends its
// name and arguments to a log (one line per run) and then runs the body the test gave it.
// What a plain Debian machine without bootc or the update units prints is kept here too.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "timedexec/timedexec.hpp"

namespace updates_test {

namespace fs = std::filesystem;

// "systemctl is-enabled" of a timer that is not installed: exit 1, nothing on standard output.
inline constexpr const char* kMissingUnitIsEnabled =
    "echo 'Failed to get unit file state for bootc-fetch-apply-updates.timer: No such file or "
    "directory' >&2\nexit 1";
// journalctl with nothing for the unit.
inline constexpr const char* kNoJournalEntries = "echo '-- No entries --'\nexit 0";

// A bootc status with a staged update, a rollback image and documentation labels.
inline constexpr const char* kBootcStatus = R"({"apiVersion":"org.containers.bootc/v1","status":{
"staged":{"version":"42.20261201.0","image":{"image":{"image":"quay.io/vyrn/os:42"}}},
"booted":{"image":{"image":{"image":"quay.io/vyrn/os:41"},"labels":{
"org.opencontainers.image.documentation":"https://vyrn.example/notes/42"}}},
"rollback":{"image":{"image":{"image":"quay.io/vyrn/os:40"},"version":"40.1"}}}})";

class FakeCommands {
  public:
    FakeCommands() {
        char tmpl[] = "/tmp/updates-fakes-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        const char* path = std::getenv("PATH");
        saved_path_ = path ? std::optional<std::string>(path) : std::nullopt;
        ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    ~FakeCommands() {
        if (saved_path_)
            ::setenv("PATH", saved_path_->c_str(), 1);
        else
            ::unsetenv("PATH");
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    FakeCommands(const FakeCommands&) = delete;
    FakeCommands& operator=(const FakeCommands&) = delete;

    // `name` logs its arguments and runs `body` (sh).
    void program(const std::string& name, const std::string& body) const {
        const fs::path p = dir_ / name;
        std::ofstream(p) << "#!/bin/sh\nprintf '%s' \"" << name << "\" >> '" << log().string()
                         << "'\nfor a in \"$@\"; do printf ' %s' \"$a\" >> '" << log().string()
                         << "'; done\necho >> '" << log().string() << "'\n"
                         << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    void remove(const std::string& name) const { fs::remove(dir_ / name); }

    // Every run so far, "program arg arg", in order.
    std::vector<std::string> calls() const {
        std::vector<std::string> lines;
        std::ifstream in(log());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    void clear_calls() const { fs::remove(log()); }
    const fs::path& dir() const { return dir_; }

    // The program a command named `name` runs, as timedexec finds it.
    static std::optional<fs::path> resolved(const std::string& name) {
        return timedexec::find_program(name);
    }

  private:
    fs::path log() const { return dir_ / "calls.log"; }
    fs::path dir_;
    std::optional<std::string> saved_path_;
};

}  // namespace updates_test
