/*
 * Checks the specs that turn a fixed operation into a named action. A builder takes an id, a title
 * and an operation, and the spec it makes carries an encoder, which produces the type and JSON
 * payload to send, and possibly a contract with scope, tags and schema. The section builders can
 * come back without a spec, so the tests assert on the result before reading it; the text and
 * encoded builders at the end return the spec directly.
 */
#include <gtest/gtest.h>

#include "sections/agent_models/resources.h"
#include "sections/external_accounts/resources.h"
#include "sections/mouse_keyboard/resources.h"
#include "sections/printers/operation.h"
#include "sections/sound/resources.h"
#include "settings/actions/operation_specs.h"

namespace settings {
namespace {

using sections::agent_models::agent_provider_operation_spec;
using sections::external_accounts::account_operation_spec;
using sections::external_accounts::AccountOperation;
using sections::mouse_keyboard::keyboard_source_operation_spec;
using sections::printers::PrinterOperation;
using sections::sound::audio_operation_spec;
using sections::sound::AudioOperation;
using vyrn_actions::ActionArgs;
using vyrn_actions::ActionContract;
using vyrn_actions::Json;

TEST(OperationSpecs, FixedPayloadWhateverTheArguments) {
    auto spec =
        audio_operation_spec("test-left", "Test left speaker", AudioOperation::TestChannel{true},
                             "device-local", "audio", "diagnostic");
    // The lines below dereference the spec, so an absent one has to end the test here.
    ASSERT_TRUE(spec.has_value());
    EXPECT_TRUE(spec->params.empty());
    EXPECT_EQ(spec->description, std::nullopt);
    EXPECT_EQ(spec->operation_type, "settings.audio-operation");
    EXPECT_EQ(spec->marker2, true);
    ASSERT_NE(spec->contract, nullptr);
    EXPECT_EQ(*spec->contract, ActionContract::operation({"device-local", "audio", "diagnostic"}));
    ASSERT_NE(spec->contract->schema, nullptr);
    EXPECT_EQ(*spec->contract->schema, (Json{{"type", "string"}}));

    const vyrn_actions::EncodedAction want{"settings.audio-operation",
                                           R"({"TestChannel":{"left":true}})"};
    EXPECT_EQ((*spec->encoder)(ActionArgs{}), want);
    // An argument that contradicts the operation changes nothing: left stays true, as fixed when
    // the spec was built.
    EXPECT_EQ((*spec->encoder)(ActionArgs(Json{{"left", false}})), want);
    // Outside callers that pass arguments to an action without parameters are refused.
    EXPECT_FALSE(spec->build_json(ActionArgs(Json{{"left", false}})).has_value());
    // build_json looks at the arguments that the encoder ignored, and succeeds only because none
    // are given this time.
    EXPECT_TRUE(spec->build_json(ActionArgs{}).has_value());
}

TEST(OperationSpecs, ContractsPerBuilder) {
    auto test =
        account_operation_spec("test", "Test connection", AccountOperation::Test{"acc-1"}, true);
    ASSERT_TRUE(test.has_value());
    ASSERT_NE(test->contract, nullptr);
    EXPECT_EQ(*test->contract,
              ActionContract::operation({"device-local", "accounts", "network-probe"}));

    auto open =
        account_operation_spec("open", "Open", AccountOperation::Open{"acc-1"}, std::nullopt);
    ASSERT_TRUE(open.has_value());
    // Unlike Test above, Open has no contract, so code that uses a spec has to check this pointer
    // first.
    EXPECT_EQ(open->contract, nullptr);
    EXPECT_EQ(open->marker2, std::nullopt);
    // An absent marker2 gives 2 here, while a false one gives 0 in the last test of this file.
    EXPECT_EQ(open->effect_code(), 2);

    auto provider = agent_provider_operation_spec(
        "remove", "Remove provider", sections::agent_models::AgentProviderOperation::Remove{"p"});
    ASSERT_TRUE(provider.has_value());
    ASSERT_NE(provider->contract, nullptr);
    // The tags are compared element by element, so their order counts too.
    EXPECT_EQ(provider->contract->tags,
              (std::vector<std::string>{"device-local", "agent-provider"}));
    // The audio contract in the first test has a schema and this one does not; each builder
    // decides that for itself.
    EXPECT_EQ(provider->contract->schema, nullptr);
    EXPECT_EQ(provider->contract->scope, ActionContract::Scope::DeviceOperation);

    auto source = keyboard_source_operation_spec(
        "move-up", "Move up", sections::mouse_keyboard::KeyboardSourceOperation::MoveUp{2});
    ASSERT_TRUE(source.has_value());
    ASSERT_NE(source->contract, nullptr);
    EXPECT_EQ(source->contract->tags, (std::vector<std::string>{"device-local", "input-source"}));
    // The index is part of the payload, so a spec belongs to one position in the list.
    EXPECT_EQ((*source->encoder)(ActionArgs{}).payload, R"({"MoveUp":{"index":2}})");

    // An operation that cannot be written gives no spec.
    EXPECT_FALSE(tagged_operation_spec<PrinterOperation>(
                     "remove", "Remove", sections::printers::PrinterOperation::Remove{"\xc3"},
                     {"device-local", "printers", "live-queue"})
                     .has_value());
}

TEST(OperationSpecs, TextAndEncodedForms) {
    auto open = text_fixed_spec("open", "Open Sound", std::nullopt, "settings.open-pane", "sound");
    // The builder takes plain text and makes a JSON string of it, which adds the quotes to sound.
    EXPECT_EQ((*open.encoder)(ActionArgs{}),
              (vyrn_actions::EncodedAction{"settings.open-pane", R"("sound")"}));
    auto quoted = text_fixed_spec("invoke", "Go", true, "vyrn.ui.control.invoke", "a\"b\\c");
    // Quotes and backslashes are escaped: the five characters of the input give a payload of nine,
    // with the outer quotes.
    EXPECT_EQ((*quoted.encoder)(ActionArgs{}).payload, R"("a\"b\\c")");
    auto ready = encoded_fixed_spec("x", "X", false, {"settings.action", "{}"});
    EXPECT_EQ(ready.marker2, false);
    EXPECT_EQ(ready.effect_code(), 0);
}

}  // namespace
}  // namespace settings
