#include "settings/prefs/labels.h"

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string_view>

#include "settings/prefs/utility.h"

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

namespace {

bool on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    while (true) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            auto candidate = std::filesystem::path(dir) / program;
            std::error_code ec;
            if (std::filesystem::is_regular_file(candidate, ec) &&
                ::access(candidate.c_str(), X_OK) == 0)
                return true;
        }
        if (colon == std::string_view::npos) return false;
        rest = rest.substr(colon + 1);
    }
}

}  // namespace

bool screen_reader_available() { return on_path("speech-dispatcher") || on_path("espeak-ng"); }

}  // namespace settings
