#pragma once
// The output layout the compositor runs, and transactions that change it with a safety
// test: an applied layout is restored automatically unless the user keeps it in time.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "prefbase/hardware.hpp"

namespace prefbase::hardware {

struct OutputConfig {
    bool enabled = true;
    bool primary = false;
    double scale = 1.0;
    std::pair<std::int32_t, std::int32_t> position{0, 0};
    std::optional<std::string> mirror;  // connector whose picture this output shows
    std::optional<OutputMode> mode;
    OutputTransform transform = OutputTransform::Normal;
    bool hdr = false;
    bool vrr = false;
    std::optional<std::string> color_profile;

    bool operator==(const OutputConfig&) const = default;
};

struct DisplayConfig {
    std::map<std::string, OutputConfig> outputs;  // by connector

    // The running configuration; empty when none was ever applied or it cannot be read.
    static DisplayConfig load();

    // Checks the configuration against the connected outputs. Entries for outputs that are
    // not connected are kept for later and not checked.
    static std::expected<void, std::string> validate_for(
        const DisplayConfig& config, const std::vector<OutputDescriptor>& outputs);

    bool operator==(const DisplayConfig&) const = default;
};

// How long an applied layout waits for the user before it is restored.
inline constexpr std::uint64_t kSafetyTestMillis = 15'000;

struct DisplayTransaction {
    // States: 0, 2, 3 in progress; 1 applied and awaiting the user; 4 kept; 5 reverted
    // (by the user or at the end of the safety test); 6 rejected.
    static constexpr std::uint8_t kRequested = 0;
    static constexpr std::uint8_t kAwaitingUser = 1;
    static constexpr std::uint8_t kApplying = 2;
    static constexpr std::uint8_t kVerifying = 3;
    static constexpr std::uint8_t kKept = 4;
    static constexpr std::uint8_t kReverted = 5;
    static constexpr std::uint8_t kRejected = 6;

    std::uint64_t id = 0;
    std::uint8_t state = kRequested;
    std::optional<std::string> message;  // failure or progress text
    std::uint64_t restore_deadline_ms = 0;

    bool in_progress() const { return state <= kVerifying; }

    // Starts a transaction: a layout the outputs cannot run ends rejected (state 6) with the
    // reason; otherwise it is applied and awaits the user. Asking again for the layout of a
    // transaction still in progress returns that transaction. Errors are store failures.
    static std::expected<DisplayTransaction, std::string> request(const DisplayConfig& config);
    // The latest transaction (its safety test is settled first), or none.
    static std::optional<DisplayTransaction> load();
    // Keeps the applied layout. Fails when the transaction is no longer the current one or
    // it already ended otherwise.
    static std::expected<void, std::string> request_confirmation(const DisplayTransaction& record);
    // Restores the previous layout now.
    static std::expected<void, std::string> request_revert(const DisplayTransaction& record);

    bool operator==(const DisplayTransaction&) const = default;
};

}  // namespace prefbase::hardware
