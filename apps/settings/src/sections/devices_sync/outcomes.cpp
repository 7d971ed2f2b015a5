// Status texts of finished Devices & Sync helpers and the home-server badge.
#include "sections/devices_sync/outcomes.h"

#include "records/records.h"
#include "sections/devices_sync/choices.h"

namespace settings::sections::devices_sync {

ApplyOutcome apply_outcome(const CommandEnd& end) {
    // An Error carries only a message, with no exit status or output to read, so it is settled
    // before std::get, which would throw on the wrong alternative.
    if (const auto* error = std::get_if<timedexec::Error>(&end))
        return {false, "Not saved: " + error->message};
    const auto& out = std::get<timedexec::CommandOutput>(end);
    if (out.success()) return {true, "Saved"};
    return {false, "Not saved: " +
                       command_output_text(out.stderr, "administrator approval was not granted")};
}

PairingOutcome pairing_outcome(const CommandEnd& end, bool discovering, bool personal) {
    // Both failure texts end by telling the person how to retry, and neither carries a candidate.
    if (const auto* error = std::get_if<timedexec::Error>(&end))
        return {false,
                "Pairing stopped: " + error->message + ". Choose the pairing action to retry.",
                std::nullopt};
    const auto& out = std::get<timedexec::CommandOutput>(end);
    if (!out.success())
        return {false,
                "Device was not paired: " +
                    command_output_text(out.stderr, "the pairing window closed or was cancelled") +
                    ". Choose the pairing action to retry.",
                std::nullopt};
    if (discovering) {
        auto candidate = parse_pair_candidate(out.stdout);
        // A discovery that exits with success but prints no valid candidate still counts as
        // failed, and the parser's error becomes the status text unchanged.
        if (!candidate) return {false, candidate.error(), std::nullopt};
        // Braced initialisers run left to right, so the text reads the label and code before the
        // candidate is moved out.
        return {true,
                "Found " + candidate->label + ". Confirm code " + candidate->verification_code +
                    " on both devices, then approve.",
                std::move(*candidate)};
    }
    return {true, personal ? "Personal device added" : "Home server paired", std::nullopt};
}

std::optional<RelayOutcome> relay_outcome(const CommandEnd& end,
                                          std::optional<std::uint64_t> last_seen_ms,
                                          std::chrono::system_clock::time_point now) {
    if (const auto* error = std::get_if<timedexec::Error>(&end))
        return RelayOutcome{"Offline · " + error->message, false};
    const auto& out = std::get<timedexec::CommandOutput>(end);
    if (!out.success()) {
        // A server that was seen before shows its last-seen text, and the command's error output
        // is then not shown. The reason appears only for a server with no last-seen time.
        if (last_seen_ms) return RelayOutcome{last_seen_text(*last_seen_ms, now), false};
        return RelayOutcome{"Offline · " + command_output_text(out.stderr, "not reachable"), false};
    }
    auto answer = records::parse_value<records::json>(out.stdout);
    // No outcome means that the caller keeps the availability it has.
    if (!answer) return std::nullopt;
    // A flag counts only when it is a JSON true: a missing name, a string "true" or an answer that
    // is not an object all read as false. An answer of {} therefore gives "Online · Syncing
    // files".
    const auto flag = [&](const char* name) {
        if (!answer->is_object()) return false;
        auto it = answer->find(name);
        return it != answer->end() && it->is_boolean() && it->get<bool>();
    };
    // Tested before files_ready, so a removed server never reads as online even if both flags are
    // set.
    if (flag("decommissioned")) return RelayOutcome{"Removed", true};
    return RelayOutcome{flag("files_ready") ? "Online · Files ready" : "Online · Syncing files",
                        true};
}

BadgeLook home_peer_badge(std::string_view availability) {
    const bool online = availability.starts_with("Online");
    const bool syncing = availability.find("Syncing") != std::string_view::npos;
    std::string text = "Offline";
    if (online && syncing)
        text = "Syncing";
    else if (online)
        text = "Online";
    else if (availability == "Checking…" || availability == "Connecting…")
        text = "Checking";
    else if (availability == "Removed")
        text = "Removed";
    // Online wins over syncing here, unlike in the text: "Online · Syncing files" reads "Syncing"
    // but has tone 0.
    const int tone = online ? 0 : (syncing || availability == "Checking…") ? 1 : 2;
    return {std::move(text), tone};
}

}  // namespace settings::sections::devices_sync
