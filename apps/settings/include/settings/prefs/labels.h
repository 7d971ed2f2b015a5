// Display texts of stored preference values, shared by panes and published actions.
#pragma once

#include <cstdint>
#include <string>

#include "settings/prefs/prefs.h"

namespace settings {

// "Not muted", "For 1 hour", "For 8 hours" or "For 24 hours" for a mute deadline and
// the current time (Unix seconds).
std::string mute_duration_label(bool muted, std::int64_t deadline, std::int64_t now);
// Nearest of "Small" (0.85), "Default" (1.0), "Large" (1.15), "Larger" (1.3).
std::string text_size_label(double scale);
// Nearest of "Default" (24), "Large" (36), "Larger" (48), "Largest" (64).
std::string cursor_size_label(std::uint32_t size);
std::string color_filter_label(ColorFilter filter);
std::string screen_reader_voice_label(ScreenReaderVoice voice);
// A speech engine ("speech-dispatcher", else "espeak-ng") is on PATH.
bool screen_reader_available();

}  // namespace settings
