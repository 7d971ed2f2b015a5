// A temporary configuration directory for settings-document tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace prefs_test {

// A temporary directory that is XDG_CONFIG_HOME (its "config") while the object lives.
class ScopedConfigDir {
  public:
    ScopedConfigDir() {
        // mkdtemp replaces the X characters in place, so this has to be a writable array.
        char tmpl[] = "/tmp/settings-prefs-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        if (const char* v = std::getenv("XDG_CONFIG_HOME")) saved_config_ = v;
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    }
    ~ScopedConfigDir() {
        if (saved_config_)
            ::setenv("XDG_CONFIG_HOME", saved_config_->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(root_);
    }
    // A copy would remove the directory and restore the variable a second time.
    ScopedConfigDir(const ScopedConfigDir&) = delete;
    ScopedConfigDir& operator=(const ScopedConfigDir&) = delete;

    const std::filesystem::path& root() const { return root_; }

  private:
    std::filesystem::path root_;
    // Stays empty when the variable was not set, so that the destructor unsets it instead of
    // leaving an empty value.
    std::optional<std::string> saved_config_;
};

class ConfigDir : public ::testing::Test {
  protected:
    std::filesystem::path root;

    void SetUp() override {
        dir_.emplace();
        root = dir_->root();
    }
    void TearDown() override { dir_.reset(); }

    // Only names the path; the parent directories appear when write() is used on it.
    std::filesystem::path doc() const { return root / "config" / "vyrn" / "settings.json"; }

    // A file that cannot be opened reads as an empty string.
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    static void write(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }

  private:
    // Optional so that the directory is made in SetUp and removed in TearDown, not tied to the
    // fixture's own construction.
    std::optional<ScopedConfigDir> dir_;
};

}  // namespace prefs_test
