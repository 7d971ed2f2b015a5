/*
 * Binds the preference structs and enums to text names, so that generic code in the records
 * library can work on them without knowing each type. Every type gets one describe overload,
 * picked at compile time by an empty-looking tag argument, which returns a reference to a table
 * held in a function-local static. The table is built on the first call and then shared for the
 * rest of the program, so callers must not expect a fresh copy. Record tables pair a string with a
 * member pointer, and enum tables pair an enumerator with a string. The strings are independent of
 * the C++ identifiers, so renaming a member leaves its text name alone.
 */
#include "settings/prefs/prefs_records.h"

using records::field;

namespace prefbase::notification_policy {

// The tag only carries the type for overload resolution, and nothing is read from it. The returned
// reference stays valid until static destruction, because the table is a local static rather than
// a temporary.
const records::Record<FocusSchedule>& describe(records::tag<FocusSchedule>) {
    // The language guarantees that a local static is initialised once, even when several threads
    // make the first call together. r is declared as a value, so it holds its own record and does
    // not refer to the temporary on the right.
    static const records::Record<FocusSchedule> r = records::Record<FocusSchedule>{
        "FocusSchedule",
        records::lenient,
        {
            field("enabled", &FocusSchedule::enabled),
            field("start_minute", &FocusSchedule::start_minute),
            field("end_minute", &FocusSchedule::end_minute),
            field("weekdays", &FocusSchedule::weekdays),
            field("allow_priority", &FocusSchedule::allow_priority),
        }}.defaults_from(FocusSchedule{});
    return r;
}

// Works like the FocusSchedule table: defaults are taken from a constructed AppNotificationRule
// instead of being repeated per field. A member added to the struct stays unknown to this table
// until it gets its own field line, and the compiler does not complain about the gap.
const records::Record<AppNotificationRule>& describe(records::tag<AppNotificationRule>) {
    static const records::Record<AppNotificationRule> r = records::Record<AppNotificationRule>{
        "AppNotificationRule",
        records::lenient,
        {
            field("banners", &AppNotificationRule::banners),
            field("sounds", &AppNotificationRule::sounds),
            field("badges", &AppNotificationRule::badges),
            field("previews", &AppNotificationRule::previews),
            field("lock_screen", &AppNotificationRule::lock_screen),
            field("cross_device", &AppNotificationRule::cross_device),
            field("priority", &AppNotificationRule::priority),
            field("priority_contacts", &AppNotificationRule::priority_contacts),
            field("muted_until", &AppNotificationRule::muted_until),
        }}.defaults_from(AppNotificationRule{});
    return r;
}

}  // namespace prefbase::notification_policy

