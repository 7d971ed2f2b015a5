// The privacy hardware texts and the security probes.

#include "sections/privacy/probes.h"

#include <iterator>
#include <system_error>

#include "safewrite/read.h"
#include "textutil/textutil.hpp"
#include "timedexec/timedexec.hpp"

namespace settings::sections::privacy {

namespace {
constexpr std::size_t kOutputCap = 1048576;
constexpr std::uint64_t kProbeSeconds = 5;
}  // namespace

std::optional<std::string> run_probe(std::string_view program,
                                     const std::vector<std::string>& args) {
    // One cap of 1048576 bytes and one limit of 5 seconds hold for each command run through here.
    auto r = timedexec::run(program, args, std::nullopt, kOutputCap, kProbeSeconds);
    // A command that could not be run and one that ran but failed give the same nothing, so
    // callers cannot tell a missing tool from an error status.
    if (!r || !r->success()) return std::nullopt;
    // The trim drops the final newline, which lets probe_firewall compare the whole text with
    // "running". Output of white space alone becomes an empty string, not nothing, and
    // firewall_from relies on that difference.
    return std::string(textutil::trim(textutil::lossy_utf8(r->stdout)));
}

std::string switch_state_text(std::uint8_t state, bool present) {
    // Only state 0 looks at `present`; the other states describe a switch and so read the same
    // either way.
    switch (state) {
        case 0:
            return present ? "Present · no kill switch reported" : "Not available";
        case 1:
            return "Available";
        case 2:
            return "Blocked by software";
        // State 3 lands here, and so does any larger value: an unknown state reads as blocked
        // rather than as available.
        default:
            return "Blocked by hardware";
    }
}

HardwareTexts hardware_texts(const sysbridge::privacy::PrivacyStatus& s) {
    HardwareTexts t;
    t.camera = switch_state_text(s.camera_switch, s.camera_present);
    // Presence is taken from the mute value, where 2 means there is no microphone to ask. With
    // switch state 0 and mute 2 the texts are "Not available" here and "Unavailable" below.
    t.microphone = switch_state_text(s.microphone_switch, s.microphone_mute != 2);
    t.microphone_mute = s.microphone_mute == 0   ? "Listening allowed"
                        : s.microphone_mute == 2 ? "Unavailable"
                                                 : "Muted";
    t.uses = s.active_uses;
    t.unavailable = s.unavailable;
    return t;
}

std::string encryption_from_lsblk(std::string_view types) {
    // For "part\ncrypt\ndisk" the first pass reads "part" and drops five characters, and the
    // second reads "crypt" and answers. Empty input skips the loop and gives "Not encrypted".
    while (!types.empty()) {
        auto nl = types.find('\n');
        std::string_view line = types.substr(0, nl);
        if (textutil::trim(line) == "crypt") return "Encrypted";
        // The last line may have no newline. Without this exit nl + 1 would wrap to 0, nothing
        // would be removed and the loop would not end.
        if (nl == std::string_view::npos) break;
        types.remove_prefix(nl + 1);
    }
    return "Not encrypted";
}

std::optional<std::string> root_device_from_findmnt(std::string_view source) {
    // A btrfs root reads "/dev/sda2[/@root]": the device is the part before the subvolume.
    if (!source.empty() && source.back() == ']')
        if (auto open = source.find('['); open != std::string_view::npos)
            source = source.substr(0, open);
    // The suffix test above looks at the last character before this trim, so it expects text that
    // is already trimmed, as run_probe returns it.
    source = textutil::trim(source);
    if (source.empty()) return std::nullopt;
    return std::string(source);
}

std::string probe_disk_encryption() {
    auto source = run_probe("findmnt", {"-no", "SOURCE", "/"});
    // A failed findmnt and an empty source both leave no device, and lsblk is then not run.
    auto device = source ? root_device_from_findmnt(*source) : std::nullopt;
    if (!device) return std::string(kUnavailable);
    // "--" so that a device name is never read as an option.
    auto types = run_probe("lsblk", {"-s", "-n", "-o", "TYPE", "--", *device});
    if (!types) return std::string(kUnavailable);
    return encryption_from_lsblk(*types);
}

std::string probe_secure_boot(const std::filesystem::path& efivars) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // With the error code the constructor reports a missing or unreadable directory through `ec`
    // instead of throwing.
    fs::directory_iterator it(efivars, ec);
    if (ec) return std::string(kUnavailable);
    std::optional<fs::path> variable;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        // Variable names carry a GUID after a hyphen, so only the start is compared. The hyphen in
        // the prefix keeps out longer names that merely begin with SecureBoot.
        if (textutil::lossy_utf8(it->path().filename().string()).starts_with("SecureBoot-")) {
            variable = it->path();
            break;
        }
    }
    if (!variable) return "Disabled";
    // An EFI variable is a few bytes: four attribute bytes, then the value.
    auto bytes = safewrite::read_file(*variable, 4096);
    // The value is read at index 4, so at least five bytes are needed. Bytes 6, 0, 0, 0, 1 give
    // "Enabled"; a last byte of 0 gives "Disabled".
    if (!bytes || bytes->size() < 5) return std::string(kUnavailable);
    return (*bytes)[4] == 1 ? "Enabled" : "Disabled";
}

std::string firewall_from(const std::optional<std::string>& firewalld_state,
                          const std::optional<std::string>& nft_ruleset) {
    if (firewalld_state && *firewalld_state == "running") return "Active · firewalld";
    // Listing the ruleset needs CAP_NET_ADMIN: a refused listing tells nothing.
    if (!nft_ruleset) return std::string(kUnavailable);
    // A listing that succeeded with no text means no rules, which differs from the refused listing
    // handled above.
    return nft_ruleset->empty() ? "Not active" : "Active · nftables";
}

std::string probe_firewall() {
    auto firewalld = run_probe("firewall-cmd", {"--state"});
    // When firewalld runs, nft is not started, which saves a second wait. The missing ruleset does
    // not matter, because firewall_from returns before it looks at it.
    if (firewalld && *firewalld == "running") return firewall_from(firewalld, std::nullopt);
    return firewall_from(firewalld, run_probe("nft", {"list", "ruleset"}));
}

}  // namespace settings::sections::privacy
