#include <gtest/gtest.h>

#include "vyrn_actions/binding.h"
#include "vyrn_actions/executor.h"
#include "vyrn_actions/resource.h"

namespace crdt {
// Stand-in document for the executor tests: a plain map of texts.
class Document {
  public:
    std::map<std::string, std::string> values;
};
}  // namespace crdt

namespace vyrn_actions {
namespace {

Resource sound_resource() {
    auto volume = ActionSpec::for_operation(
        "volume", "Set output volume", "Output volume", true, "settings.audio-operation",
        {ActionParam::number("value", "Volume").with_schema({{"minimum", 0.0}, {"maximum", 1.0}})},
        [](const ActionArgs& a) {
            return encode_json_action(
                "settings.audio-operation",
                Json{{"SetOutputVolume", {{"value", a.number("value").value_or(0.0)}}}});
        });
    auto mute = ActionSpec::with_fixed("mute", "Mute", false, true,
                                       encode_text_action("settings.audio-operation", "Mute"));
    return Resource::make("settings.section:sound", "settings.section", "Sound")
        .with_action(std::move(volume))
        .with_action(std::move(mute));
}

std::vector<std::string> ids_of(const std::vector<Resource>& list) {
    std::vector<std::string> out;
    for (const auto& r : list) out.push_back(r.id());
    return out;
}

std::vector<std::string> action_ids_of(const Resource& r) {
    std::vector<std::string> out;
    for (const auto& a : r.actions()) out.push_back(a.id);
    return out;
}

// Copies share their lists: a change made through either copy, at any depth, must stay with
// the copy it was made on.
TEST(Resource, ChangingACopyLeavesTheOtherAlone) {
    const auto tree = [] {
        return Resource("root", "root", "Root")
            .with_child(sound_resource().with_child(Resource("out", "output", "Speakers")))
            .with_child(Resource("net", "section", "Network"));
    };
    struct Change {
        const char* name;
        void (*apply)(Resource&);
    };
    const Change changes[] = {
        {"child added",
         [](Resource& r) { r.children_mut().push_back(Resource("new", "section", "New")); }},
        {"child removed", [](Resource& r) { r.children_mut().pop_back(); }},
        {"grandchild added",
         [](Resource& r) {
             r.children_mut()[0].children_mut().push_back(Resource("in", "input", "Mic"));
         }},
        {"child's action removed", [](Resource& r) { r.children_mut()[0].actions_mut().clear(); }},
        {"action added",
         [](Resource& r) {
             r.actions_mut().push_back(ActionSpec::with_fixed("open", "Open", false, std::nullopt,
                                                              encode_text_action("t", "x")));
         }},
    };
    for (const auto& change : changes) {
        for (bool change_the_copy : {true, false}) {
            SCOPED_TRACE(std::string(change.name) +
                         (change_the_copy ? " on copy" : " on original"));
            Resource original = tree();
            Resource copy = original;
            Resource& changed = change_the_copy ? copy : original;
            const Resource& kept = change_the_copy ? original : copy;
            change.apply(changed);
            // The untouched one is still what was built, and the change did happen.
            const Resource fresh = tree();
            EXPECT_EQ(ids_of(kept.children()), ids_of(fresh.children()));
            EXPECT_EQ(ids_of(kept.children()[0].children()), (std::vector<std::string>{"out"}));
            EXPECT_EQ(action_ids_of(kept.children()[0]),
                      (std::vector<std::string>{"volume", "mute"}));
            EXPECT_TRUE(kept.actions().empty());
            const bool same =
                ids_of(changed.children()) == ids_of(kept.children()) &&
                ids_of(changed.children()[0].children()) == ids_of(kept.children()[0].children()) &&
                action_ids_of(changed.children()[0]) == action_ids_of(kept.children()[0]) &&
                changed.actions().size() == kept.actions().size();
            EXPECT_FALSE(same);
        }
    }
    // The copying builders leave the resource they start from as it was.
    const Resource base = sound_resource();
    const Resource more =
        base.with_child(Resource("out", "output", "Speakers"))
            .with_action(ActionSpec::with_fixed("open", "Open", false, std::nullopt,
                                                encode_text_action("t", "x")));
    EXPECT_TRUE(base.children().empty());
    EXPECT_EQ(action_ids_of(base), (std::vector<std::string>{"volume", "mute"}));
    EXPECT_EQ(action_ids_of(more), (std::vector<std::string>{"volume", "mute", "open"}));
    EXPECT_EQ(ids_of(more.children()), (std::vector<std::string>{"out"}));
}

TEST(ActionBinding, NotExportedNamesActionAndResource) {
    auto r = sound_resource();
    for (std::string_view wanted : {"balance", "Volume", "volume "}) {
        auto b = ActionBinding<double>::for_action(
            r, wanted, [](const double& v) { return ActionArgs{}.set("value", v); });
        ASSERT_FALSE(b.has_value()) << wanted;
        EXPECT_EQ(b.error(), (ActionBindingError{ActionBindingError::ActionNotExported{
                                 std::string(wanted), "settings.section:sound"}}));
    }
    auto b =
        ActionBinding<double>::for_action(r, "balance", [](const double&) { return ActionArgs{}; });
    EXPECT_EQ(b.error().debug_string(),
              "ActionNotExported { action: \"balance\", resource: \"settings.section:sound\" }");
}

TEST(ActionBinding, BindsFirstOfDuplicateIdsAndChecksValues) {
    auto r = sound_resource().with_action(
        ActionSpec::with_fixed("mute", "Second mute", false, true, encode_text_action("x", "y")));
    auto unit = UnitBinding::unit_for(r, "mute");
    ASSERT_TRUE(unit.has_value());
    EXPECT_EQ(unit->spec().title, "Mute");

    // An action with a required parameter cannot be bound without arguments.
    auto nullary = UnitBinding::unit_for(r, "volume");
    ASSERT_FALSE(nullary.has_value());
    EXPECT_EQ(nullary.error().debug_string(), "InvalidArguments(Missing { name: \"value\" })");

    auto slider = ActionBinding<double>::for_action(
        r, "volume", [](const double& v) { return ActionArgs{}.set("value", v); });
    ASSERT_TRUE(slider.has_value());
    auto ok = slider->invocation_for(0.25);
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->resource_id, "settings.section:sound");
    EXPECT_EQ(ok->args.number("value"), 0.25);
    auto too_loud = slider->invocation_for(1.5);
    ASSERT_FALSE(too_loud.has_value());
    EXPECT_EQ(too_loud.error().kind, ActionError::Kind::InvalidArguments);
}

TEST(ActionSpec, ChecksArguments) {
    std::vector<ActionParam> params{
        ActionParam::boolean("value", "On"),
        ActionParam::choice("choice", "Pick", {"a", "b"}),
        ActionParam::number("level", "Level").with_schema({{"minimum", 0.0}, {"maximum", 10.0}}),
        ActionParam::text("label", "Label").optional(),
    };
    struct Case {
        Json args;
        std::string want;  // debug form of the fault, empty when the arguments fit
    };
    const Case cases[] = {
        {{{"value", true}, {"choice", "a"}, {"level", 3}}, ""},
        {{{"value", true}, {"choice", "a"}, {"level", 3}, {"label", nullptr}}, ""},
        {{{"choice", "a"}, {"level", 3}}, "Missing { name: \"value\" }"},
        {{{"value", 1}, {"choice", "a"}, {"level", 3}},
         "WrongType { name: \"value\", expected: Boolean, got: Integer }"},
        {{{"value", true}, {"choice", "c"}, {"level", 3}},
         "NotAllowed { name: \"choice\", value: \"c\", allowed: [\"a\", \"b\"] }"},
        {{{"value", true}, {"choice", "a"}, {"level", 10.5}},
         "Constraint { name: \"level\", reason: \"must be at most 10.0\" }"},
        {{{"value", true}, {"choice", "a"}, {"level", 1}, {"extra", 1}},
         "Unknown { name: \"extra\" }"},
        {{{"value", true}, {"choice", "a"}, {"level", "1"}},
         "WrongType { name: \"level\", expected: Number, got: Text }"},
    };
    for (const auto& c : cases) {
        auto fault = check_args(params, ActionArgs(c.args));
        EXPECT_EQ(fault ? debug_string(*fault) : std::string(), c.want) << c.args.dump();
    }
}

TEST(ActionSpec, FixedEncoderIgnoresArgumentsAndTypedEncoderIsEnforced) {
    auto r = sound_resource();
    const ActionSpec& mute = *r.action("mute");
    auto a = (*mute.encoder)(ActionArgs{});
    auto b = (*mute.encoder)(ActionArgs(Json{{"value", 1}}));
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.payload, "\"Mute\"");
    EXPECT_EQ(mute.effect_code(), 1);

