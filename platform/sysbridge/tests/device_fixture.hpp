#pragma once
// A fresh seeded device file per test, with helpers to set faults and inspect state.
#include <gtest/gtest.h>

#include <device/json.hpp>
#include <device/testing.hpp>
#include <fstream>
#include <sstream>
#include <string>

namespace sysbridge::testing {

class DeviceTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(device::store().snapshot().has_value()); }

    device::Json doc() { return **device::store().snapshot(); }
    void edit(const std::function<void(device::Json&)>& fn) {
        ASSERT_TRUE(device::store().update([&](device::Json& d) { fn(d); }).has_value());
    }
    void set_fault(const std::string& op, const std::string& text) {
        edit([&](device::Json& d) { d["faults"][op] = text; });
    }
    std::string file_bytes() {
        std::ifstream in(tmp.file());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    device::testing::TempDevice tmp;
};

// Runs `call`, expects it to fail with a text containing `want`, and the device file to
// stay byte for byte the same.
#define EXPECT_FAILS_UNCHANGED(call, want)                                                  \
    do {                                                                                    \
        std::string before_ = file_bytes();                                                 \
        auto r_ = (call);                                                                   \
        ASSERT_FALSE(r_.has_value()) << #call " succeeded";                                 \
        EXPECT_NE(r_.error().find(want), std::string::npos) << "error was: " << r_.error(); \
        EXPECT_EQ(file_bytes(), before_) << #call " changed the device file";               \
    } while (0)

}  // namespace sysbridge::testing
