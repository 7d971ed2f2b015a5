#pragma once
// A private device file and config directory per test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <device/json.hpp>
#include <device/store.hpp>
#include <filesystem>
#include <random>
#include <string>

class HwTestEnv : public ::testing::Test {
  protected:
    void SetUp() override {
        std::random_device rd;
        dir_ = std::filesystem::temp_directory_path() /
               ("prefbase-hw-" + std::to_string(rd()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(dir_ / "config");
        setenv("VYRN_DEVICE_STATE", (dir_ / "device.json").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
        setenv("VYRN_DEVICE_FAST", "1", 1);
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    device::Store& store() { return device::store(); }
    device::Json doc() { return **store().snapshot(); }
    void set_fault(const std::string& op, const std::string& text) {
        ASSERT_TRUE(store().update([&](device::Json& d) { d["faults"][op] = text; }));
    }

    std::filesystem::path dir_;
};
