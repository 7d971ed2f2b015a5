#pragma once
// Device firmware through fwupd (org.freedesktop.fwupd) over the system bus. Private to the
// firmware module; sysbridge::firmware calls these when the backend rule chose it.
//
// The upgrades are the newest release fwupd offers for each of its devices; their notes are the
// release's description as plain text, their conditions what the device's flags and the
// release's message ask of the person. An installation opens each release's firmware archive
// (a local file of a directory remote, or downloaded over HTTPS into memory), checks it against
// the release's checksum, hands it to fwupd's Install and reports fwupd's progress while it
// runs; a refusal or failure is fwupd's own sentence.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sysbridge/firmware.hpp"

namespace sysbridge::firmware::fwupd {

// Nothing when fwupd answers on the system bus; else what is missing.
std::optional<std::string> missing();

// Asks fwupd's own client to refresh the metadata when it is installed (fwupdmgr refresh);
// without it fwupd's refresh timer keeps the metadata, and this only reads again.
std::expected<void, std::string> refresh();
std::expected<std::vector<FirmwareUpdate>, std::string> updates();
std::expected<std::vector<FirmwareHistoryEntry>, std::string> history();
std::expected<InstallReceiver, std::string> start_install(
    const std::vector<FirmwareUpdate>& wanted);

// AppStream release notes ("<p>…</p><ul><li>…</li></ul>") as one line of plain text.
std::string plain_notes(std::string_view markup);

}  // namespace sysbridge::firmware::fwupd
