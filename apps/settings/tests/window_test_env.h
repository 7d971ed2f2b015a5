// The whole settings window, headless, as the program builds it (its launch descriptor), over a
// private home: temporary HOME and XDG folders and a simulated device file.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>

#include "safewrite/safewrite.h"
#include "settings/entry.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget.h"

namespace window_test {

// Where a test that renders a pane writes its pictures for a person to look at: the folder
// VYRN_SHOTS_DIR names (made if missing), or none (the pictures are not taken).
inline std::optional<std::filesystem::path> shots_dir() {
    const char* dir = std::getenv("VYRN_SHOTS_DIR");
    if (!dir || !*dir) return std::nullopt;
    std::filesystem::create_directories(dir);
    return std::filesystem::path(dir);
}

// Two applications from desktop entries of a data home: both open web pages, Firefly also irc
// links.
inline void write_test_desktop_entries(const std::filesystem::path& data_home) {
    namespace fs = std::filesystem;
    const auto dir = data_home / "applications";
    fs::create_directories(dir);
    fs::create_directories(data_home / "bin");
    // Programs that exist (xdg-mime offers only an entry whose program it finds); never run.
    for (const char* program : {"firefly", "lynxie"}) {
        std::ofstream(data_home / "bin" / program) << "#!/bin/sh\nexit 0\n";
        fs::permissions(data_home / "bin" / program, fs::perms::owner_all);
    }
    const std::string bin = (data_home / "bin").string();
    std::ofstream(dir / "web-one.desktop")
        << "[Desktop Entry]\nType=Application\nName=Firefly\nExec=" << bin
        << "/firefly %u\nMimeType=text/html;x-scheme-handler/irc;\n";
    std::ofstream(dir / "web-two.desktop")
        << "[Desktop Entry]\nType=Application\nName=Lynxie\nExec=" << bin
        << "/lynxie %u\nMimeType=text/html;\n";
}

class WindowEnv : public ::testing::Test {
  protected:
    void SetUp() override {
        char tmpl[] = "/tmp/settings-window-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        set("HOME", root_);
        set("XDG_CONFIG_HOME", root_ / "config");
        set("XDG_DATA_HOME", root_ / "data");
        set("XDG_STATE_HOME", root_ / "state");
        set("XDG_CACHE_HOME", root_ / "cache");
        set("XDG_RUNTIME_DIR", root_ / "run");
        set("XDG_DATA_DIRS", root_ / "nothing");
        set("VYRN_DEVICE_STATE", root_ / "device.json");
        std::filesystem::create_directories(root_ / "run");
    }
    void TearDown() override {
        // A save still with the committer would write into the folder while it is removed.
        safewrite::wait_for_writes();
        for (const auto& [name, value] : saved_) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        std::filesystem::remove_all(root_);
    }

    // A new window (a start of the program), not yet run.
    static std::unique_ptr<vyrn_ui::testing::Window> window() {
        return std::make_unique<vyrn_ui::testing::Window>(settings::launch_descriptor());
    }

    // The test applications of write_test_desktop_entries in the private data home.
    void write_desktop_entries() const { write_test_desktop_entries(root_ / "data"); }

    std::filesystem::path settings_file() const {
        return root_ / "config" / "vyrn" / "settings.json";
    }
    const std::filesystem::path& root() const { return root_; }
    // Replaces the settings document as another program does: a temporary file renamed over it.
    void write_as_another_program(const std::string& text) const {
        const auto tmp = settings_file().string() + ".other";
        std::ofstream(tmp, std::ios::binary) << text;
        std::filesystem::rename(tmp, settings_file());
    }
    // The settings document as stored (null when it cannot be read).
    nlohmann::json settings_json() const {
        std::ifstream in(settings_file(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        auto doc = nlohmann::json::parse(text.str(), nullptr, false);
        return doc.is_discarded() ? nlohmann::json() : doc;
    }

    static void walk(vyrn_ui::Widget& w, const std::function<void(vyrn_ui::Widget&)>& visit) {
        visit(w);
        for (vyrn_ui::Widget* c : w.children_mut()) walk(*c, visit);
    }
    // The widget of type T with this id in the window.
    template <class T>
    static T* find(vyrn_ui::testing::Window& w, std::string_view id) {
        T* found = nullptr;
        walk(w.root(), [&](vyrn_ui::Widget& x) {
            if (auto* t = dynamic_cast<T*>(&x); t && x.widget_id() == id) found = t;
        });
        return found;
    }

    // Sets an environment variable for the test; the old value comes back when it ends.
    void set(const std::string& name, const std::filesystem::path& value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name.c_str(), value.c_str(), 1);
    }

    // Unsets an environment variable for the test; the old value comes back when it ends.
    void unset(const std::string& name) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::unsetenv(name.c_str());
    }

  private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace window_test
