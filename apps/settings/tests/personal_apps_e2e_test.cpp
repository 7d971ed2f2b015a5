// End to end: default applications and notification priority set through vyrn-actions against
// the real program, headless, over desktop entries of its private data home.
#include <fmt/format.h>

#include "action_host_e2e_env.h"
#include "window_test_env.h"

namespace {

using namespace settings_e2e;

class PersonalAppsEndToEnd : public ActionHostEndToEnd {
  protected:
    void SetUp() override {
        ActionHostEndToEnd::SetUp();
        if (IsSkipped()) return;
        window_test::write_test_desktop_entries(root_ / "data");
        // Only the private entries: the machine's own stay out of the test.
        extra_env_.push_back("XDG_DATA_DIRS=" + (root_ / "nothing").string());
    }
    fs::path defaults_file() const { return root_ / "config" / "vyrn" / "default-apps.json"; }
    // The stored rule of an application (empty while there is none or no file yet).
    Json rule_of(const std::string& app) const {
        Json doc = read_json(settings_file());
        if (!doc.is_object()) return Json::object();
        Json rules = doc.value("notifications", Json::object()).value("per_app", Json::object());
        return rules.is_object() ? rules.value(app, Json::object()) : Json::object();
    }
};

TEST_F(PersonalAppsEndToEnd, ADefaultAppChoiceIsStoredAndALabelNamingNoAppIsRefused) {
    start_serving();
    auto set = tool({"invoke", "settings.default-app:mime:text/html", "set-handler",
                     "choice=Lynxie \u2014 web-two"});
    EXPECT_EQ(set.status, 0) << set.output;
    ASSERT_TRUE(eventually([&] {
        Json doc = read_json(defaults_file());
        return doc.is_object() &&
               doc.value("defaults", Json::object()).value("mime:text/html", "") == "web-two";
    })) << read_all(root_ / "settings.log");
    const std::string before = read_all(defaults_file());

    auto bad = tool({"invoke", "settings.default-app:mime:text/html", "set-handler",
                     "choice=Nobody \u2014 org.nobody"});
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.output.find("argument `choice` does not allow"), std::string::npos) << bad.output;
    EXPECT_EQ(read_all(defaults_file()), before);
}

TEST_F(PersonalAppsEndToEnd, NotificationPriorityIsPrivileged) {
    start_serving();
    auto refused = tool({"invoke", "settings.notification-app:web-one", "priority"});
    EXPECT_NE(refused.status, 0);
    EXPECT_NE(refused.output.find("privileged"), std::string::npos) << refused.output;
    // A raw operation of the action's type is refused as well.
    auto raw = tool({"operation", "settings.action",
                     R"({"SetSetting":{"key":"notifications.app.web-one.priority",)"
                     R"("value":{"Bool":true}}})"});
    EXPECT_NE(raw.status, 0) << raw.output;
    // Nothing reached the settings file (a harmless change shows that it is written at all).
    auto dnd = tool({"invoke", "settings.section:notifications", "dnd"});
    EXPECT_EQ(dnd.status, 0) << dnd.output;
    ASSERT_TRUE(eventually([&] {
        Json doc = read_json(settings_file());
        return doc.is_object() &&
               doc.value("notifications", Json::object()).value("do_not_disturb", false);
    }));
    EXPECT_FALSE(rule_of("web-one").value("priority", false));
}

TEST_F(PersonalAppsEndToEnd, TrustedCallersSetNotificationPriority) {
    extra_env_.push_back("VYRN_ACTIONS_TRUST_CALLERS=1");
    start_serving();
    auto set = tool({"invoke", "settings.notification-app:web-one", "priority"});
    EXPECT_EQ(set.status, 0) << set.output;
    EXPECT_TRUE(eventually([&] { return rule_of("web-one").value("priority", false) == true; }))
        << read_all(root_ / "settings.log");
}

}  // namespace
