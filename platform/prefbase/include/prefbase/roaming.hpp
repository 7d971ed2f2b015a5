#pragma once
// Roaming provenance: for each setting (and saved Wi-Fi profile) that roams between the
// user's devices, which device's value won and which other values differ from it.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace prefbase::roaming_provenance {

struct ProvenanceEntry {
    std::string source;  // device or origin text
    std::uint64_t revision = 0;
    bool operator==(const ProvenanceEntry&) const = default;
};

struct RoamingSetting {
    std::string name;
    ProvenanceEntry resolved;
    std::vector<ProvenanceEntry> alternatives;  // values that differ from the resolved one
    bool operator==(const RoamingSetting&) const = default;
};

struct RoamingWifiProfile {
    std::string name;
    std::string kind;  // "WPA2", "WPA3", "enterprise", ...
    ProvenanceEntry resolved;
    std::vector<ProvenanceEntry> alternatives;
    bool operator==(const RoamingWifiProfile&) const = default;
};

struct ProvenanceError {
    std::string message;
    const std::string& display() const { return message; }
};

struct RoamingProvenance {
    std::vector<RoamingSetting> settings;
    std::vector<RoamingWifiProfile> wifi_profiles;

    static std::expected<RoamingProvenance, ProvenanceError> load_at(
        const std::filesystem::path& path);
    // Written by the sync engine; atomic, mode 0600.
    std::expected<void, ProvenanceError> save_at(const std::filesystem::path& path) const;

    bool operator==(const RoamingProvenance&) const = default;
};

// <config>/vyrn/roaming-provenance.json; none without a config directory.
std::optional<std::filesystem::path> path();

}  // namespace prefbase::roaming_provenance
