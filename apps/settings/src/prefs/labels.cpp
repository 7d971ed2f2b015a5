/*
 * Turns stored preference values into the text shown for them, and some of that text back into
 * values. Most labels come from shared tables, with a formatted or fixed text for values the
 * tables lack. The reverse lookups know only table labels and otherwise return a default, so a
 * formatted label does not survive the round trip. The code also looks for an installed speech
 * engine and converts currency codes.
 */
#include "settings/prefs/labels.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "settings/prefs/prefs_records.h"
#include "settings/prefs/utility.h"
#include "timedexec/timedexec.hpp"

namespace settings {

// The label follows the time left, not the duration first chosen: a 24-hour mute reads "For 8
// hours" once 28800 seconds remain and "For 1 hour" from 3600. A mute whose deadline has passed
// reads as not muted even while the flag is set.
std::string mute_duration_label(bool muted, std::int64_t deadline, std::int64_t now) {
    if (!muted || now >= deadline) return "Not muted";
    // Computed in unsigned so that extreme deadlines cannot overflow.
    auto remaining = static_cast<std::uint64_t>(deadline) - static_cast<std::uint64_t>(now);
    if (remaining <= 3600) return "For 1 hour";
    if (remaining < 28801) return "For 8 hours";
    return "For 24 hours";
}

std::string focus_time_label(std::uint32_t minute) {
    // Values past the end of the day are held at 1439, so 1500 is treated as 23:59.
    const std::uint32_t m = std::min<std::uint32_t>(minute, 23 * 60 + 59);
    for (const auto& e : kFocusTimes) {
        if (e.value == m) return std::string(e.label);
    }
    return fmt::format("{:02}:{:02}", m / 60, m % 60);
}

// Bit 0 is Monday and bit 6 Sunday. A mask without a table label is spelled out, so 5 would give
// "Mon, Wed". Bit 7 is ignored, and a mask with no day bits falls back to "Every day".
std::string focus_days_label(std::uint8_t mask) {
    for (const auto& e : kFocusDays) {
        if (e.value == mask) return std::string(e.label);
    }
    static constexpr std::array<std::string_view, 7> kDays{"Mon", "Tue", "Wed", "Thu",
                                                           "Fri", "Sat", "Sun"};
    std::string out;
    for (std::size_t d = 0; d < kDays.size(); ++d) {
        if (!(mask & (1u << d))) continue;
        if (!out.empty()) out += ", ";
        out += kDays[d];
    }
    return out.empty() ? std::string("Every day") : out;
}

std::string cursor_size_label(std::uint32_t size) {
    return label_of_value(kCursorSizes, size, fmt::format("{} px", size));
}

std::string color_filter_label(ColorFilter filter) {
    return label_of_value(kColorFilterLabels, filter, "Off");
}

std::string screen_reader_voice_label(ScreenReaderVoice voice) {
    return label_of_value(kScreenReaderVoiceLabels, voice, "System voice");
}

std::string switch_keys_label(SwitchKeyPair pair) {
    return label_of_value(kSwitchKeyLabels, pair, "F6 / F7");
}

std::string magnifier_label(std::uint8_t zoom) {
    if (zoom == 1) return "Off";
    return label_of_value(kMagnifierZooms, zoom, fmt::format("{}×", zoom));
}

std::uint8_t magnifier_from_label(std::string_view label) {
    // A label missing from the table gives 1, the value magnifier_label shows as "Off".
    return value_of_label(kMagnifierZooms, label).value_or(1);
}

std::string switch_scan_label(std::uint16_t ms) {
    if (ms == 0) return "Manual";
    // Dividing by 1000.0 keeps the fraction: 1500 ms outside the table reads "1.5 seconds".
    return label_of_value(kSwitchScans, ms, fmt::format("{:g} seconds", ms / 1000.0));
}

std::uint16_t switch_scan_from_label(std::string_view label) {
    return value_of_label(kSwitchScans, label).value_or(0);
}

std::string speech_rate_label(std::uint16_t rate) {
    if (rate == kDefaultReaderRate) return "Default";
    return label_of_value(kReaderRates, rate, fmt::format("{} words per minute", rate));
}

std::uint16_t speech_rate_from_label(std::string_view label) {
    return value_of_label(kReaderRates, label).value_or(kDefaultReaderRate);
}

std::vector<std::string> magnifier_labels() {
    std::vector<std::string> out{"Off"};
    for (auto& l : labels_of(kMagnifierZooms)) out.push_back(std::move(l));
    return out;
}

std::vector<std::string> switch_scan_labels() {
    std::vector<std::string> out{"Manual"};
    for (auto& l : labels_of(kSwitchScans)) out.push_back(std::move(l));
    return out;
}

// These texts must match the labels in kReaderRates, since speech_rate_from_label turns an
// unmatched one into the default rate.
std::vector<std::string> speech_rate_labels() { return {"Slow", "Default", "Fast", "Very fast"}; }

// When both programs are installed, Speech Dispatcher is the one reported.
std::optional<std::string> speech_engine() {
    const timedexec::PathPin one_look;
    if (timedexec::find_program("speech-dispatcher")) return "Speech Dispatcher";
    if (timedexec::find_program("espeak-ng")) return "eSpeak NG";
    return std::nullopt;
}

bool screen_reader_available() { return speech_engine().has_value(); }

std::string currency_code(CurrencyCode currency) {
    return describe(records::tag<CurrencyCode>{}).name_of(currency);
}

std::vector<std::string> currency_codes() {
    std::vector<std::string> out;
    for (const auto& [code, name] : describe(records::tag<CurrencyCode>{}).variants())
        out.push_back(name);
    return out;
}

std::optional<CurrencyCode> parse_currency_code(std::string_view text) {
    std::string upper(text);
    for (char& c : upper) {
        // Only ASCII letters are raised, whatever the process locale, so "eur" is looked up as
        // "EUR".
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return describe(records::tag<CurrencyCode>{}).from_name(upper);
}

}  // namespace settings
