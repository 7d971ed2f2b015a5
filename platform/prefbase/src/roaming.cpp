/*
 * Loads and saves the roaming provenance as JSON. The describe overloads map each struct's members
 * to keys, with the tag argument serving only to pick the overload, and the outer record nests the
 * others through its lists. load_at and save_at work on the file they are given and do not consult
 * path themselves; both turn failures into a ProvenanceError holding a message.
 */
#include "prefbase/roaming.hpp"

#include <fmt/format.h>
#include <records/records.h>
#include <safewrite/read.h>

#include <cerrno>
#include <cstring>

#include "hw_files.hpp"

namespace prefbase::roaming_provenance {

// The provenance file: {"settings": [...], "wifi_profiles": [...]}.
inline const records::Record<ProvenanceEntry>& describe(records::tag<ProvenanceEntry>) {
    // Built once, on the first call, and kept for the life of the program, so the returned
    // reference stays valid.
    static const records::Record<ProvenanceEntry> r{
        "ProvenanceEntry",
        records::lenient,
        {
            records::field("source", &ProvenanceEntry::source),
            records::field("revision", &ProvenanceEntry::revision),
        }};
    return r;
}

inline const records::Record<RoamingSetting>& describe(records::tag<RoamingSetting>) {
    // A setting without alternatives in the file reads as having an empty list; name and resolved
    // have no such default.
    static const records::Record<RoamingSetting> r{
        "RoamingSetting",
        records::lenient,
        {
            records::field("name", &RoamingSetting::name),
            records::field("resolved", &RoamingSetting::resolved),
            records::field("alternatives", &RoamingSetting::alternatives).defaults_to({}),
        }};
    return r;
}

inline const records::Record<RoamingWifiProfile>& describe(records::tag<RoamingWifiProfile>) {
    static const records::Record<RoamingWifiProfile> r{
        "RoamingWifiProfile",
        records::lenient,
        {
            records::field("name", &RoamingWifiProfile::name),
            records::field("kind", &RoamingWifiProfile::kind),
            records::field("resolved", &RoamingWifiProfile::resolved),
            records::field("alternatives", &RoamingWifiProfile::alternatives).defaults_to({}),
        }};
    return r;
}

// Both lists default to empty, so a document may hold either one alone.
inline const records::Record<RoamingProvenance>& describe(records::tag<RoamingProvenance>) {
    static const records::Record<RoamingProvenance> r{
        "RoamingProvenance",
        records::lenient,
        {
            records::field("settings", &RoamingProvenance::settings).defaults_to({}),
            records::field("wifi_profiles", &RoamingProvenance::wifi_profiles).defaults_to({}),
        }};
    return r;
}

std::optional<std::filesystem::path> path() {
    return prefbase::detail::vyrn_config_file("roaming-provenance.json");
}

std::expected<RoamingProvenance, ProvenanceError> RoamingProvenance::load_at(
    const std::filesystem::path& file) {
    auto text = safewrite::read_file(file);
    // A missing file is an error here too, not an empty provenance. The message needs the error
    // code, which detail::read_file would have dropped.
    if (!text)
        return std::unexpected(ProvenanceError{
            fmt::format("cannot read {}: {}", file.string(), text.error().code.message())});
    auto rec = records::decode<RoamingProvenance>(std::string_view(*text));
    if (!rec)
        return std::unexpected(
            ProvenanceError{fmt::format("{}: {}", file.string(), rec.error().message)});
    return *rec;
}

std::expected<void, ProvenanceError> RoamingProvenance::save_at(
    const std::filesystem::path& file) const {
    // Encoded in full before the file is touched, so a failure here leaves the previous file as it
    // was.
    auto text = records::encode_text(*this, 2);
    if (!text) return std::unexpected(ProvenanceError{text.error().message});
    // Mode 0600 limits reading and writing to the file's owner.
    if (auto r = prefbase::detail::write_atomic(file, *text, 0600); !r)
        return std::unexpected(ProvenanceError{r.error()});
    return {};
}

}  // namespace prefbase::roaming_provenance
