#pragma once
// The text-size and UI-scale tables, shared by Appearance and Accessibility (both set the text
// size): the fixed choices, their labels, and how a chosen label moves a factor.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/prefs/labels.h"
#include "settings/sections/section_settings.h"

namespace settings::sections {

// The two fixed choice tables (factor, label), in the order the choices are listed.
inline constexpr std::array<Labelled<double>, 4> kTextSizes{
    {{0.85, "Small"}, {1.0, "Default"}, {1.15, "Large"}, {1.3, "Larger"}}};
inline constexpr std::array<Labelled<double>, 5> kUiScales{
    {{0.9, "90%"}, {1.0, "100%"}, {1.1, "110%"}, {1.25, "125%"}, {1.5, "150%"}}};

std::vector<std::string> text_size_labels();
std::vector<std::string> ui_scale_labels();
// The label of the entry, else the factor itself as a percentage ("120%").
std::string text_size_label(double factor);
std::string ui_scale_label(double factor);
// The factor of the entry with exactly this label (case-sensitive).
std::optional<double> text_size_from_label(std::string_view label);
std::optional<double> ui_scale_from_label(std::string_view label);

// Takes a factor found for a label (nothing: the label is not in the table) into a field; the
// field moves only when the factor differs by more than the rounding of a double.
Taken take_factor(double& field, std::optional<double> factor);

}  // namespace settings::sections
