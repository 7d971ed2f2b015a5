// The Apps & Files section resource.

#include "sections/default_apps/resources.h"

#include <gtest/gtest.h>

#include "crdt/document.h"
#include "resources_device_test_env.h"

namespace {

using namespace device_resources_test;
using Json = vyrn_actions::Json;

// Installs packages as manifest files under the test's data root, then checks the candidates
// collected from them and the section resource built from them and a control document. The
// resource has one child for each file extension, MIME type or link scheme, however many packages
// claim it, and each child's choice is sent by its set-handler action. It is built twice, with the
// document empty and with a choice put in, to show where the default value of the payload comes
// from.
class DefaultAppsResource : public DeviceEnv {
  protected:
    void add_package(const std::string& id, const std::string& name, const Json& kinds,
                     bool gui = true) {
        const auto dir = root() / "data" / "vyrn" / "packages" / id;
        std::filesystem::create_directories(dir);
        // The claims in kinds are the base and the fixed keys are set over them, so an id or
        // display_name in kinds would be replaced.
        Json manifest = kinds;
        manifest["id"] = id;
        manifest["display_name"] = name;
        manifest["kind"] = "application";
        if (gui) manifest["entrypoint"] = {{"gui_bin", id}};
        std::ofstream(dir / "manifest.json") << manifest.dump();
    }
};

TEST_F(DefaultAppsResource, DefaultAppsOneHandlerPerKindInByteOrder) {
    add_package("org.zed", "Zed", {{"extensions", {"pdf"}}, {"schemes", {"https"}}});
    add_package("org.alpha", "Alpha", {{"extensions", {"pdf"}}});
    add_package("org.cli", "Tool", {{"extensions", {"pdf"}}}, /*gui=*/false);
    add_package("org.web", "Browser", {{"schemes", {"https"}}, {"mime_types", {"text/html"}}});

    const auto candidates = settings::sections::default_apps::collect_app_candidates();
    ASSERT_EQ(candidates.size(), 3u);  // the package without a graphical program is not offered
    // Added in the order Zed, Alpha, Browser but returned with Alpha first and Zed last, so the
    // order does not come from installation.
    EXPECT_EQ(candidates[0].name, "Alpha");
    EXPECT_EQ(candidates[2].name, "Zed");

    crdt::Document doc;
    const auto r = settings::sections::default_apps::default_apps_section_resource(doc);
    EXPECT_EQ(r.id(), "settings.section:default-apps");
    EXPECT_EQ(r.kind(), "settings.default-apps");
    // The ids sort as bytes: ext, then mime, then scheme. Both pdf and https have two graphical
    // handlers, yet each appears once.
    EXPECT_EQ(child_ids(r), (std::vector<std::string>{"settings.default-app:ext:pdf",
                                                      "settings.default-app:mime:text/html",
                                                      "settings.default-app:scheme:https"}));
    const auto* pdf = child(r, "settings.default-app:ext:pdf");
    EXPECT_EQ(pdf->kind(), "settings.default-app-handler");
    EXPECT_EQ(pdf->title(), ".pdf files");
    const auto& handler = *pdf->action("set-handler");
    // A choice is the name, a dash in UTF-8 bytes and the package id. The space after \x94 also
    // ends the hex escape.
    EXPECT_EQ(handler.params[0].choices, (std::vector<std::string>{"Alpha \xE2\x80\x94 org.alpha",
                                                                   "Zed \xE2\x80\x94 org.zed"}));
    EXPECT_EQ(tags(handler), (std::vector<std::string>{"configuration", "system-setting"}));
    // The colon of the kind becomes a point in the key; without a choice the first one is sent.
    EXPECT_EQ(
        raw_payload(handler),
        R"({"SetSetting":{"key":"default_apps.ext.pdf","value":{"Text":"Alpha — org.alpha"}}})");
    // Only a text from the choices is accepted; any other is answered with a refusal instead of a
    // SetSetting payload.
    EXPECT_TRUE(payload(handler, {{"choice", "Evil — org.evil"}}).starts_with("refused"));

    // The current choice in the control document is the fallback.
    ASSERT_TRUE(doc.put(crdt::ROOT, "default_apps.ext.pdf", std::string("Zed — org.zed")));
    const auto current = settings::sections::default_apps::default_apps_section_resource(doc);
    EXPECT_EQ(raw_payload(*child(current, "settings.default-app:ext:pdf")->action("set-handler")),
              R"({"SetSetting":{"key":"default_apps.ext.pdf","value":{"Text":"Zed — org.zed"}}})");
}

}  // namespace
