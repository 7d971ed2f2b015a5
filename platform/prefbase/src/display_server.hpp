#pragma once
// The X11 display server behind the display records (private). One worker thread per X display
// owns the connection: it keeps the latest reading for readers that must not wait, carries out
// layout changes and their safety test, and tints the ramps for Night Light. The safety test's
// record (the layout to come back to and the deadline) is on disk before the screen changes, so
// a run killed during the test puts the old layout back when the program starts again.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "prefbase/display_config.hpp"
#include "prefbase/hardware.hpp"
#include "xrandr.hpp"

namespace prefbase::hardware::detail {

class DisplayServer {
  public:
    // The server of `display` (":0"), started on first use; it lives as long as the program.
    static DisplayServer& of(const std::string& display);

    // The latest reading, or none before the first (or while the server is unreachable).
    virtual std::optional<xrandr::Reading> reading() const = 0;
    // Moves with every new reading that differs from the one before.
    virtual std::uint64_t generation() const = 0;
    // Waits up to `limit` for the first reading; true once there is one.
    virtual bool await_reading(std::chrono::milliseconds limit) const = 0;

    virtual std::optional<DisplayTransaction> transaction() const = 0;
    virtual std::expected<DisplayTransaction, std::string> request(const DisplayConfig& config) = 0;
    virtual std::expected<void, std::string> confirm(const DisplayTransaction& record) = 0;
    virtual std::expected<void, std::string> revert(const DisplayTransaction& record) = 0;

    // Reads the safety test's record again and settles a test a run that ended left behind.
    virtual void resume_left_test() = 0;

    // Tints every lit CRTC to `kelvin`; none puts back the ramps from before the first tint.
    virtual std::expected<void, std::string> night_light(std::optional<std::uint32_t> kelvin) = 0;

    virtual ~DisplayServer() = default;
};

// Where the safety test's record is kept ($XDG_STATE_HOME/vyrn/display-layout-test.json), and
// the ramps from before Night Light (display-ramps.json); none without a state directory.
std::optional<std::filesystem::path> layout_test_path();
std::optional<std::filesystem::path> ramps_path();

// The display named by DISPLAY when the displays come from an X11 server (the choice last made
// for them was the real one), else none. Asks nothing.
std::optional<std::string> x_display();

}  // namespace prefbase::hardware::detail
