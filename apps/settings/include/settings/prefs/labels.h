// Display texts of stored preference values, shared by panes, published actions and the
// settings keys of the control document. Each table of labels lives here once; a label read
// back is compared exactly (case-sensitive, byte for byte) unless a function says otherwise.
// The appearance tables (themes, text sizes, UI scales) live with their section.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/prefs/locale.h"
#include "settings/prefs/prefs.h"

namespace settings {

// One entry of a fixed table of labelled values.
template <class V>
struct Labelled {
    V value;
    std::string_view label;
};

// The value of the first entry with exactly this label.
template <class V, std::size_t N>
std::optional<V> value_of_label(const std::array<Labelled<V>, N>& table, std::string_view label) {
    for (const auto& e : table) {
        if (e.label == label) return e.value;
    }
    return std::nullopt;
}

// The label of the first entry with this value, or `fallback`.
template <class V, std::size_t N>
std::string label_of_value(const std::array<Labelled<V>, N>& table, const V& value,
                           std::string_view fallback) {
    for (const auto& e : table) {
        if (e.value == value) return std::string(e.label);
    }
    return std::string(fallback);
}

// The labels in table order (what a dropdown or a choice action offers).
template <class V, std::size_t N>
std::vector<std::string> labels_of(const std::array<Labelled<V>, N>& table) {
    std::vector<std::string> out;
    out.reserve(N);
    for (const auto& e : table) out.emplace_back(e.label);
    return out;
}

// The label of the entry nearest to `value` by `distance`; the earlier entry wins a tie.
template <class V, std::size_t N, class T, class Distance>
std::string nearest_label(const std::array<Labelled<V>, N>& table, const T& value,
                          Distance distance) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < N; ++i) {
        if (distance(table[i].value, value) < distance(table[best].value, value)) best = i;
    }
    return std::string(table[best].label);
}

// ---- Notifications ----

inline constexpr std::array<Labelled<std::int64_t>, 4> kMuteDurations{
    {{0, "Not muted"}, {3600, "For 1 hour"}, {28800, "For 8 hours"}, {86400, "For 24 hours"}}};
// The focus-schedule times (minute of the day).
inline constexpr std::array<Labelled<std::uint16_t>, 9> kFocusTimes{{{1080, "18:00"},
                                                                     {1200, "20:00"},
                                                                     {1320, "22:00"},
                                                                     {1380, "23:00"},
                                                                     {0, "00:00"},
                                                                     {360, "06:00"},
                                                                     {420, "07:00"},
                                                                     {480, "08:00"},
                                                                     {540, "09:00"}}};
// The focus-schedule days (weekday mask, bit 0 Monday).
inline constexpr std::array<Labelled<std::uint8_t>, 3> kFocusDays{
    {{0, "Every day"}, {31, "Weekdays"}, {96, "Weekends"}}};

// "Not muted", "For 1 hour", "For 8 hours" or "For 24 hours" for a mute deadline and
// the current time (Unix seconds).
std::string mute_duration_label(bool muted, std::int64_t deadline, std::int64_t now);
// A stored value shows its own label or, between the labels, its exact value ("10:05",
// "Mon, Wed", "30 px"): choosing a label then always names another value than a stored one
// between the labels, so it is taken.
//
// The preset's time, else the time itself (the minute limited to 23:59) as "HH:MM".
std::string focus_time_label(std::uint32_t minute);
// The days label of exactly this mask, else its days ("Mon, Wed"); "Every day" for none.
std::string focus_days_label(std::uint8_t mask);

// ---- Accessibility ----

inline constexpr std::array<Labelled<ColorFilter>, 4> kColorFilterLabels{
    {{ColorFilter::None, "Off"},
     {ColorFilter::Grayscale, "Grayscale"},
     {ColorFilter::Inverted, "Inverted"},
     {ColorFilter::GrayscaleInverted, "Grayscale + inverted"}}};
inline constexpr std::array<Labelled<SwitchKeyPair>, 3> kSwitchKeyLabels{
    {{SwitchKeyPair::F6F7, "F6 / F7"},
     {SwitchKeyPair::F9F10, "F9 / F10"},
     {SwitchKeyPair::Digits12, "1 / 2"}}};
inline constexpr std::array<Labelled<ScreenReaderVoice>, 6> kScreenReaderVoiceLabels{
    {{ScreenReaderVoice::System, "System voice"},
     {ScreenReaderVoice::EnglishUs, "English (US)"},
     {ScreenReaderVoice::EnglishGb, "English (UK)"},
     {ScreenReaderVoice::German, "German"},
     {ScreenReaderVoice::French, "French"},
     {ScreenReaderVoice::Spanish, "Spanish"}}};
