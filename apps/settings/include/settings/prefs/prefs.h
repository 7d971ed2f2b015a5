// The settings document: the person's own preferences for sound, displays, input,
// power, updates, appearance, notifications and accessibility, in one JSON file at
// prefbase::settings_path(). A default-constructed section is its section default.
//
// Reading never fails: whatever cannot be read becomes a default. Writing merges
// into the current file (foreign keys and key order survive, "appearance" is merged
// key by key) and replaces it atomically through the settings store's one writer.
#pragma once

#include <safewrite/safewrite.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <prefbase/notification_policy.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace settings {

using prefbase::notification_policy::AppNotificationRule;
using prefbase::notification_policy::FocusSchedule;

// Stored as "suspend", "lock", "ignore".
enum class PowerAction { Suspend, Lock, Ignore };
// Stored as "none", "grayscale", "inverted", "grayscale_inverted".
enum class ColorFilter { None, Grayscale, Inverted, GrayscaleInverted };
// Stored as "f6_f7", "f9_f10", "digits12".
enum class SwitchKeyPair { F6F7, F9F10, Digits12 };
// Stored as "system", "english_us", "english_gb", "german", "french", "spanish".
enum class ScreenReaderVoice { System, EnglishUs, EnglishGb, German, French, Spanish };

struct AudioPrefs {
    bool event_sounds = true;
    bool chat_join = true;
    bool chat_leave = true;
    std::optional<std::string> output_device;
    std::optional<std::string> input_device;
    double balance = 0.5;
    bool mono_output = false;
    bool operator==(const AudioPrefs&) const = default;
};

struct DisplayPrefs {
    bool auto_brightness = false;
    bool night_light = false;
    std::uint32_t night_light_temperature = 3700;
    double scale = 1.0;
    bool operator==(const DisplayPrefs&) const = default;
};

struct InputPrefs {
    bool natural_scroll = false;
    std::optional<bool> touchpad_natural_scroll = true;
    std::optional<bool> mouse_natural_scroll = false;
    bool tap_to_click = true;
    double pointer_speed = 0.5;
    std::optional<double> touchpad_pointer_speed;
    std::optional<double> mouse_pointer_speed;
    double key_repeat = 0.5;
    std::optional<std::uint32_t> key_repeat_delay_ms;
    std::optional<std::uint32_t> key_repeat_rate_hz;
    std::string keyboard_layout = "us";
    bool tap_drag = true;
    bool disable_while_typing = true;
    bool middle_emulation = true;
    bool left_handed = false;
    std::string accel_profile = "adaptive";
    bool touchpad_gestures = true;
    std::optional<std::string> compose_key;
    std::vector<std::string> keyboard_layouts{"us"};
    std::optional<std::string> pen_output;
    bool operator==(const InputPrefs&) const = default;
};

struct PowerPrefs {
    bool auto_suspend = true;
    std::uint32_t suspend_minutes = 15;
    std::uint32_t saver_suspend_minutes = 10;
    std::uint32_t balanced_suspend_minutes = 15;
    std::uint32_t performance_suspend_minutes = 30;
    std::uint32_t blank_minutes = 10;
    std::uint32_t lock_minutes = 5;
    PowerAction lid_close_action = PowerAction::Suspend;
    PowerAction power_key_action = PowerAction::Suspend;
    std::uint32_t low_battery_percent = 15;
    std::uint32_t critical_battery_percent = 5;
    PowerAction critical_action = PowerAction::Suspend;
    bool operator==(const PowerPrefs&) const = default;
};

struct UpdatePrefs {
    bool auto_ = true;  // stored as "auto"
    std::string channel = "Stable";
    std::string last_checked = "Never";
    bool operator==(const UpdatePrefs&) const = default;
};

struct AppearancePrefs {
    std::string theme = "Dark";
    bool high_contrast = false;
    bool reduce_motion = false;
    double text_scale = 1.0;
    double ui_scale = 1.0;
    bool operator==(const AppearancePrefs&) const = default;
};

struct NotificationPrefs {
    bool do_not_disturb = false;
    bool show_banners = true;
    bool show_previews = true;
    bool play_sounds = true;
    bool show_on_lock_screen = false;
    bool show_badges = true;
    FocusSchedule focus;
    std::map<std::string, AppNotificationRule> per_app;  // written in ascending key order
    bool operator==(const NotificationPrefs&) const = default;
};

struct AccessibilityPrefs {
    bool large_cursor = false;
    std::uint32_t cursor_size = 24;
    bool screen_reader = false;
    bool on_screen_keyboard = false;
    bool sticky_keys = false;
    bool slow_keys = false;
    bool visual_alerts = false;
    ColorFilter color_filter = ColorFilter::None;
    std::uint8_t magnifier_zoom = 1;
    bool cursor_crosshair = false;
    bool thick_text_caret = false;
    bool switch_control = false;
    SwitchKeyPair switch_key_pair = SwitchKeyPair::F6F7;
    std::uint16_t switch_scan_ms = 0;  // 0: manual scanning
    std::uint16_t screen_reader_rate = 100;
    ScreenReaderVoice screen_reader_voice = ScreenReaderVoice::System;
    bool operator==(const AccessibilityPrefs&) const = default;
};

using PrefsError = safewrite::IoError;

struct Prefs {
    AudioPrefs audio;
    DisplayPrefs display;
    InputPrefs input;
    PowerPrefs power;
    UpdatePrefs updates;
    AppearancePrefs appearance;
    NotificationPrefs notifications;
    AccessibilityPrefs accessibility;
    bool operator==(const Prefs&) const = default;

    // Every section at its default (the same as Prefs{}).
    static Prefs defaults();
    // Reads the document; no path or an unreadable file gives defaults().
    static Prefs load();
    // As load(), shared rather than copied: the same object while the document is the same.
    static std::shared_ptr<const Prefs> load_shared();
    // The document text read with defaults, migrations and normalisation; never fails.
    static Prefs parse(std::string_view text);
    // Merges this into the current file and replaces it atomically; the path written.
    // "no config dir" without a settings path. Writes nothing on any failure.
    std::expected<std::filesystem::path, PrefsError> save() const;
    // Load, change and save as one step under the document writer, so concurrent
    // changes to different fields from several threads are all kept.
    static std::expected<std::filesystem::path, PrefsError> update(
        const std::function<void(Prefs&)>& change);
    // As update, for a change that may be refused: `change` answers whether to write, and
    // false writes nothing (the answer is then the path, as after a write).
    static std::expected<std::filesystem::path, PrefsError> update_if(
        const std::function<bool(Prefs&)>& change);
    // The merge that save() writes, from the current file text. Fails (and gives no
    // text) only when a string holds invalid UTF-8.
    static std::expected<std::string, std::string> to_document_text(std::string_view current,
                                                                    const Prefs& prefs);
};

// Passes the input section through the settings store's source normalisation: the
// primary layout and the layout list come back canonical and consistent.
void normalise_input_prefs(InputPrefs& input);

}  // namespace settings
