#pragma once
// Relay metrics and room identifiers.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace vyrn_relay_protocol {

struct RelayMetrics {
    std::string json;         // the metrics object, compact
    std::size_t members = 0;  // number of members of the object
};

struct MetricsError {
    std::string message;
    const std::string& display() const { return message; }
};

// Reads <state_dir>/metrics.json, which the relay rewrites while it runs: it
// must be a JSON object of at most 1 MiB.
std::expected<RelayMetrics, MetricsError> load_metrics(const std::filesystem::path& state_dir);

struct RoomIdError {
    std::string message;
    const std::string& display() const { return message; }
};

// The workspace id of a room text: the decimal number after the last ":" (the
// whole text when there is none), 1-20 ASCII digits that fit 64 bits.
std::expected<std::uint64_t, RoomIdError> room_workspace_id(std::string_view room);

namespace home_peer {

// A name for a home server: after trimming white space, 1-64 characters of
// valid UTF-8 with no control characters.
bool valid_home_peer_label(std::string_view text);

}  // namespace home_peer

}  // namespace vyrn_relay_protocol
