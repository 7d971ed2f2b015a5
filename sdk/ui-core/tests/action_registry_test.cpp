/*
 * Checks how the app's action registry stores decoders and reports failures. Each test builds a
 * fresh App, inserts stub decoders through the mutable registry and decodes a handler and payload
 * pair through the const one. The stub carries a tag that comes back as the action's debug string,
 * which shows which decoder ran.
 */
#include <gtest/gtest.h>

#include "vyrn_actions/executor.h"
#include "vyrn_ui/app.h"

namespace vyrn_ui {
namespace {

class NamedAction final : public vyrn_actions::TypedAction {
  public:
    explicit NamedAction(std::string tag) : tag_(std::move(tag)) {}
    std::string debug_string() const override { return tag_; }
    std::expected<void, std::string> apply(crdt::Document&) override { return {}; }

  private:
    std::string tag_;
};

vyrn_actions::ActionDecoder::Fn decoder_tagged(std::string tag) {
    // The tag is captured by value because the registry keeps the decoder after this function has
    // returned.
    return [tag](std::string_view handler, std::string_view payload)
               -> std::expected<std::unique_ptr<vyrn_actions::TypedAction>,
                                vyrn_actions::ActionError> {
        // Only an empty payload fails; other text, valid JSON or not, yields the tagged action.
        if (payload.empty())
            return std::unexpected(vyrn_actions::ActionError::decode(std::string(handler), "EOF"));
        return std::make_unique<NamedAction>(tag);
    };
}

TEST(ActionRegistry, LastRegistrationWins) {
    app::App app;
    app.action_registry_mut().insert("settings.action", decoder_tagged("first"));
    app.action_registry_mut().insert("settings.action", decoder_tagged("second"));
    const auto& reg = app.action_registry();
    EXPECT_EQ(reg.size(), 1u);
    auto action = reg.decode({"settings.action", "{}"});
    ASSERT_TRUE(action.has_value());
    EXPECT_EQ((*action)->debug_string(), "second");
}

TEST(ActionRegistry, DecodeErrorsNameTheHandler) {
    app::App app;
    app.action_registry_mut().insert("settings.action", decoder_tagged("x"));
    auto empty = app.action_registry().decode({"settings.action", ""});
    ASSERT_FALSE(empty.has_value());
    EXPECT_EQ(empty.error().handler, "settings.action");
    EXPECT_EQ(empty.error().display_string(),
              "failed to decode payload for `settings.action`: EOF");

    // Handler names match by exact case, so this capitalised spelling finds no decoder, and the
    // error repeats it unchanged.
    auto unknown = app.action_registry().decode({"Settings.Action", "{}"});
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error().kind, vyrn_actions::ActionError::Kind::UnknownAction);
    EXPECT_EQ(unknown.error().display_string(), "no handler for action `Settings.Action`");
}

}  // namespace
}  // namespace vyrn_ui
