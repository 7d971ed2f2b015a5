// Texts and control ids of the Devices & Sync rows, and the roaming-provenance view.
#include "sections/devices_sync/choices.h"

#include <cstdio>
#include <system_error>

#include "sections/devices_sync/home_peers.h"
#include "settings/panes/control_keys.h"
#include "textutil/textutil.hpp"
#include "vyrn_rt/watchdog.h"

namespace settings::sections::devices_sync {

namespace fs = std::filesystem;

std::optional<RoamingProvenanceView> load_roaming_provenance(const std::optional<fs::path>& path) {
    if (!path) return std::nullopt;
    vyrn_rt::ServiceCall marker("files", "roaming provenance");
    std::error_code ec;
    // The time is read before the content. If the file is replaced in between, the view carries
    // the older time, so a later comparison still notices the change.
    const auto modified = fs::last_write_time(*path, ec);
    if (ec) return std::nullopt;
    RoamingProvenanceView view{std::nullopt, std::nullopt, modified};
    auto loaded = provenance::RoamingProvenance::load_at(*path);
    // A file that exists but cannot be loaded still gives a view, with the error in place of the
    // record; only a missing path or an unreadable file time gives none.
    if (loaded)
        view.provenance = std::move(*loaded);
    else
        view.error = "Roaming provenance is unavailable; no conflict decision is shown: " +
                     loaded.error().display();
    return view;
}

std::string provenance_source_text(const provenance::ProvenanceEntry& entry) {
    return entry.source + " · revision " + std::to_string(entry.revision);
}

std::string provenance_summary(const provenance::ProvenanceEntry& resolved,
                               const std::vector<provenance::ProvenanceEntry>& alternatives) {
    if (alternatives.empty()) return "From " + provenance_source_text(resolved);
    std::string joined;
    // At most three alternatives are named: with five, the text lists three and ends in "and 2
    // more".
    const std::size_t shown = std::min<std::size_t>(alternatives.size(), 3);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i) joined += ", ";
        joined += provenance_source_text(alternatives[i]);
    }
    if (alternatives.size() > shown)
        joined += " and " + std::to_string(alternatives.size() - shown) + " more";
    return "Resolved to " + provenance_source_text(resolved) + "; differs from " + joined;
}

std::string last_seen_text(std::uint64_t last_seen_ms, std::chrono::system_clock::time_point now) {
    const auto now_ms = unix_millis(now);
    if (!now_ms) return "Offline · Last seen just now";
    // A device whose clock runs ahead may report a time later than now; it counts as zero elapsed,
    // because the unsigned subtraction would wrap to a huge age.
    const std::uint64_t elapsed = last_seen_ms > *now_ms ? 0 : *now_ms - last_seen_ms;
    if (elapsed < 60'000) return "Offline · Last seen just now";
    // Divisions round down: 59,999 ms reads "just now", 60,000 ms "1 min ago", and 90 minutes "1 h
    // ago". Hours are the largest unit, so two days read "48 h ago".
    if (elapsed < 3'600'000)
        return "Offline · Last seen " + std::to_string(elapsed / 60'000) + " min ago";
    return "Offline · Last seen " + std::to_string(elapsed / 3'600'000) + " h ago";
}

std::string_view replication_label(const vyrn_relay_protocol::config::ReplicationPolicy& policy) {
    using Kind = vyrn_relay_protocol::config::ReplicationPolicy::Kind;
    switch (policy.kind) {
        case Kind::WorkspaceOnly:
            return "Workspace state";
        case Kind::Full:
            return "Full workspace copy";
        // Both leave the switch for the shared text below, which also catches a value outside the
        // enumeration.
        case Kind::OnDemand:
        case Kind::Other:
            break;
    }
    return "On demand";
}

namespace {

// Unicode white space.
bool is_white(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// Counted in code points, so the UTF-8 result can be up to four times as many bytes.
constexpr std::size_t kOutputTextLimit = 512;

}  // namespace

std::string command_output_text(std::string_view bytes, std::string_view fallback) {
    // Decoding first lets the trimming and the limit work on whole characters, so the cut cannot
    // split a UTF-8 sequence.
    const std::u32string text = textutil::decode_utf8_lossy(bytes);
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_white(text[begin])) ++begin;
    while (end > begin && is_white(text[end - 1])) --end;
    if (begin == end) return std::string(fallback);
    std::string out;
    std::size_t kept = 0;
    for (std::size_t i = begin; i < end && kept < kOutputTextLimit; ++i) {
        // Dropped characters do not count toward the limit. Line breaks and tabs inside the text
        // go too, with no space in their place: "a", newline, "b" becomes "ab".
        if (is_control(text[i])) continue;
        textutil::append_utf8(out, text[i]);
        ++kept;
    }
    return out;
}

std::string personal_device_control_id(std::string_view action, const PublicKey& key) {
    std::string hex;
    hex.reserve(64);
    for (auto b : key) {
        // Two hex digits and the terminating zero that snprintf writes; only the digits are
        // appended. The zero padding keeps each byte two digits wide, so 0x0a gives "0a" and
        // different keys cannot yield the same id.
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02x", b);
        hex.append(pair, 2);
    }
    return "device_mesh.personal_device." + std::string(action) + "." + hex + ".edit";
}

std::string home_peer_control_id(std::string_view action, std::string_view node_id) {
    // The node id is already text and is handed over as it is, unlike the raw key bytes above.
    return panes::named_key("device_mesh.home_peer." + std::string(action) + ".", node_id, "edit");
}

}  // namespace settings::sections::devices_sync