    // A reader that names the wrong type is turned into an empty payload of the declared type.
    auto wrong = ActionSpec::for_operation(
        "x", "X", "", true, "settings.audio-operation", {}, [](const ActionArgs&) {
            return EncodedAction{"settings.display-operation", "\"Apply\""};
        });
    EXPECT_EQ((*wrong.encoder)(ActionArgs{}), (EncodedAction{"settings.audio-operation", ""}));

    auto json = r.action("volume")->build_json(ActionArgs(Json{{"value", 0.5}}));
    ASSERT_TRUE(json.has_value());
    EXPECT_EQ(
        json->dump(),
        R"({"action":"volume","type":"settings.audio-operation","payload":{"SetOutputVolume":{"value":0.5}}})");
    EXPECT_EQ(
        r.action("volume")->input().dump(),
        R"({"type":"object","properties":{"value":{"type":"number","title":"Volume","minimum":0.0,"maximum":1.0}},"required":["value"],"additionalProperties":false,"description":"Output volume"})");
}

TEST(ActionText, AddressesAndIdentifiers) {
    ActionAddress addr{"settings.section:sound", "open"};
    EXPECT_EQ(addr.debug_string(),
              "ActionAddress { resource: \"settings.section:sound\", action: \"open\" }");
    EXPECT_EQ(addr.encode(), "settings.section:sound#open");
    ActionAddress odd{"vyrn.control:a#b%c", "in#voke"};
    EXPECT_EQ(ActionAddress::decode(odd.encode()), odd);
    EXPECT_EQ(ActionAddress::decode("no-separator"), std::nullopt);
    EXPECT_EQ(ActionAddress::decode("bad%2"), std::nullopt);

    const std::pair<const char*, const char*> names[] = {
        {"SetSetting", "Set setting"},
        {"touchpad-natural_scroll", "Touchpad natural scroll"},
        {"appearance.high_contrast", "Appearance high contrast"},
        {"HTTPServer", "HTTP server"},
        {"", ""},
    };
    for (auto [in, want] : names) EXPECT_EQ(humanize_identifier(in), want) << in;
    EXPECT_EQ(encode_text_action("vyrn.ui.control.invoke", "a\"b\\c").payload, R"("a\"b\\c")");
    // The hand-written quoting agrees with the JSON library, and repairs bytes that are not UTF-8.
    for (std::string text : {std::string("plain"), std::string("tab\tnl\n\x01\x1f\x7f"),
                             std::string("caf\xc3\xa9 \xf0\x9f\x99\x82")}) {
        EXPECT_EQ(json_quote(text), Json(text).dump()) << text;
    }
    EXPECT_EQ(json_quote("a\xff"
                         "b\xc3"),
              "\"a\xef\xbf\xbd"
              "b\xef\xbf\xbd\"");
}

