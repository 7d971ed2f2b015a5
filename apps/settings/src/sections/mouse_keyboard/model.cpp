/*
 * Turns the stored input preferences and the keyboard layout catalogue into values ready to show,
 * and separately loads and saves the two spelling options. A model normalises its own copy of the
 * preferences once, when constructed; the getters then derive their results from that copy and the
 * catalogue without changing either. Layouts are kept as catalogue ids and become readable names
 * through display_name. The spelling options bypass the model: text_assistance_settings gives a
 * SectionModel the load and save functions for the "text_assistance" section.
 */
#include "sections/mouse_keyboard/model.h"

#include <prefbase/settings_store.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "sections/mouse_keyboard/choices.h"
#include "sections/mouse_keyboard/resources.h"

namespace settings::sections::mouse_keyboard {

// Presence decides, not size: a stored touchpad speed of 0.0 is used as it is, and the shared
// speed counts only while the touchpad has none of its own.
double touchpad_speed(const InputPrefs& input) {
    return input.touchpad_pointer_speed.value_or(input.pointer_speed);
}

double mouse_speed(const InputPrefs& input) {
    return input.mouse_pointer_speed.value_or(input.pointer_speed);
}

bool touchpad_natural_scroll(const InputPrefs& input) {
    return input.touchpad_natural_scroll.value_or(input.natural_scroll);
}

// A stored mouse value of false holds even when the shared natural_scroll is true.
bool mouse_natural_scroll(const InputPrefs& input) {
    return input.mouse_natural_scroll.value_or(input.natural_scroll);
}

std::string_view acceleration_label(std::string_view stored) {
    return stored == "flat" ? "Flat" : "Adaptive";
}

// Searches by stored code, so "caps" gives "Caps Lock". The "Disabled" entry stores nothing and so
// never equals a code; it is reached only through the fallback, which needs it to stay first in
// the table.
std::string_view compose_label(const std::optional<std::string>& code) {
    if (code) {
        for (const auto& choice : kComposeKeys)
            if (choice.stored == *code) return choice.label;
    }
    return kComposeKeys.front().label;
}

KeyRepeatShown key_repeat_shown(const InputPrefs& input) {
    // Both values are needed: a rate without a delay, or a delay without a rate, shows the shared
    // speed.
    if (!input.key_repeat_delay_ms || !input.key_repeat_rate_hz)
        return {input.key_repeat, "Faster repeat starts sooner"};
    // A rate of 30 gives (30 - 10) / 40 = 0.5; a rate of 60 gives 1.25, cut to 1.0.
    const std::uint32_t rate = *input.key_repeat_rate_hz;
    // Rates of 10 a second or less sit at the left end, 50 or more at the right; worked out in
    // floating point so that a rate below 10 cannot wrap around to the right end.
    const double value = std::min(1.0, std::max(double(rate) - 10.0, 0.0) / 40.0);
    // Rates of 0 and 10 both put the slider at 0.0, so only this text tells them apart.
    if (rate == 0) return {value, "Repeat is off — move the slider to turn it on"};
    return {value, std::to_string(rate) + " keys per second · starts after " +
                       std::to_string(*input.key_repeat_delay_ms) + " ms"};
}

MouseKeyboardModel::MouseKeyboardModel(InputPrefs input,
                                       std::shared_ptr<const std::vector<LayoutEntry>> catalog)
    : input_(std::move(input)), catalog_missing_(!catalog) {
    catalog_ = catalog ? std::move(catalog) : std::make_shared<const std::vector<LayoutEntry>>();
    normalise_input_prefs(input_);
}

MouseKeyboardModel MouseKeyboardModel::load() {
    return MouseKeyboardModel(Prefs::load_shared()->input, cached_keyboard_layout_catalog());
}

std::string MouseKeyboardModel::display_name(std::string_view label) const {
    // The argument is matched against the catalogue's ids, and the first match wins.
    for (const auto& [id, name] : *catalog_)
        if (id == label) return name;
    return std::string(label);
}

std::vector<std::string> MouseKeyboardModel::source_names() const {
    std::vector<std::string> out;
    out.reserve(input_.keyboard_layouts.size());
    for (const auto& label : input_.keyboard_layouts) out.push_back(display_name(label));
    return out;
}

std::string MouseKeyboardModel::active_source_name() const {
    return display_name(input_.keyboard_layout);
}

std::vector<SourceRow> MouseKeyboardModel::source_rows() const {
    const auto& list = input_.keyboard_layouts;
    const std::size_t n = list.size();
    std::vector<SourceRow> rows;
    rows.reserve(n);
    // The flags follow the bounds that change_keyboard_sources checks. With three sources, row 0
    // cannot move up and row 2 cannot move down; a single source can neither move nor be removed.
    for (std::size_t i = 0; i < n; ++i) {
        rows.push_back({.index = i,
                        .label = list[i],
                        .name = display_name(list[i]),
                        .active = list[i] == input_.keyboard_layout,
                        .can_move_up = i != 0,
                        .can_move_down = i + 1 < n,
                        .can_remove = n >= 2});
    }
    return rows;
}

std::vector<std::string> MouseKeyboardModel::addable_sources() const {
    // The views point into strings owned by input_, which stays unchanged during the call.
    const std::set<std::string_view> active(input_.keyboard_layouts.begin(),
                                            input_.keyboard_layouts.end());
    std::vector<std::string> out;
    for (const auto& [id, name] : *catalog_)
        if (!active.contains(id)) out.push_back(name);
    return out;
}

bool MouseKeyboardModel::offers_add() const {
    if (input_.keyboard_layouts.size() >= kMaxInputSources) return false;
    const std::set<std::string_view> active(input_.keyboard_layouts.begin(),
                                            input_.keyboard_layouts.end());
    // Agrees with addable_sources being non-empty, but stops at the first inactive entry and
    // builds no names.
    return std::ranges::any_of(*catalog_,
                               [&](const LayoutEntry& e) { return !active.contains(e.first); });
}

std::vector<ControlValue> MouseKeyboardModel::control_values() const {
    // Labels are converted to std::string explicitly, because the variant has no string_view
    // alternative.
    const InputPrefs& in = input_;
    return {
        {control::kLayout, active_source_name()},
        {control::kKeyRepeat, key_repeat_shown(in).value},
        {control::kComposeKey, std::string(compose_label(in.compose_key))},
        {control::kTouchpadSpeed, touchpad_speed(in)},
        {control::kMouseSpeed, mouse_speed(in)},
        {control::kTouchpadNaturalScroll, touchpad_natural_scroll(in)},
        {control::kMouseNaturalScroll, mouse_natural_scroll(in)},
        {control::kTapToClick, in.tap_to_click},
        {control::kTapDrag, in.tap_drag},
        {control::kDisableWhileTyping, in.disable_while_typing},
        {control::kTouchpadGestures, in.touchpad_gestures},
        {control::kLeftHanded, in.left_handed},
        {control::kMiddleEmulation, in.middle_emulation},
        {control::kAccelProfile, std::string(acceleration_label(in.accel_profile))},
    };
}

// ---- The spelling options of the "text_assistance" section.

namespace {

// Both options default to on, as load_text_assistance also assumes for a missing key.
struct TextAssistance {
    bool check_spelling = true;
    bool auto_correct = true;
    bool operator==(const TextAssistance&) const = default;
};

TextAssistance load_text_assistance() {
    const auto section = prefbase::load_section("text_assistance");
    auto flag = [&](const char* key) {
        auto it = section.find(key);
        // The type test must come before get<bool>, which throws on a value of another type; a
        // non-boolean value reads as on.
        return it == section.end() || !it->is_boolean() || it->get<bool>();
    };
    // Filled by position, so this order must match the order of the struct's members.
    return {flag("check_spelling"), flag("auto_correct")};
}

// Only the options that changed are sent; the section's other keys stay as stored.
std::expected<void, std::string> save_text_assistance(const TextAssistance& stored,
                                                      const TextAssistance& next) {
    // Starts as an object so that an unchanged pair sends {} and not null.
    nlohmann::ordered_json changed = nlohmann::ordered_json::object();
    if (next.check_spelling != stored.check_spelling)
        changed["check_spelling"] = next.check_spelling;
    if (next.auto_correct != stored.auto_correct) changed["auto_correct"] = next.auto_correct;
    return as_status(prefbase::update_section("text_assistance", changed));
}

}  // namespace

std::shared_ptr<SectionSettings> text_assistance_settings() {
    using R = TextAssistance;
    // The generic accessors return a reference, so one lambda serves for both reading and writing
    // an option.
    return std::make_shared<SectionModel<R>>(
        Section::MouseKeyboard,
        std::vector<SettingKey<R>>{
            flag_key<R>(
                "text.check_spelling", [](auto& t) -> auto& { return t.check_spelling; }),
            flag_key<R>(
                "text.auto_correct", [](auto& t) -> auto& { return t.auto_correct; })},
        SectionStore<R>{
            .load = load_text_assistance,
            .save = save_text_assistance,
            .failure = "failed to persist text-assistance prefs",
            .op = "text_assistance_save",
        });
}

}  // namespace settings::sections::mouse_keyboard