namespace settings {

// The pairs are plain data, not a switch, so the compiler gives no warning when a new PowerAction
// has no entry. Add the enumerator and its text here together. PowerPrefs below uses
// PowerAction::Suspend, spelled "suspend", as a default.
const records::Enum<PowerAction>& describe(records::tag<PowerAction>) {
    static const records::Enum<PowerAction> e{"PowerAction",
                                              {{PowerAction::Suspend, "suspend"},
                                               {PowerAction::Lock, "lock"},
                                               {PowerAction::Ignore, "ignore"}}};
    return e;
}

// Grayscale and inversion are combined through a separate fourth value with its own text,
// "grayscale_inverted". The table holds single values, not flags to be joined, so a further
// combination would need its own enumerator and line.
const records::Enum<ColorFilter>& describe(records::tag<ColorFilter>) {
    static const records::Enum<ColorFilter> e{
        "ColorFilter",
        {{ColorFilter::None, "none"},
         {ColorFilter::Grayscale, "grayscale"},
         {ColorFilter::Inverted, "inverted"},
         {ColorFilter::GrayscaleInverted, "grayscale_inverted"}}};
    return e;
}

// The texts are lower case with an underscore between the keys, while the enumerators are not:
// F6F7 is written "f6_f7". The spelling must be given by hand, since nothing derives it from the
// identifier.
const records::Enum<SwitchKeyPair>& describe(records::tag<SwitchKeyPair>) {
    static const records::Enum<SwitchKeyPair> e{"SwitchKeyPair",
                                                {{SwitchKeyPair::F6F7, "f6_f7"},
                                                 {SwitchKeyPair::F9F10, "f9_f10"},
                                                 {SwitchKeyPair::Digits12, "digits12"}}};
    return e;
}

// System has a line of its own like the named languages, so choosing it is an explicit value and
// not the absence of one. The two English entries keep their region in the text, "english_us" and
// "english_gb", which keeps them distinct.
const records::Enum<ScreenReaderVoice>& describe(records::tag<ScreenReaderVoice>) {
    static const records::Enum<ScreenReaderVoice> e{"ScreenReaderVoice",
                                                    {{ScreenReaderVoice::System, "system"},
                                                     {ScreenReaderVoice::EnglishUs, "english_us"},
                                                     {ScreenReaderVoice::EnglishGb, "english_gb"},
                                                     {ScreenReaderVoice::German, "german"},
                                                     {ScreenReaderVoice::French, "french"},
                                                     {ScreenReaderVoice::Spanish, "spanish"}}};
    return e;
}

// Here the texts match the enumerators exactly, in upper case, unlike the lower-case enums above.
// Keep that case when adding a currency, so that the names in this table stay uniform.
const records::Enum<CurrencyCode>& describe(records::tag<CurrencyCode>) {
    static const records::Enum<CurrencyCode> e{"CurrencyCode",
                                               {{CurrencyCode::USD, "USD"},
                                                {CurrencyCode::EUR, "EUR"},
                                                {CurrencyCode::GBP, "GBP"},
                                                {CurrencyCode::JPY, "JPY"},
                                                {CurrencyCode::CHF, "CHF"},
                                                {CurrencyCode::CAD, "CAD"},
                                                {CurrencyCode::AUD, "AUD"},
                                                {CurrencyCode::CNY, "CNY"},
                                                {CurrencyCode::INR, "INR"}}};
    return e;
}

// Mixed spelling is deliberate data here: "ISO", "US" and "EU" are upper case but "Long" is not.
// Each text equals its enumerator, so a change of case on either side breaks that match.
const records::Enum<DateFormat>& describe(records::tag<DateFormat>) {
    static const records::Enum<DateFormat> e{"DateFormat",
                                             {{DateFormat::ISO, "ISO"},
                                              {DateFormat::US, "US"},
                                              {DateFormat::EU, "EU"},
                                              {DateFormat::Long, "Long"}}};
    return e;
}

// The text has the letter first, "H24" and "H12", because it mirrors the enumerator, which cannot
// begin with a digit in C++.
const records::Enum<TimeFormat>& describe(records::tag<TimeFormat>) {
    static const records::Enum<TimeFormat> e{"TimeFormat",
                                             {{TimeFormat::H24, "H24"}, {TimeFormat::H12, "H12"}}};
    return e;
}

// Texts are capitalised like the enumerators, so "Metric" is the entry and "metric" is not in the
// table.
const records::Enum<MeasurementSystem>& describe(records::tag<MeasurementSystem>) {
    static const records::Enum<MeasurementSystem> e{
        "MeasurementSystem",
        {{MeasurementSystem::Metric, "Metric"}, {MeasurementSystem::Imperial, "Imperial"}}};
    return e;
}

// The two names tell the styles apart by the decimal mark alone. This table says nothing about a
// thousands separator, so code that formats numbers has to settle that itself.
const records::Enum<NumberStyle>& describe(records::tag<NumberStyle>) {
    static const records::Enum<NumberStyle> e{
        "NumberStyle",
        {{NumberStyle::DecimalPoint, "DecimalPoint"}, {NumberStyle::DecimalComma, "DecimalComma"}}};
    return e;
}

// The entries run Monday, Sunday, Saturday, which is not calendar order. Each one is tied to its
// enumerator explicitly, so the position in the list must not be used as a day number.
const records::Enum<FirstDayOfWeek>& describe(records::tag<FirstDayOfWeek>) {
    static const records::Enum<FirstDayOfWeek> e{"FirstDayOfWeek",
                                                 {{FirstDayOfWeek::Monday, "Monday"},
                                                  {FirstDayOfWeek::Sunday, "Sunday"},
                                                  {FirstDayOfWeek::Saturday, "Saturday"}}};
    return e;
}

// Unlike the records that take defaults from a whole object, this one states them field by field.
// Only balance (0.5) and mono_output (false) name a default; the others are listed without one, so
// do not assume a value for them from this table.
const records::Record<AudioPrefs>& describe(records::tag<AudioPrefs>) {
    static const records::Record<AudioPrefs> r{
        "AudioPrefs",
        records::lenient,
        {
            field("event_sounds", &AudioPrefs::event_sounds),
            field("chat_join", &AudioPrefs::chat_join),
            field("chat_leave", &AudioPrefs::chat_leave),
            field("output_device", &AudioPrefs::output_device),
            field("input_device", &AudioPrefs::input_device),
            field("balance", &AudioPrefs::balance).defaults_to(0.5),
            field("mono_output", &AudioPrefs::mono_output).defaults_to(false),
        }};
    return r;
}

// Default values are given for the temperature (3700) and the scale (1.0) but not for the two
// fields before them. A reader of DisplayPrefs therefore cannot learn from here what an unset
// auto_brightness or night_light means.
const records::Record<DisplayPrefs>& describe(records::tag<DisplayPrefs>) {
    static const records::Record<DisplayPrefs> r{
        "DisplayPrefs",
        records::lenient,
        {
            field("auto_brightness", &DisplayPrefs::auto_brightness),
            field("night_light", &DisplayPrefs::night_light),
            field("night_light_temperature", &DisplayPrefs::night_light_temperature)
                .defaults_to(3700),
            field("scale", &DisplayPrefs::scale).defaults_to(1.0),
        }};
    return r;
}

// The general, touchpad and mouse variants of scrolling and pointer speed are separate fields.
// Nothing in this table ranks them, so the precedence between a general value and a device value
// must be decided by the code that uses the prefs.
const records::Record<InputPrefs>& describe(records::tag<InputPrefs>) {
    static const records::Record<InputPrefs> r = records::Record<InputPrefs>{
        "InputPrefs",
        records::lenient,
        {
            field("natural_scroll", &InputPrefs::natural_scroll),
            field("touchpad_natural_scroll", &InputPrefs::touchpad_natural_scroll),
            field("mouse_natural_scroll", &InputPrefs::mouse_natural_scroll),
            field("tap_to_click", &InputPrefs::tap_to_click),
            field("pointer_speed", &InputPrefs::pointer_speed),
            field("touchpad_pointer_speed", &InputPrefs::touchpad_pointer_speed),
            field("mouse_pointer_speed", &InputPrefs::mouse_pointer_speed),
            field("key_repeat", &InputPrefs::key_repeat),
            field("key_repeat_delay_ms", &InputPrefs::key_repeat_delay_ms),
            field("key_repeat_rate_hz", &InputPrefs::key_repeat_rate_hz),
            field("keyboard_layout", &InputPrefs::keyboard_layout),
            field("tap_drag", &InputPrefs::tap_drag),
            field("disable_while_typing", &InputPrefs::disable_while_typing),
            field("middle_emulation", &InputPrefs::middle_emulation),
            field("left_handed", &InputPrefs::left_handed),
            field("accel_profile", &InputPrefs::accel_profile),
            field("touchpad_gestures", &InputPrefs::touchpad_gestures),
            field("compose_key", &InputPrefs::compose_key),
            field("keyboard_layouts", &InputPrefs::keyboard_layouts),
            field("pen_output", &InputPrefs::pen_output),
        }}.defaults_from(InputPrefs{});
    return r;
}

// The saver, balanced and performance fields sit beside the plain suspend_minutes, which shares
// the balanced default of 15. The defaults grow from 10 to 15 to 30 minutes across the three.
// auto_suspend and blank_minutes name no default. The low battery default (15) is above the
// critical one (5), so with untouched values the low level is reached first as the charge falls;
// keep that order if either number changes.
const records::Record<PowerPrefs>& describe(records::tag<PowerPrefs>) {
    static const records::Record<PowerPrefs> r{
        "PowerPrefs",
        records::lenient,
        {
            field("auto_suspend", &PowerPrefs::auto_suspend),
            field("suspend_minutes", &PowerPrefs::suspend_minutes).defaults_to(15),
            field("saver_suspend_minutes", &PowerPrefs::saver_suspend_minutes).defaults_to(10),
            field("balanced_suspend_minutes", &PowerPrefs::balanced_suspend_minutes)
                .defaults_to(15),
            field("performance_suspend_minutes", &PowerPrefs::performance_suspend_minutes)
                .defaults_to(30),
            field("blank_minutes", &PowerPrefs::blank_minutes),
            field("lock_minutes", &PowerPrefs::lock_minutes).defaults_to(5),
            field("lid_close_action", &PowerPrefs::lid_close_action)
                .defaults_to(PowerAction::Suspend),
            field("power_key_action", &PowerPrefs::power_key_action)
                .defaults_to(PowerAction::Suspend),
            field("low_battery_percent", &PowerPrefs::low_battery_percent).defaults_to(15),
            field("critical_battery_percent", &PowerPrefs::critical_battery_percent).defaults_to(5),
            field("critical_action", &PowerPrefs::critical_action)
                .defaults_to(PowerAction::Suspend),
        }};
    return r;
}

// The member is auto_ because auto is a C++ keyword, while its text name stays "auto". This is the
// case where text and identifier differ, so do not align them by changing the string. No field
// here names a default.
const records::Record<UpdatePrefs>& describe(records::tag<UpdatePrefs>) {
    static const records::Record<UpdatePrefs> r{
        "UpdatePrefs",
        records::lenient,
        {
            field("auto", &UpdatePrefs::auto_),
            field("channel", &UpdatePrefs::channel),
            field("last_checked", &UpdatePrefs::last_checked),
        }};
    return r;
}

// Both text_scale and ui_scale are listed, but only ui_scale names a default, 1.0. The two are
// independent entries, and setting one leaves the other as it was.
const records::Record<AppearancePrefs>& describe(records::tag<AppearancePrefs>) {
    static const records::Record<AppearancePrefs> r{
        "AppearancePrefs",
        records::lenient,
        {
            field("theme", &AppearancePrefs::theme),
            field("high_contrast", &AppearancePrefs::high_contrast),
            field("reduce_motion", &AppearancePrefs::reduce_motion),
            field("text_scale", &AppearancePrefs::text_scale),
            field("ui_scale", &AppearancePrefs::ui_scale).defaults_to(1.0),
        }};
    return r;
}

// Constructing a NotificationPrefs also constructs its focus and per_app members, so the nested
// defaults come along with the outer object and need no lines here.
const records::Record<NotificationPrefs>& describe(records::tag<NotificationPrefs>) {
    static const records::Record<NotificationPrefs> r = records::Record<NotificationPrefs>{
        "NotificationPrefs",
        records::lenient,
        {
            field("do_not_disturb", &NotificationPrefs::do_not_disturb),
            field("show_banners", &NotificationPrefs::show_banners),
            field("show_previews", &NotificationPrefs::show_previews),
            field("play_sounds", &NotificationPrefs::play_sounds),
            field("show_on_lock_screen", &NotificationPrefs::show_on_lock_screen),
            field("show_badges", &NotificationPrefs::show_badges),
            field("focus", &NotificationPrefs::focus),
            field("per_app", &NotificationPrefs::per_app),
        }}.defaults_from(NotificationPrefs{});
    return r;
}

// Settings that belong together, such as switch_control with its key pair and scan time, are still
// flat, separate fields. The table does not tie them, so a key pair can be set while
// switch_control is off.
const records::Record<AccessibilityPrefs>& describe(records::tag<AccessibilityPrefs>) {
    static const records::Record<AccessibilityPrefs> r = records::Record<AccessibilityPrefs>{
        "AccessibilityPrefs",
        records::lenient,
        {
            field("large_cursor", &AccessibilityPrefs::large_cursor),
            field("cursor_size", &AccessibilityPrefs::cursor_size),
            field("screen_reader", &AccessibilityPrefs::screen_reader),
            field("on_screen_keyboard", &AccessibilityPrefs::on_screen_keyboard),
            field("sticky_keys", &AccessibilityPrefs::sticky_keys),
            field("slow_keys", &AccessibilityPrefs::slow_keys),
            field("visual_alerts", &AccessibilityPrefs::visual_alerts),
            field("color_filter", &AccessibilityPrefs::color_filter),
            field("magnifier_zoom", &AccessibilityPrefs::magnifier_zoom),
            field("cursor_crosshair", &AccessibilityPrefs::cursor_crosshair),
            field("thick_text_caret", &AccessibilityPrefs::thick_text_caret),
            field("switch_control", &AccessibilityPrefs::switch_control),
            field("switch_key_pair", &AccessibilityPrefs::switch_key_pair),
            field("switch_scan_ms", &AccessibilityPrefs::switch_scan_ms),
            field("screen_reader_rate", &AccessibilityPrefs::screen_reader_rate),
            field("screen_reader_voice", &AccessibilityPrefs::screen_reader_voice),
        }}.defaults_from(AccessibilityPrefs{});
    return r;
}

// Each regional choice is its own field, so they can be mixed freely, for example 12-hour time
// with metric units. The starting combination is whatever a constructed Locale holds.
const records::Record<Locale>& describe(records::tag<Locale>) {
    static const records::Record<Locale> r = records::Record<Locale>{
        "Locale",
        records::lenient,
        {
            field("currency", &Locale::currency),
            field("date_format", &Locale::date_format),
            field("time_format", &Locale::time_format),
            field("measurement", &Locale::measurement),
            field("number_style", &Locale::number_style),
            field("first_day_of_week", &Locale::first_day_of_week),
        }}.defaults_from(Locale{});
    return r;
}

}  // namespace settings
