// The text-size and UI-scale tables shared by Appearance and Accessibility.
#include "settings/sections/scales.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <span>

namespace settings::sections {

namespace {

double factor_distance(double entry, double value) { return std::fabs(entry - value); }

// A factor between the labels shows as itself ("120%"), so choosing the label nearest to it
// still changes it.
std::string factor_label(std::span<const Labelled<double>> table, double factor) {
    for (const auto& e : table) {
        if (factor_distance(e.value, factor) < 1e-6) return std::string(e.label);
    }
    return fmt::format("{:g}%", std::round(factor * 1000.0) / 10.0);
}

}  // namespace

Taken take_factor(double& field, std::optional<double> factor) {
    if (!factor) return Taken::Ignored;
    if (std::fabs(*factor - field) > std::numeric_limits<double>::epsilon()) field = *factor;
    return Taken::Adopted;
}

std::vector<std::string> text_size_labels() { return labels_of(kTextSizes); }
std::vector<std::string> ui_scale_labels() { return labels_of(kUiScales); }
std::string text_size_label(double factor) { return factor_label(kTextSizes, factor); }
std::string ui_scale_label(double factor) { return factor_label(kUiScales, factor); }
std::optional<double> text_size_from_label(std::string_view label) {
    return value_of_label(kTextSizes, label);
}
std::optional<double> ui_scale_from_label(std::string_view label) {
    return value_of_label(kUiScales, label);
}

}  // namespace settings::sections
