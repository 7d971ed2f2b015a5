// The Mouse & Keyboard section: the pointer and typing switches and levels, the acceleration
// profile and compose key, the spelling toggles, and the configured keyboard input sources.
#include "sections/mouse_keyboard/resources.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "safewrite/stamp.h"
#include "sections/mouse_keyboard/choices.h"
#include "sections/mouse_keyboard/model.h"
#include "settings/actions/operation_specs.h"
#include "settings/prefs/prefs.h"
#include "settings/resources/bindings.h"
#include "settings/resources/kept.h"
#include "settings/sections/section_settings.h"

namespace settings::sections::mouse_keyboard {

using namespace settings::resources;

using vyrn_actions::ActionParam;
using vyrn_actions::ActionSpec;
using vyrn_actions::Resource;

// The id must match whole: source id "de" looks for "settings.input-source:de", the form the
// section builder gives its children. With duplicates the first wins; without a match the result
// is empty.
std::optional<Resource> find_input_source_by_resource_id(std::vector<Resource> resources,
                                                         std::string_view source_id) {
    const std::string wanted = "settings.input-source:" + std::string(source_id);
    for (auto& r : resources) {
        // The list was taken by value, so moving the element out empties this function's own list
        // and spares a copy of the resource with its actions.
        if (r.id() == wanted) return std::move(r);
    }
    return std::nullopt;
}

// The result has at least one entry: an empty list falls back to the single layout. The section
// builder relies on this, so a device without a list still shows one source row.
std::vector<std::string> configured_input_sources(const InputPrefs& input) {
    if (!input.keyboard_layouts.empty()) return input.keyboard_layouts;
    return {input.keyboard_layout};
}

ActionSpec input_choice_spec(std::string_view id, std::string_view title,
                             std::vector<std::string> choices,
                             std::function<InputOperation(std::string)> variant) {
    // The first choice is copied out before the list is moved into the parameter below; it becomes
    // the text the reader falls back to. An empty list gives an empty fallback instead of a call
    // to front() on nothing.
    std::string fallback = choices.empty() ? std::string() : choices.front();
    return operation_spec(
        id, title, "Choose an input preference", operation_type_name<InputOperation>(),
        {choice_param("Device-local input value", std::move(choices))}, {"device-local", "input"},
        input_choice_reader(std::move(fallback), std::move(variant)));
}

namespace {

// Returns a pointer into the catalogue, so it holds no longer than the catalogue does. An id the
// catalogue lacks gives null, which callers use either to skip the source or to show its bare id.
const std::string* catalog_label(const std::vector<LayoutEntry>& catalog, std::string_view id) {
    for (const auto& [entry_id, label] : catalog) {
        if (entry_id == id) return &label;
    }
    return nullptr;
}

constexpr std::string_view kSwitchTitle = "Whether this local preference is enabled";

// The variant decides which operation the switch stands for; the reader calls it with the switch's
// value when the action's arguments are read, so all the switches share this one shape.
ActionSpec input_switch(std::string_view id, std::string_view title,
                        std::function<InputOperation(bool)> v) {
    return operation_spec(id, title, "On or off on this device",
                          operation_type_name<InputOperation>(), {switch_param(kSwitchTitle)},
                          {"device-local", "input"}, input_switch_reader(std::move(v)));
}

// The range in the description is enforced by the reader, which clamps the number before the
// variant sees it.
ActionSpec input_level(std::string_view id, std::string_view title,
                       std::function<InputOperation(double)> v) {
    return operation_spec(id, title, "0.0 – 1.0", operation_type_name<InputOperation>(),
                          {level_param("New local input value")}, {"device-local", "input"},
                          input_level_reader(std::move(v)));
}

// V is an alternative of InputOperation built from one bool. The lambda captures nothing, so the
// returned function can outlive the section build that asked for it.
template <class V>
std::function<InputOperation(bool)> enabled_variant() {
    return [](bool on) { return InputOperation{V{on}}; };
}
template <class V>
std::function<InputOperation(double)> value_variant() {
    return [](double value) { return InputOperation{V{value}}; };
}

}  // namespace

namespace {

// The catalogue parsed from the XKB rules is kept while both rules files are unchanged: the
// Mouse & Keyboard resource is rebuilt on every query, and parsing the rules each time would
// cost more than the rest of the tree together. The parse runs on a worker (the rules are a
// large file on a disk that may be slow); the window's thread takes the catalogue held.
panes::ReadSource rules_source() {
    using safewrite::file_stamp, safewrite::stamp_text;
    // Both stamps go into one text, so a change to either rules file gives a different source and
    // the catalogue held no longer counts as current.
    return {"xkb-rules",
            stamp_text(file_stamp(kEvdevRules)) + "/" + stamp_text(file_stamp(kBaseRules))};
}

}  // namespace

// One snapshot for the whole process, made on the first call. The early start and the cached read
// below share it, so a parse begun by one serves the other.
panes::LiveSnapshot<std::shared_ptr<const std::vector<LayoutEntry>>>&
kept_keyboard_layout_catalog() {
    static panes::LiveSnapshot<std::shared_ptr<const std::vector<LayoutEntry>>> kept(
        [] {
            return std::make_shared<const std::vector<LayoutEntry>>(load_keyboard_layout_catalog());
        },
        rules_source);
    return kept;
}

// Asks for the catalogue with a wait of zero and drops the answer: the call is there to get the
// parse going before a section needs it.
void start_layout_catalog() {
    (void)kept_keyboard_layout_catalog().get(std::chrono::hours(24 * 365),
                                             std::chrono::milliseconds(0));
}

// Null means no catalogue could be had yet. The pane's sync tests for that to know when to reload,
// and the section build puts an empty catalogue in its place.
std::shared_ptr<const std::vector<LayoutEntry>> cached_keyboard_layout_catalog() {
    // Current while the rules files are unchanged, however old the parse.
    auto held =
        kept_keyboard_layout_catalog().get(std::chrono::hours(24 * 365), std::chrono::seconds(5));
    // The shared pointer is copied out, so the caller's catalogue stays alive even if a later
    // parse replaces the one in the snapshot.
    return held ? *held : nullptr;
}

// Gathers the key and leaves the building to the overload that takes a catalogue. Whatever that
// overload reads must have a field in the key: a new input left out of it would go on showing the
// old resource after it changed.
Resource mouse_keyboard_section_resource(const SectionInputs& in) {
    // Kept while what it reads stands: the input settings, the stored spelling switches and
    // the catalogue (one kept parse while the rules files stand). Sorting the several hundred
    // layouts offered is most of this section's build. Until the catalogue is read the sources
    // are named by their ids (a request of another program that meets this waits for the parse).
    struct Key {
        InputPrefs input;
        bool check_spelling, auto_correct;
        // Compared by address, not by content: a new parse counts as a change even if its entries
        // are equal, and hundreds of entries need no comparing. Going from null to a first
        // catalogue also changes the key, which replaces ids by labels.
        std::shared_ptr<const std::vector<LayoutEntry>> catalog;
        bool operator==(const Key&) const = default;
    };
    const auto stored = text_assistance_settings();
    Key key{in.prefs.input, sections::shown_bool(*stored, "text.check_spelling"),
            sections::shown_bool(*stored, "text.auto_correct"), cached_keyboard_layout_catalog()};
    static KeptResource<Key> kept;
    // Copied before the key is moved from in the next statement. The lambda captures by reference,
    // so reading the key's own pointer there could find it already emptied.
    auto catalog = key.catalog;
    return kept.get(std::move(key), [&] {
        // Static because the builder takes a reference. With this empty list the section has no
        // active-source or add-source action, and its rows carry ids as labels.
        static const std::vector<LayoutEntry> none;
        return mouse_keyboard_section_resource(in, catalog ? *catalog : none);
    });
}

// Builds in three steps: the fixed actions, then those that depend on the configured sources and
// the catalogue, then one child per source with its own move and remove actions.
Resource mouse_keyboard_section_resource(const SectionInputs& in,
                                         const std::vector<LayoutEntry>& catalog) {
    using IO = InputOperation;
    // The spelling toggles turn around what is stored, never a guess.
    const auto stored = text_assistance_settings();
    Resource r = bare_section_resource(Section::MouseKeyboard);
    // The resource is moved through the chain and assigned back. The two spelling toggles at the
    // end are given the stored value, which is why the key of the kept resource holds those same
    // two settings.
    r = std::move(r)
            .with_action(input_switch("touchpad-natural-scroll", "Set touchpad natural scrolling",
                                      enabled_variant<IO::SetTouchpadNaturalScroll>()))
            .with_action(input_switch("mouse-natural-scroll", "Set mouse natural scrolling",
                                      enabled_variant<IO::SetMouseNaturalScroll>()))
            .with_action(input_switch("tap-to-click", "Set tap to click",
                                      enabled_variant<IO::SetTapToClick>()))
            .with_action(
                input_switch("tap-drag", "Set tap and drag", enabled_variant<IO::SetTapDrag>()))
            .with_action(input_switch("disable-while-typing", "Set disable while typing",
                                      enabled_variant<IO::SetDisableWhileTyping>()))
            .with_action(input_switch("middle-emulation", "Set middle-button emulation",
                                      enabled_variant<IO::SetMiddleEmulation>()))
            .with_action(input_switch("left-handed", "Set left-handed pointer buttons",
                                      enabled_variant<IO::SetLeftHanded>()))
            .with_action(input_switch("touchpad-gestures", "Set touchpad gestures",
                                      enabled_variant<IO::SetTouchpadGestures>()))
            .with_action(input_level("touchpad-speed", "Set touchpad speed",
                                     value_variant<IO::SetTouchpadPointerSpeed>()))
            .with_action(input_level("mouse-speed", "Set mouse speed",
                                     value_variant<IO::SetMousePointerSpeed>()))
            .with_action(
                input_level("key-repeat", "Set key-repeat rate", value_variant<IO::SetKeyRepeat>()))
            .with_action(
                input_choice_spec("acceleration-profile", "Set pointer acceleration profile",
                                  mouse_keyboard::labels_of(mouse_keyboard::kAccelerationProfiles),
                                  acceleration_profile_operation))
            .with_action(input_choice_spec("compose-key", "Set compose key",
                                           mouse_keyboard::labels_of(mouse_keyboard::kComposeKeys),
                                           compose_key_operation))
            .with_action(setting_toggle_spec("spell-checking", "text.check_spelling",
                                             sections::shown_bool(*stored, "text.check_spelling"),
                                             "spell checking while typing"))
            .with_action(setting_toggle_spec("auto-correct", "text.auto_correct",
                                             sections::shown_bool(*stored, "text.auto_correct"),
                                             "automatic spelling correction"));

    const std::vector<std::string> sources = configured_input_sources(in.prefs.input);

    // Labels follow the configured order, and ids unknown to the catalogue are skipped: sources
    // "us" and "xx" with only "us" in the catalogue give one label.
    std::vector<std::string> active_labels;
    for (const auto& id : sources) {
        if (const std::string* label = catalog_label(catalog, id)) active_labels.push_back(*label);
    }
    // Without a known label there is nothing to choose from, so the action is left out instead of
    // being published with an empty list.
    if (!active_labels.empty()) {
        r = std::move(r).with_action(
            input_choice_spec("active-source", "Set active keyboard input source",
                              cap_choices(std::move(active_labels)), active_source_operation));
    }

    // The views point into the strings of sources, which is const and lives to the end of the
    // function, so no id is copied.
    const std::set<std::string_view> configured(sources.begin(), sources.end());
    std::vector<std::string> offered;
    for (const auto& [id, label] : catalog) {
        if (!configured.contains(id)) offered.push_back(label);
    }
    // Sorted by label in plain string order, where capitals come before small letters. Ids play no
    // part from here on: the add operation is given a label.
    std::stable_sort(offered.begin(), offered.end());
    // A source can be added while at most three are configured, so this action takes the list up
    // to four; with four the action is absent.
    if (!offered.empty() && sources.size() <= 3) {
        // Copied before the list may be moved into the choice parameter; it is the reader's
        // fallback in both the choice and the text form.
        std::string first = offered.front();
        // A full catalogue (several hundred layouts) is longer than a choice list may be: it
        // is published as a text, which the operation checks against the catalogue, so that
        // every installed layout can be added and not only the first of them.
        ActionParam label = offered.size() <= kMaxChoices
                                ? choice_param("Installed layout", std::move(offered), "label")
                                : text_param("label", "Installed layout");
        r = std::move(r).with_action(operation_spec(
            "add-source", "Add keyboard input source", "Choose an installed keyboard layout",
            operation_type_name<KeyboardSourceOperation>(), {std::move(label)},
            {"device-local", "input-source"}, add_source_reader(std::move(first))));
    }

    // Caps the rows, not the configured list. The conditions below still test the full size, so
    // the last row shown can keep its move-down when further sources follow it.
    const size_t count = std::min(sources.size(), kMaxItems);
    r.children_mut().reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const std::string& id = sources[i];
        const std::string* label = catalog_label(catalog, id);
        // The id is built from the source id and the name from the label, so a row is found by the
        // same id before and after the catalogue arrives.
        Resource item("settings.input-source:" + id, "settings.input-source", label ? *label : id);
        using KS = KeyboardSourceOperation;
        // The operations carry the position in the list, not the source id, so they fit just the
        // order this resource was built from. With three sources, row 0 gets down and remove, row
        // 1 all three, row 2 up and remove.
        if (i > 0) {
            // The spec is optional: if none can be made, the row stays and merely lacks this
            // action. The same holds for the two below.
            if (auto s = keyboard_source_operation_spec("move-up", "Move input source up",
                                                        KS{KS::MoveUp{i}}))
                item = std::move(item).with_action(std::move(*s));
        }
        if (i + 1 < sources.size()) {
            if (auto s = keyboard_source_operation_spec("move-down", "Move input source down",
                                                        KS{KS::MoveDown{i}}))
                item = std::move(item).with_action(std::move(*s));
        }
        // A lone source gets no remove action, so these rows offer no way to empty the list.
        if (sources.size() >= 2) {
            if (auto s = keyboard_source_operation_spec("remove", "Remove input source",
                                                        KS{KS::Remove{i}}))
                item = std::move(item).with_action(std::move(*s));
        }
        r.children_mut().push_back(std::move(item));
    }
    return r;
}

