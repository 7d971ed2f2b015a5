#pragma once
// What the Mouse & Keyboard pane shows, worked out from the stored input section and the
// keyboard layout catalogue, without widgets.
//
// The pane changes nothing itself: every pointer, keyboard and input-source control invokes an
// action whose operation the root widget applies to the settings document, after which the
// pane is built again from the saved section. The model is therefore read once and never
// edited.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "settings/prefs/keyboard_layouts.h"
#include "settings/prefs/prefs.h"
#include "settings/sections/section_settings.h"

namespace settings::sections::mouse_keyboard {

// At most this many input sources are active at once (the XKB group limit).
inline constexpr std::size_t kMaxInputSources = 4;

// Where the add picker stands until the installed layouts have been read.
inline constexpr std::string_view kReadingLayoutsCaption =
    "Reading the installed keyboard layouts…";
inline constexpr std::string_view kFourSourcesCaption =
    "Up to four input sources can be active at once, matching the interoperable XKB group limit.";

// Ids of the controls (also their keys in the control document where they have one).
namespace control {
inline constexpr std::string_view kLayout = "input.layout";
inline constexpr std::string_view kKeyRepeat = "input.key_repeat";
inline constexpr std::string_view kComposeKey = "input.compose_key";
inline constexpr std::string_view kCheckSpelling = "text.check_spelling";
inline constexpr std::string_view kAutoCorrect = "text.auto_correct";
inline constexpr std::string_view kAddPicker = "input.source.add_picker";
inline constexpr std::string_view kTouchpadSpeed = "input.touchpad_pointer_speed";
inline constexpr std::string_view kMouseSpeed = "input.mouse_pointer_speed";
inline constexpr std::string_view kAccelProfile = "input.accel_profile";
inline constexpr std::string_view kTouchpadNaturalScroll = "input.touchpad_natural_scroll";
inline constexpr std::string_view kMouseNaturalScroll = "input.mouse_natural_scroll";
inline constexpr std::string_view kTapToClick = "input.tap_click";
inline constexpr std::string_view kTapDrag = "input.tap_drag";
inline constexpr std::string_view kDisableWhileTyping = "input.disable_while_typing";
inline constexpr std::string_view kTouchpadGestures = "input.touchpad_gestures";
inline constexpr std::string_view kLeftHanded = "input.left_handed";
inline constexpr std::string_view kMiddleEmulation = "input.middle_emulation";
}  // namespace control

// The key-repeat slider's value and the description under its title.
struct KeyRepeatShown {
    double value = 0.0;
    std::string description;
    bool operator==(const KeyRepeatShown&) const = default;
};

// The values the controls start from: explicit per-device values win over the older shared
// ones.
double touchpad_speed(const InputPrefs& input);
double mouse_speed(const InputPrefs& input);
bool touchpad_natural_scroll(const InputPrefs& input);
bool mouse_natural_scroll(const InputPrefs& input);
// "Flat" only for exactly "flat", else "Adaptive".
std::string_view acceleration_label(std::string_view stored);
// The label of a stored compose-key code; "Disabled" for none or an unknown code.
std::string_view compose_label(const std::optional<std::string>& code);
// An explicit rate and delay (written by other programs) are shown as such; otherwise the
// shared key-repeat speed.
KeyRepeatShown key_repeat_shown(const InputPrefs& input);

// One active input source as its row shows it.
struct SourceRow {
    std::size_t index = 0;
    std::string label;  // "us", "us:colemak"
    std::string name;   // the catalogue's name, or the label when the catalogue lacks it
    bool active = false;
    bool can_move_up = false;
    bool can_move_down = false;
    bool can_remove = false;
    bool operator==(const SourceRow&) const = default;
};

// A control's value under its id in the control document.
struct ControlValue {
    std::string_view id;
    std::variant<bool, double, std::string> value;
};

class MouseKeyboardModel {
  public:
    // `input` is normalised here.
    MouseKeyboardModel(InputPrefs input, std::shared_ptr<const std::vector<LayoutEntry>> catalog);
    // The stored input section over the system's (cached) layout catalogue.
    static MouseKeyboardModel load();

    const InputPrefs& input() const { return input_; }
    const std::vector<LayoutEntry>& catalog() const { return *catalog_; }
    // Whether it was built without a catalogue (none parsed yet): the sources show their ids
    // and nothing is offered to add until the parse lands.
    bool catalog_missing() const { return catalog_missing_; }

    // The catalogue's name of a source label, or the label itself.
    std::string display_name(std::string_view label) const;
    // The names of the active sources in list order (the "Active input source" options) and
    // the name of the active one.
    std::vector<std::string> source_names() const;
    std::string active_source_name() const;
    std::vector<SourceRow> source_rows() const;
    // The names of the catalogue's sources not yet active, in catalogue order.
    std::vector<std::string> addable_sources() const;
    // Whether the add picker is offered (fewer than four sources and something left to add);
    // otherwise the four-source caption stands in its place.
    bool offers_add() const;
    // What each device-local control shows, under its id: written into the control document
    // when the pane is built, so that a control shows the stored value, not the one it last
    // held in a pane before this one.
    std::vector<ControlValue> control_values() const;

  private:
    InputPrefs input_;
    std::shared_ptr<const std::vector<LayoutEntry>> catalog_;
    bool catalog_missing_ = false;
};

// The two spelling options ("text.check_spelling", "text.auto_correct") of the "text_assistance"
// section; each call makes a new object, which reads the stored section on first use. Only the
// options that changed are saved; the section's other keys stay as stored.
std::shared_ptr<SectionSettings> text_assistance_settings();

}  // namespace settings::sections::mouse_keyboard
