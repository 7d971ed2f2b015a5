// The Updates section resource.

#include "sections/updates/resources.h"

#include <gtest/gtest.h>

#include "resources_device_test_env.h"

namespace {

using namespace device_resources_test;

// Pins down what the Updates section publishes for its actions: their ids and order, which ones
// are destructive, their tags, and the exact JSON payload that arguments turn into. Each test
// reads either the resource itself or the bindings the pane uses, and both routes have to encode
// an operation the same way.
class UpdatesResource : public DeviceEnv {};

TEST_F(UpdatesResource, UpdatesActionsMarksAndPayloads) {
    const auto r = settings::sections::updates::updates_section_resource();
    // The whole list is compared, so order counts and a new action fails here until it is added.
    EXPECT_EQ(action_ids(r), (std::vector<std::string>{"automatic", "check", "restart", "rollback",
                                                       "refresh-firmware", "install-firmware",
                                                       "review-rollback", "schedule", "metered"}));
    // These ids must be in the list above, since the result of action() is dereferenced directly.
    for (const char* id : {"restart", "rollback", "install-firmware"})
        EXPECT_TRUE(r.action(id)->is_destructive) << id;
    for (const char* id : {"check", "refresh-firmware", "review-rollback"})
        EXPECT_FALSE(r.action(id)->is_destructive) << id;
    const auto& review = *r.action("review-rollback");
    EXPECT_FALSE(review.marker2.has_value());
    EXPECT_EQ(review.contract, nullptr);
    EXPECT_EQ(payload(review), R"("ReviewRollback")");
    // Argument names differ from payload fields: "choice" is sent as "schedule", and "value" below
    // as "allowed". An operation without arguments is a bare JSON string instead.
    EXPECT_EQ(payload(*r.action("schedule"), {{"choice", "Weekly"}}),
              R"({"SetSchedule":{"schedule":"Weekly"}})");
    EXPECT_EQ(payload(*r.action("metered"), {{"value", true}}),
              R"({"SetMetered":{"allowed":true}})");
    EXPECT_EQ(tags(*r.action("check")),
              (std::vector<std::string>{"device-local", "system-update"}));
}

TEST_F(UpdatesResource, PaneBindingsUseTheSameActions) {
    EXPECT_TRUE(settings::sections::updates::bind_updates_toggle("metered"));
    EXPECT_TRUE(settings::sections::updates::bind_updates_action("check"));
    EXPECT_FALSE(settings::sections::updates::bind_updates_action("automatic"));  // needs a value
    auto schedule = settings::sections::updates::bind_update_schedule_choice();
    ASSERT_TRUE(schedule);
    // Same shape as the payload built from the resource above, here with the arguments made by the
    // pane's own binding.
    EXPECT_EQ(payload(schedule->spec(), schedule->args_for("Daily").json()),
              R"({"SetSchedule":{"schedule":"Daily"}})");
}

// The schedules the section offers and the ones its checks accept come from one list.
TEST_F(UpdatesResource, EveryOfferedScheduleIsAccepted) {
    const auto r = settings::sections::updates::updates_section_resource();
    // Counted first, because an empty list of choices would leave nothing to refuse below.
    EXPECT_EQ(r.action("schedule")->params[0].choices.size(), 3u);
    EXPECT_EQ(refused_choices<settings::sections::updates::UpdateOperation>(*r.action("schedule")),
              std::vector<std::string>{});
}

}  // namespace