std::optional<BoolBinding> bind_mouse_keyboard_toggle(const Resource& section,
                                                      std::string_view action_id) {
    return bind_switch_action(section, action_id);
}

std::optional<NumberBinding> bind_mouse_keyboard_number(const Resource& section,
                                                        std::string_view action_id) {
    return bind_level_action(section, action_id);
}

// Finds out under which parameter name the action expects its text, since the readers differ: the
// add-source reader takes "label", the other choice actions "choice". Binding under the wrong name
// would leave the reader with its fallback.
std::optional<TextBinding> bind_mouse_keyboard_choice(const Resource& section,
                                                      std::string_view action_id) {
    const ActionSpec* spec = section.action(action_id);
    if (!spec) return std::nullopt;
    std::string name = "value";
    // The order is a preference: a spec with both names is bound by "choice". With neither, the
    // name stays "value".
    for (std::string_view wanted : {"choice", "label"}) {
        bool has = false;
        for (const auto& p : spec->params) has = has || p.name == wanted;
        if (has) {
            name = wanted;
            break;
        }
    }
    return bind_named_text_action(section, action_id, std::move(name));
}

// Works in two steps, because the move and remove actions sit on the source's child and not on the
// section. A source that has no child there gives an empty result.
std::optional<UnitBinding> bind_input_source_action(const Resource& section,
                                                    std::string_view source_id,
                                                    std::string_view action_id) {
    const Resource* item = find_child(section, "settings.input-source:" + std::string(source_id));
    if (!item) return std::nullopt;
    return bind_unit_action(*item, action_id);
}

