#pragma once
// What the Device Privacy & Security page finds out about the device: the privacy hardware
// as the platform reports it, and three security facts probed with system commands and the
// EFI variables. Each probe answers a text; a probe that cannot tell says "Unavailable".
// The probes block (a command may take up to 5 seconds): the page runs them on workers.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sysbridge/privacy.hpp"

namespace settings::sections::privacy {

inline constexpr std::string_view kUnavailable = "Unavailable";

// The command's standard output, as UTF-8 (invalid bytes replaced) and trimmed, when it ran
// and exited with status 0 within 5 seconds; otherwise nothing.
std::optional<std::string> run_probe(std::string_view program,
                                     const std::vector<std::string>& args);

// A kill-switch state (0 none reported, 1 available, 2 blocked by software, 3 by hardware).
std::string switch_state_text(std::uint8_t state, bool present);

struct HardwareTexts {
    std::string camera;
    std::string microphone;
    std::string microphone_mute;
    std::vector<sysbridge::privacy::PrivacyUse> uses;
    // What is missing when none of the above can be read.
    std::optional<std::string> unavailable;
};
HardwareTexts hardware_texts(const sysbridge::privacy::PrivacyStatus& status);

// "Encrypted" when a line of lsblk's TYPE column reads "crypt", else "Not encrypted".
std::string encryption_from_lsblk(std::string_view lsblk_types);
// The block device findmnt names for "/" (without a btrfs subvolume suffix), or nothing.
std::optional<std::string> root_device_from_findmnt(std::string_view findmnt_source);
// findmnt for "/", then lsblk down its stack.
std::string probe_disk_encryption();

// "Enabled", "Disabled" or "Unavailable" from the SecureBoot variable in `efivars`.
std::string probe_secure_boot(const std::filesystem::path& efivars);

// firewalld's state, else nftables' rules: each is the output of a probe that ran, or
// nothing when it did not.
std::string firewall_from(const std::optional<std::string>& firewalld_state,
                          const std::optional<std::string>& nft_ruleset);
std::string probe_firewall();

}  // namespace settings::sections::privacy
