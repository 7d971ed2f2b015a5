#pragma once
// The fixed choices the Mouse & Keyboard section offers, with what each one stores: the
// published actions offer the labels and the operations store the values, from one table.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings::sections::mouse_keyboard {

struct StoredChoice {
    std::string_view label;
    // What the input preferences keep; nothing for a choice that clears the setting.
    std::optional<std::string_view> stored;
};

inline constexpr std::array<StoredChoice, 2> kAccelerationProfiles{{
    {"Adaptive", "adaptive"},
    {"Flat", "flat"},
}};

inline constexpr std::array<StoredChoice, 6> kComposeKeys{{
    {"Disabled", std::nullopt},
    {"Right Alt", "ralt"},
    {"Menu", "menu"},
    {"Caps Lock", "caps"},
    {"Right Super", "rwin"},
    {"Left Super", "lwin"},
}};

// The labels of a table, in order.
template <std::size_t N>
std::vector<std::string> labels_of(const std::array<StoredChoice, N>& table) {
    std::vector<std::string> out;
    out.reserve(N);
    for (const auto& choice : table) out.emplace_back(choice.label);
    return out;
}

// The entry whose label is exactly `label`.
template <std::size_t N>
const StoredChoice* find_choice(const std::array<StoredChoice, N>& table, std::string_view label) {
    for (const auto& choice : table)
        if (choice.label == label) return &choice;
    return nullptr;
}

}  // namespace settings::sections::mouse_keyboard
