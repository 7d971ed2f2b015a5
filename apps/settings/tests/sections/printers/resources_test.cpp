// The Printers section resource.

#include "sections/printers/resources.h"

#include <gtest/gtest.h>

#include "resources_device_test_env.h"

namespace {

using namespace device_resources_test;
using Json = vyrn_actions::Json;

// Adds nothing to DeviceEnv; the class exists so that the tests below run on the simulated device
// under a suite name of their own.
class PrintersResource : public DeviceEnv {};

TEST_F(PrintersResource, PrintersQueuesThenJobs) {
    const auto r = settings::sections::printers::printers_section_resource();
    EXPECT_EQ(action_ids(r), (std::vector<std::string>{"refresh", "discover"}));
    // The vectors are compared in order, so this also fixes the sequence: both queues first, then
    // the jobs, with the kind before the colon keeping queue and job ids apart.
    EXPECT_EQ(child_ids(r),
              (std::vector<std::string>{
                  "settings.printer:Office_LaserJet", "settings.printer:Home_Inkjet",
                  "settings.print-job:Office_LaserJet-118",
                  "settings.print-job:Office_LaserJet-119", "settings.print-job:Home_Inkjet-7"}));
    const auto* busy = child(r, "settings.printer:Office_LaserJet");
    const auto* paused = child(r, "settings.printer:Home_Inkjet");
    EXPECT_EQ(busy->kind(), "settings.printer");
    EXPECT_EQ(action_ids(*busy), (std::vector<std::string>{"set-default", "pause", "remove"}));
    // The middle action follows the queue's state: the paused queue offers enable, the other one
    // pause. Both send the same SetEnabled operation, which names the wanted state instead of
    // toggling, so its meaning does not depend on when it arrives.
    EXPECT_EQ(action_ids(*paused), (std::vector<std::string>{"set-default", "enable", "remove"}));
    EXPECT_EQ(payload(*paused->action("enable")),
              R"({"SetEnabled":{"name":"Home_Inkjet","enabled":true}})");
    EXPECT_EQ(payload(*busy->action("pause")),
              R"({"SetEnabled":{"name":"Office_LaserJet","enabled":false}})");
    EXPECT_TRUE(busy->action("remove")->is_destructive);
    EXPECT_EQ(tags(*busy->action("remove")),
              (std::vector<std::string>{"device-local", "printers", "live-queue"}));

    const auto* job = child(r, "settings.print-job:Home_Inkjet-7");
    EXPECT_EQ(job->kind(), "settings.print-job");
    EXPECT_EQ(job->title(), "Home_Inkjet-7");
    EXPECT_EQ(payload(*job->action("retry")), R"({"RetryJob":{"id":"Home_Inkjet-7"}})");
    // This job has to offer both retry and cancel, as each action is dereferenced here.
    EXPECT_EQ(tags(*job->action("cancel")),
              (std::vector<std::string>{"device-local", "printers", "live-job"}));

    // Both reads fail from here on. The resource built above keeps its children, so it has to be
    // built again to see the faults; the section then still offers refresh and discover, but lists
    // nothing.
    edit_device([](device::Json& d) {
        d["faults"]["printing.queues"] = "cups down";
        d["faults"]["printing.jobs"] = "cups down";
    });
    const auto down = settings::sections::printers::printers_section_resource();
    EXPECT_EQ(action_ids(down), (std::vector<std::string>{"refresh", "discover"}));
    EXPECT_TRUE(down.children().empty());
}

}  // namespace
