#pragma once
// Display hardware as the compositor reports it: connected outputs, their modes and
// capabilities. The compositor publishes a snapshot file that changes only when outputs or
// their capabilities change, so watchers can poll its modification time cheaply.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace prefbase::hardware {

struct OutputMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t refresh_mhz = 0;

    // "1920 × 1080 @ 60.00 Hz" ("1280 × 800" without a rate); also the wire form of a chosen
    // mode.
    std::string label() const;
    bool operator==(const OutputMode&) const = default;
};

enum class OutputTransform { Normal, Rotate90, Rotate180, Rotate270 };

// "normal", "rotate90", "rotate180", "rotate270".
std::string_view transform_name(OutputTransform transform);
std::optional<OutputTransform> transform_from_name(std::string_view name);

struct OutputDescriptor {
    std::string name;       // may be empty
    std::string connector;  // "eDP-1"
    bool built_in = false;
    std::vector<OutputMode> modes;
    std::optional<OutputMode> current_mode;
    std::vector<std::string> color_profile_ids;
    std::map<std::string, std::string> color_profiles;  // profile id -> description
    std::optional<std::string> hdr_note;
    std::optional<std::string> vrr_note;
    bool supports_hdr = false;
    bool supports_vrr = false;
    bool display_reports_hdr = false;
    bool display_reports_vrr = false;
    // The GPU card driving the output ("card0").
    std::string card;
    // Set when another connected output carries the same name.
    bool name_shared = false;
    // The rotations the output can run; empty when it can run all four.
    std::vector<OutputTransform> transforms;
    // Why the output cannot be scaled on its own, when it cannot.
    std::optional<std::string> scale_note;

    // The card name when two outputs share a name (so they can be told apart), else none.
    std::optional<std::string> card_qualifier() const;
    bool has_mode(const OutputMode& mode) const;
    bool can_run(OutputTransform transform) const;
};

struct DisplayHardwareSnapshot {
    std::vector<OutputDescriptor> outputs;
    // Every profile id of every output -> its description.
    std::map<std::string, std::string> color_profiles;

    // None when the compositor publishes no output data.
    static std::optional<DisplayHardwareSnapshot> load();

    const OutputDescriptor* find_output(std::string_view connector) const;
};

// Path of the published snapshot file; also brings the file up to date with the outputs,
// rewriting it only when they changed. None when there is no place for it.
std::optional<std::filesystem::path> display_snapshot_path();

// Nothing when the displays can be read: the simulated device was chosen for them, or the X11
// display server answers with RandR; else what is missing ("this is a Wayland session: ...",
// "no display server was found"). Asks the server: never call it on the window's thread.
std::optional<std::string> displays_unavailable();

// Whether the displays come from an X11 display server read in this process (the choice last
// made for them was the real one); its news is told (backends::tell "displays"). Asks nothing.
bool displays_from_x_server();

// Waits up to `limit` for the display server's first reading of its outputs; returns at once
// when the displays do not come from one. Off the window's thread.
void await_display_reading(std::chrono::milliseconds limit);

// Moves whenever the outputs or the layout they run change (a hotplug, another program, an
// applied layout); none when nothing describes outputs. Asks nothing that waits.
std::optional<std::int64_t> display_snapshot_stamp();

// Night Light on the display server: the picture tinted to `kelvin`, or with none the colour
// ramps from before the first tint put back. Nothing to do on the simulated device. Off the
// window's thread.
std::expected<void, std::string> set_night_light(std::optional<std::uint32_t> kelvin);

// At start: a layout safety test that a previous run left running on an X11 server is settled
// on a thread of its own (the old layout put back when its time ran out, else at its deadline).
// Without such a test nothing starts here: the server's worker starts with the first reading.
// Does nothing on the simulated device, on a Wayland session or without a display.
void start_display_server();

// Milliseconds since the Unix epoch (transaction deadlines are in this unit).
std::uint64_t unix_ms();

}  // namespace prefbase::hardware
