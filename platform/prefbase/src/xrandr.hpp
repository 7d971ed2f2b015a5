#pragma once
// One connection to an X server's RandR extension (private): reads the connected outputs and
// the layout they run, applies a layout as one change, and sets the CRTC gamma ramps. Xlib and
// libXrandr are loaded on first use. A connection belongs to one thread.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prefbase/display_config.hpp"
#include "prefbase/hardware.hpp"

namespace prefbase::hardware::xrandr {

// What one read of the server gives.
struct Reading {
    std::vector<OutputDescriptor> outputs;  // connected outputs, in the server's order
    DisplayConfig running;                  // one entry per connected output
};

// One CRTC's gamma ramps (red, green, blue, each `size` entries).
struct Ramps {
    std::vector<std::uint16_t> red, green, blue;
    bool operator==(const Ramps&) const = default;
};

// Nothing when `display` is an X server with RandR 1.2 or later; else what is missing.
std::optional<std::string> probe(const std::string& display);

// Nothing when the session is not a Wayland one; else why its displays are not ours to change.
std::optional<std::string> wayland_session();

class Connection {
  public:
    static std::expected<std::unique_ptr<Connection>, std::string> open(const std::string& display);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The socket to wait on for the server's change notices.
    int fd() const;
    // Takes every queued event; true when one said the outputs or the layout changed.
    bool take_events();
    // False once the server went away.
    bool alive() const;

    std::expected<Reading, std::string> read();
    // Applies `config` to the connected outputs in one grab of the server: CRTCs, screen size,
    // primary. Outputs without an entry keep what they run.
    std::expected<void, std::string> apply(const DisplayConfig& config);

    // The ramps of every CRTC that drives an output, by CRTC id.
    std::expected<std::map<std::uint64_t, Ramps>, std::string> gamma();
    std::expected<void, std::string> set_gamma(const std::map<std::uint64_t, Ramps>& ramps);

    struct State;

  private:
    explicit Connection(std::unique_ptr<State> state);
    std::unique_ptr<State> s_;
};

// The ramps of `base` tinted to `kelvin` (1000-6500; 6500 leaves them as they are).
Ramps warm(const Ramps& base, std::uint32_t kelvin);
// The RGB factors of a white light of `kelvin`, each 0-1 with the largest 1.
std::array<double, 3> white_point(std::uint32_t kelvin);

// The monitor name of an EDID block ("DELL U2720Q"), or nothing.
std::optional<std::string> edid_name(const std::vector<unsigned char>& edid);

// Whether a connector name is that of a panel built into the machine (eDP, LVDS, DSI).
bool built_in_connector(std::string_view connector);

}  // namespace prefbase::hardware::xrandr
