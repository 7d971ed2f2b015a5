#include "settings/prefs/labels.h"

#include <array>
#include <cmath>
#include <string_view>

#include "settings/prefs/utility.h"
#include "timedexec/timedexec.hpp"

namespace settings {

std::string mute_duration_label(bool muted, std::int64_t deadline, std::int64_t now) {
    if (!muted || now >= deadline) return "Not muted";
    // Computed in unsigned so that extreme deadlines cannot overflow.
    auto remaining = static_cast<std::uint64_t>(deadline) - static_cast<std::uint64_t>(now);
    if (remaining <= 3600) return "For 1 hour";
    if (remaining < 28801) return "For 8 hours";
    return "For 24 hours";
}

std::string text_size_label(double scale) {
    static constexpr std::array<std::pair<std::string_view, double>, 4> sizes{
        {{"Small", 0.85}, {"Default", 1.0}, {"Large", 1.15}, {"Larger", 1.3}}};
    std::size_t best = 0;
    for (std::size_t i = 1; i < sizes.size(); ++i)
        if (std::abs(sizes[i].second - scale) < std::abs(sizes[best].second - scale)) best = i;
    return std::string(sizes[best].first);
}

std::string cursor_size_label(std::uint32_t size) {
    static const std::array<LabelledValue, 4> sizes{
        {{"Default", 24}, {"Large", 36}, {"Larger", 48}, {"Largest", 64}}};
    return closest_labelled_value(sizes, size)->first.label;
}

std::string color_filter_label(ColorFilter filter) {
    switch (filter) {
        case ColorFilter::None:
            return "Off";
        case ColorFilter::Grayscale:
            return "Grayscale";
        case ColorFilter::Inverted:
            return "Inverted";
        case ColorFilter::GrayscaleInverted:
            return "Grayscale + inverted";
    }
    return "Off";
}

std::string screen_reader_voice_label(ScreenReaderVoice voice) {
    switch (voice) {
        case ScreenReaderVoice::System:
            return "System voice";
        case ScreenReaderVoice::EnglishUs:
            return "English (US)";
        case ScreenReaderVoice::EnglishGb:
            return "English (UK)";
        case ScreenReaderVoice::German:
            return "German";
        case ScreenReaderVoice::French:
            return "French";
        case ScreenReaderVoice::Spanish:
            return "Spanish";
    }
    return "System voice";
}

bool screen_reader_available() {
    return timedexec::find_program("speech-dispatcher").has_value() ||
           timedexec::find_program("espeak-ng").has_value();
}

}  // namespace settings
