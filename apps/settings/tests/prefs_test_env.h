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

class ConfigDir : public ::testing::Test {
  protected:
    std::filesystem::path root;
    std::optional<std::string> saved_config;

    void SetUp() override {
        char tmpl[] = "/tmp/settings-prefs-XXXXXX";
        root = ::mkdtemp(tmpl);
        if (const char* v = std::getenv("XDG_CONFIG_HOME")) saved_config = v;
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    }
    void TearDown() override {
        if (saved_config)
            ::setenv("XDG_CONFIG_HOME", saved_config->c_str(), 1);
        else
            ::unsetenv("XDG_CONFIG_HOME");
        std::filesystem::remove_all(root);
    }

    std::filesystem::path doc() const { return root / "config" / "vyrn" / "settings.json"; }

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
};

}  // namespace prefs_test
