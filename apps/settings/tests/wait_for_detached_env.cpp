// A test can end while a pane's platform call still runs on its detached thread. Like the
// program at exit, the test program waits a bounded while for those threads before its
// statics are destroyed; one still running then would touch destroyed objects and crash the
// program after every test has passed.
#include <gtest/gtest.h>

#include <chrono>

#include "vyrn_rt/detached.h"

namespace {

class WaitForDetachedThreads : public ::testing::Environment {
  public:
    void TearDown() override { vyrn_rt::wait_for_detached(std::chrono::seconds(10)); }
};

[[maybe_unused]] ::testing::Environment* const kWaitForDetached =
    ::testing::AddGlobalTestEnvironment(new WaitForDetachedThreads);

}  // namespace