class PutAction final : public TypedAction {
  public:
    PutAction(std::string key, std::string value)
        : key_(std::move(key)), value_(std::move(value)) {}
    std::string debug_string() const override { return "Put { key: \"" + key_ + "\" }"; }
    std::expected<void, std::string> apply(crdt::Document& doc) override {
        if (key_.empty()) return std::unexpected("empty key");
        doc.values[key_] = value_;
        return {};
    }

  private:
    std::string key_, value_;
};

TEST(Executor, AppliesThenReplicatesAndStopsOnFailure) {
    crdt::Document doc;
    LocalTransport transport;
    PutAction good("a11y.sticky_keys", "on");
    ActionContext ctx{"org.vyrn.Settings", "Settings", "Set setting", std::nullopt, false};
    auto out =
        dispatch_by_with_context(doc, good, {"settings.action", "{}"}, transport, {1, 2}, ctx);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(doc.values.at("a11y.sticky_keys"), "on");
    ASSERT_EQ(transport.records().size(), 1u);
    EXPECT_EQ(transport.records()[0].context, ctx);
    EXPECT_EQ(transport.records()[0].actor, (std::vector<uint8_t>{1, 2}));

    PutAction bad("", "x");
    auto failed = dispatch_by(doc, bad, {"settings.action", "{}"}, transport, {});
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(failed.error().message, "empty key");
    EXPECT_EQ(transport.records().size(), 1u);
}

TEST(ActionDecoder, CarriesHandlerNameAndContainsThrows) {
    ActionDecoder throwing(
        "settings.action",
        [](std::string_view,
           std::string_view) -> std::expected<std::unique_ptr<TypedAction>, ActionError> {
            throw std::runtime_error("boom");
        });
    auto r = throwing.decode("{}");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display_string(), "failed to decode payload for `settings.action`: boom");
}

}  // namespace
}  // namespace vyrn_actions