// Reads the stored section for this one binding. To bind many controls, read it once and use the
// overload above, as the pane's build_tree does; the controls then also agree on one state.
std::optional<BoolBinding> bind_mouse_keyboard_toggle(std::string_view action_id) {
    return bind_mouse_keyboard_toggle(stored_section_resource(Section::MouseKeyboard), action_id);
}

std::optional<NumberBinding> bind_mouse_keyboard_number(std::string_view action_id) {
    return bind_mouse_keyboard_number(stored_section_resource(Section::MouseKeyboard), action_id);
}

std::optional<TextBinding> bind_mouse_keyboard_choice(std::string_view action_id) {
    return bind_mouse_keyboard_choice(stored_section_resource(Section::MouseKeyboard), action_id);
}

// The section passed on is a temporary that ends with this statement, so the binding must not be
// made to refer back into it.
std::optional<UnitBinding> bind_input_source_action(std::string_view source_id,
                                                    std::string_view action_id) {
    return bind_input_source_action(stored_section_resource(Section::MouseKeyboard), source_id,
                                    action_id);
}

// Returns a function that runs later, on each set of arguments: it reads the switch, has the
// variant make the operation and encodes that. The variant is moved into the lambda because it
// must outlive this call.
resources::ArgumentReader input_switch_reader(std::function<InputOperation(bool)> variant) {
    return [variant = std::move(variant)](const vyrn_actions::ActionArgs& args) {
        return encode_operation_or_empty(variant(read_switch(args)));
    };
}

