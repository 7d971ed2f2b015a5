// Keyboard input sources and the rich input configuration of the settings store.
//
// An input source id is "layout" or "layout:variant"; each part is 1 to 64 of
// [A-Za-z0-9_-]. White space around the id and around each part is dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace prefbase::hardware {

struct KeyboardInputSource {
    std::string layout;
    std::optional<std::string> variant;

    // The canonical id: "us" or "us:colemak".
    std::string id() const;
    // Refuses with a readable reason ("empty layout name", "invalid character ...").
    static std::expected<KeyboardInputSource, std::string> parse(std::string_view text);
    bool operator==(const KeyboardInputSource&) const = default;
};

// The most input sources a session keeps active.
inline constexpr std::size_t max_input_sources = 4;

struct RichInputConfig {
    double pointer_speed = 0.5;
    std::optional<double> touchpad_pointer_speed;
    std::optional<double> mouse_pointer_speed;
    bool natural_scroll = false;
    std::optional<bool> touchpad_natural_scroll;
    std::optional<bool> mouse_natural_scroll;
    bool tap_to_click = true;
    bool tap_drag = true;
    bool disable_while_typing = true;
    bool middle_emulation = true;
    bool left_handed = false;
    bool touchpad_gestures = true;
    double key_repeat = 0.5;
    std::optional<std::uint32_t> key_repeat_delay_ms;
    std::optional<std::uint32_t> key_repeat_rate_hz;
    bool adaptive = true;
    std::string keyboard_layout = "us";
    std::vector<std::string> keyboard_layouts{"us"};
    std::optional<std::string> compose_key;
    std::optional<std::string> pen_output;

    // Makes the layouts consistent: every id canonical, invalid ids and repeats
    // dropped, at most four; a valid primary missing from the list is put first; an
    // empty list becomes [primary] (or ["us"]); an invalid primary becomes the first
    // entry. Cannot fail.
    void normalise_sources();
};

}  // namespace prefbase::hardware

namespace prefbase {
using hardware::KeyboardInputSource;
}
