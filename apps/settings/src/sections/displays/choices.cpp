// The Displays section's label tables: nearest-entry labels from values, exact look-ups back.

#include "sections/displays/choices.h"

#include <cmath>

#include "settings/panes/control_keys.h"

namespace settings::sections::displays {

namespace {

// Needs at least one entry, because the first is the starting point. The strict comparison keeps
// the earlier entry on a tie: a scale of 1.125 is 0.125 from both 1.0 and 1.25 and gives "100%".
template <class V, std::size_t N, class Distance>
std::string_view nearest(const std::array<LabelledValue<V>, N>& table, Distance distance) {
    std::size_t best = 0;
    for (std::size_t i = 1; i < N; ++i)
        if (distance(table[i].value) < distance(table[best].value)) best = i;
    return table[best].label;
}

// Compares the whole text, including case and the "·" sign, so "125" does not find "125%".
template <class V, std::size_t N>
std::optional<V> value_of(const std::array<LabelledValue<V>, N>& table, std::string_view label) {
    for (const auto& e : table)
        if (e.label == label) return e.value;
    return std::nullopt;
}

}  // namespace

std::string display_scale_label(double scale) {
    // NaN is nearest to nothing: the first entry.
    return std::string(nearest(
        kScaleTable, [&](double v) { return std::isnan(scale) ? 0.0 : std::fabs(v - scale); }));
}

std::string night_light_label(std::uint32_t kelvin) {
    return std::string(nearest(kWarmthTable, [&](std::uint32_t v) {
        // Both numbers are unsigned, so the smaller is taken from the larger; 2800 - 3700 would
        // otherwise wrap to a huge distance.
        return v > kelvin ? std::uint64_t(v - kelvin) : std::uint64_t(kelvin - v);
    }));
}

std::string orientation_label(prefbase::hardware::OutputTransform transform) {
    for (const auto& e : kOrientationTable)
        if (e.value == transform) return std::string(e.label);
    // A transform that is not in the table falls back to the first entry, "Landscape".
    return std::string(kOrientationTable[0].label);
}

std::optional<double> display_scale_from_label(std::string_view label) {
    return value_of(kScaleTable, label);
}

std::optional<std::uint32_t> night_light_from_label(std::string_view label) {
    return value_of(kWarmthTable, label);
}

std::optional<prefbase::hardware::OutputTransform> orientation_from_label(std::string_view label) {
    return value_of(kOrientationTable, label);
}

std::string output_display_name(const prefbase::hardware::OutputDescriptor& output) {
    std::string base = output.built_in       ? std::string("Built-in display")
                       : output.name.empty() ? output.connector
                                             : output.name;
    if (auto q = output.card_qualifier()) return base + " · " + *q;
    return base;
}

// The pane offers this text and the inbox compares against it, so a change of wording here reaches
// both together.
std::string position_label(std::string_view side, std::string_view other_name) {
    return std::string(side) + " of " + std::string(other_name);
}

std::string mirror_label(std::string_view other_name) {
    return "Mirror " + std::string(other_name);
}

std::string colour_profile_label(std::string_view description, std::string_view id) {
    return std::string(description) + " · " + std::string(id);
}

std::string output_control_id(std::string_view connector, std::string_view field) {
    return panes::named_key("display.output.", connector, field);
}

std::optional<prefbase::hardware::OutputMode> highest_refresh_mode(
    const std::vector<prefbase::hardware::OutputMode>& modes, std::uint32_t width,
    std::uint32_t height) {
    std::optional<prefbase::hardware::OutputMode> best;
    // The size must match exactly. `!best` is tested first, so the empty optional is not read.
    // Rates of 59940 and then 60000 at the requested size leave the 60000 mode.
    for (const auto& m : modes)
        if (m.width == width && m.height == height && (!best || m.refresh_mhz >= best->refresh_mhz))
            best = m;
    return best;
}

}  // namespace settings::sections::displays