resources::ArgumentReader input_level_reader(std::function<InputOperation(double)> variant) {
    return [variant = std::move(variant)](const vyrn_actions::ActionArgs& args) {
        // Clamped before the operation is made, so a request for 1.4 is encoded as 1.0 and one for
        // -0.2 as 0.0.
        return encode_operation_or_empty(variant(std::clamp(read_level(args), 0.0, 1.0)));
    };
}

// The text goes to the variant as read; it is not compared with the published choices here.
resources::ArgumentReader input_choice_reader(std::string fallback,
                                              std::function<InputOperation(std::string)> variant) {
    return [fallback = std::move(fallback),
            variant = std::move(variant)](const vyrn_actions::ActionArgs& args) {
        return encode_operation_or_empty(variant(read_text(args, "choice", fallback)));
    };
}

// Reads "label", the name given to both forms of the parameter in the section builder. The two
// must change together, or the chosen layout would be passed over for the first one offered.
resources::ArgumentReader add_source_reader(std::string first_label) {
    return [first = std::move(first_label)](const vyrn_actions::ActionArgs& args) {
        return encode_operation_or_empty(
            KeyboardSourceOperation{KeyboardSourceOperation::Add{read_text(args, "label", first)}});
    };
}

InputOperation acceleration_profile_operation(std::string profile) {
    return InputOperation{InputOperation::SetAccelerationProfile{std::move(profile)}};
}
InputOperation compose_key_operation(std::string key) {
    return InputOperation{InputOperation::SetComposeKey{std::move(key)}};
}
// Carries the label shown in the choice list, not the source id, so the id has to be found again
// where the operation is carried out.
InputOperation active_source_operation(std::string label) {
    return InputOperation{InputOperation::SetActiveSource{std::move(label)}};
}

// The operation is complete when the spec is made, position included, so unlike the switches and
// choices it needs no reader here. The empty result is passed on for the caller to test.
std::optional<vyrn_actions::ActionSpec> keyboard_source_operation_spec(
    std::string_view id, std::string_view title, const KeyboardSourceOperation& op) {
    return tagged_operation_spec(id, title, op, {"device-local", "input-source"});
}

}  // namespace settings::sections::mouse_keyboard