inline constexpr std::array<Labelled<std::uint32_t>, 4> kCursorSizes{
    {{24, "Default"}, {36, "Large"}, {48, "Larger"}, {64, "Largest"}}};
// Every other text reads as its first entry's meaning (no magnification, manual scanning,
// the normal rate): see the *_from_label functions.
inline constexpr std::array<Labelled<std::uint8_t>, 2> kMagnifierZooms{{{2, "2×"}, {3, "3×"}}};
inline constexpr std::array<Labelled<std::uint16_t>, 3> kSwitchScans{
    {{1000, "1 second"}, {2000, "2 seconds"}, {3000, "3 seconds"}}};
inline constexpr std::array<Labelled<std::uint16_t>, 3> kReaderRates{
    {{65, "Slow"}, {140, "Fast"}, {185, "Very fast"}}};
inline constexpr std::uint16_t kDefaultReaderRate = 100;

// "Default" (24), "Large" (36), "Larger" (48), "Largest" (64), else the size as "30 px".
std::string cursor_size_label(std::uint32_t size);
std::string color_filter_label(ColorFilter filter);
std::string screen_reader_voice_label(ScreenReaderVoice voice);
std::string switch_keys_label(SwitchKeyPair pair);
// "Off" for 1, "2×", "3×", else the zoom as "4×"; and back: any other text is 1 (no
// magnification).
std::string magnifier_label(std::uint8_t zoom);
std::uint8_t magnifier_from_label(std::string_view label);
// "Manual" for 0, "1 second", "2 seconds", "3 seconds", else the interval as "1.5 seconds";
// any other text is 0 (manual).
std::string switch_scan_label(std::uint16_t ms);
std::uint16_t switch_scan_from_label(std::string_view label);
// "Slow" 65, "Default" 100, "Fast" 140, "Very fast" 185, else the rate as "120 words per
// minute"; back: any other text 100.
std::string speech_rate_label(std::uint16_t rate);
std::uint16_t speech_rate_from_label(std::string_view label);
// The choices offered for the three: "Off", "2×", "3×"; "Manual" and the scan intervals; "Slow",
// "Default", "Fast", "Very fast".
std::vector<std::string> magnifier_labels();
std::vector<std::string> switch_scan_labels();
std::vector<std::string> speech_rate_labels();
// The name of the first speech engine on PATH: "Speech Dispatcher" ("speech-dispatcher"), else
// "eSpeak NG" ("espeak-ng"); nothing without one.
std::optional<std::string> speech_engine();
bool screen_reader_available();

// ---- Region & Formats ----

inline constexpr std::array<Labelled<DateFormat>, 4> kDateFormatLabels{
    {{DateFormat::ISO, "ISO (2023-03-15)"},
     {DateFormat::US, "US (03/15/2023)"},
     {DateFormat::EU, "European (15/03/2023)"},
     {DateFormat::Long, "Long (15 Mar 2023)"}}};
inline constexpr std::array<Labelled<TimeFormat>, 2> kTimeFormatLabels{
    {{TimeFormat::H24, "24-hour (14:05)"}, {TimeFormat::H12, "12-hour (2:05 PM)"}}};
inline constexpr std::array<Labelled<MeasurementSystem>, 2> kMeasurementLabels{
    {{MeasurementSystem::Metric, "Metric (°C, km, kg)"},
     {MeasurementSystem::Imperial, "Imperial (°F, mi, lb)"}}};
inline constexpr std::array<Labelled<NumberStyle>, 2> kNumberStyleLabels{
    {{NumberStyle::DecimalPoint, "1,234,567.89"}, {NumberStyle::DecimalComma, "1.234.567,89"}}};
inline constexpr std::array<Labelled<FirstDayOfWeek>, 3> kFirstDayLabels{
    {{FirstDayOfWeek::Monday, "Monday"},
     {FirstDayOfWeek::Sunday, "Sunday"},
     {FirstDayOfWeek::Saturday, "Saturday"}}};

// The three-letter code (its stored name); back from text upper-cased (ASCII letters only), so
// "eur" is EUR. The codes in order.
std::string currency_code(CurrencyCode currency);
std::vector<std::string> currency_codes();
std::optional<CurrencyCode> parse_currency_code(std::string_view text);

}  // namespace settings
