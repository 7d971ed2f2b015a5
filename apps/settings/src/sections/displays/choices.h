#pragma once
// The Displays section's choices as the person sees them: every non-boolean value travels as
// one of these labels (in the control document, the dropdowns, operations and outside calls),
// and the settings and the display configuration hold the numbers behind them. One home for
// the tables, used by the pane, the published actions and the operation checks, so an offered
// label is never refused and never misread.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prefbase/hardware.hpp"

namespace settings::sections::displays {

template <class V>
struct LabelledValue {
    std::string_view label;
    V value;
};

// The desktop-wide scale and each output's scale.
inline constexpr std::array<LabelledValue<double>, 5> kScaleTable = {{
    {"100%", 1.0},
    {"125%", 1.25},
    {"150%", 1.5},
    {"175%", 1.75},
    {"200%", 2.0},
}};
// Night Light warmth in kelvin.
inline constexpr std::array<LabelledValue<std::uint32_t>, 3> kWarmthTable = {{
    {"Subtle · 4500 K", 4500},
    {"Warm · 3700 K", 3700},
    {"Very warm · 2800 K", 2800},
}};
inline constexpr std::array<LabelledValue<prefbase::hardware::OutputTransform>, 4>
    kOrientationTable = {{
        {"Landscape", prefbase::hardware::OutputTransform::Normal},
        {"Portrait right", prefbase::hardware::OutputTransform::Rotate90},
        {"Upside down", prefbase::hardware::OutputTransform::Rotate180},
        {"Portrait left", prefbase::hardware::OutputTransform::Rotate270},
    }};

template <class V, std::size_t N>
constexpr std::array<std::string_view, N> labels_of(const std::array<LabelledValue<V>, N>& table) {
    std::array<std::string_view, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = table[i].label;
    return out;
}

inline constexpr auto kScales = labels_of(kScaleTable);
inline constexpr auto kNightLightWarmths = labels_of(kWarmthTable);
inline constexpr auto kOrientations = labels_of(kOrientationTable);

// The colour-profile choice that leaves an output to the system.
inline constexpr std::string_view kSystemDefaultProfile = "System default";
inline constexpr std::string_view kAutomaticPosition = "Automatic";
inline constexpr std::string_view kExtendWorkspace = "Extend workspace";
// The sides a position label names, in the order they are offered.
inline constexpr std::array<std::string_view, 4> kSides = {"Left", "Right", "Above", "Below"};

// The nearest entry's label (absolute difference; the earlier entry wins a tie), for any value.
std::string display_scale_label(double scale);
std::string night_light_label(std::uint32_t kelvin);
std::string orientation_label(prefbase::hardware::OutputTransform transform);
// Exact label matches; nothing for any other text.
std::optional<double> display_scale_from_label(std::string_view label);
std::optional<std::uint32_t> night_light_from_label(std::string_view label);
std::optional<prefbase::hardware::OutputTransform> orientation_from_label(std::string_view label);

// "Built-in display" for the internal panel, else the output's own name, else its connector;
// with " · " and the card when another output shares the name.
std::string output_display_name(const prefbase::hardware::OutputDescriptor& output);
// "Right of <name>".
std::string position_label(std::string_view side, std::string_view other_name);
// "Mirror <name>".
std::string mirror_label(std::string_view other_name);
// "<description> · <id>".
std::string colour_profile_label(std::string_view description, std::string_view id);
// "display.output.<connector>.<field>".
std::string output_control_id(std::string_view connector, std::string_view field);

// The mode of exactly this size with the largest refresh rate (the later one among equal
// rates); nothing when no mode has that size.
std::optional<prefbase::hardware::OutputMode> highest_refresh_mode(
    const std::vector<prefbase::hardware::OutputMode>& modes, std::uint32_t width,
    std::uint32_t height);

}  // namespace settings::sections::displays
