// The Network pane's forms as platform records: IPv4, connection policy, enterprise Wi-Fi,
// hotspot band; and the texts of their dropdowns.

#include <filesystem>
#include <string>
#include <utility>

#include "sections/network/model.h"
#include "textutil/textutil.hpp"

namespace settings::sections::network {

namespace {

// Each row pairs a stored code with its dropdown text, and both lookups below read the same rows,
// so a text edited here changes in both directions at once. Codes and texts must each stay unique
// within a table, because the first match wins.
constexpr std::pair<std::uint8_t, std::string_view> kMetered[] = {
    {0, "Automatic"}, {1, "Metered"}, {2, "Unmetered"}};
constexpr std::pair<std::uint8_t, std::string_view> kMac[] = {
    {0, "Permanent hardware address"}, {1, "Random each connection"}, {2, "Stable per network"}};

// The match is exact, including case and spaces: "Metered" gives 1 in kMetered, while "metered"
// gives nullopt. Taking the array by reference lets N be deduced, so a table can grow without
// changes here.
template <std::size_t N>
std::optional<std::uint8_t> code_of(const std::pair<std::uint8_t, std::string_view> (&table)[N],
                                    std::string_view text) {
    for (const auto& [code, t] : table)
        if (t == text) return code;
    return std::nullopt;
}

// The reverse of code_of. The returned view points at a string literal in the table, so it stays
// valid after the call; a code without a row gives nullopt rather than a substitute text.
template <std::size_t N>
std::optional<std::string_view> text_of(const std::pair<std::uint8_t, std::string_view> (&table)[N],
                                        std::uint8_t code) {
    for (const auto& [c, t] : table)
        if (c == code) return t;
    return std::nullopt;
}

using textutil::trim;

// Absent when missing or blank; otherwise as typed.
std::optional<std::string> unless_blank(const std::optional<std::string>& text) {
    // Trimming only decides whether there is any text. The value returned keeps its surrounding
    // spaces.
    if (!text || trim(*text).empty()) return std::nullopt;
    return text;
}

}  // namespace

// The first eight characters of the id tell apart profiles that share a name. An id shorter than
// eight characters is used whole, since substr stops at the end.
std::string connection_profile_label(const net::SavedNetworkProfile& profile) {
    return profile.name + " · " + profile.connection_id.substr(0, 8);
}

std::vector<std::string> split_list(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        auto comma = text.find(',', start);
        auto piece = trim(text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!piece.empty()) out.emplace_back(piece);
        if (comma == std::string_view::npos) break;
        // After a trailing comma, start equals the text's length, which substr still accepts; the
        // last piece is then empty and is dropped.
        start = comma + 1;
    }
    return out;
}

std::optional<std::uint8_t> metered_code(std::string_view text) { return code_of(kMetered, text); }
std::optional<std::string_view> metered_text(std::uint8_t code) { return text_of(kMetered, code); }
std::optional<std::uint8_t> mac_code(std::string_view text) { return code_of(kMac, text); }
std::optional<std::string_view> mac_text(std::uint8_t code) { return text_of(kMac, code); }

// Builds a patch holding only what differs from current. With current.metered at 1, "Unmetered"
// sends 2, while "Metered" sends kUnchanged because nothing would change.
net::ConnectionPolicyPatch policy_patch(const net::ConnectionProfileSettings& current,
                                        std::optional<std::string> metered,
                                        std::optional<std::string> mac,
                                        std::optional<std::string> proxy) {
    constexpr auto kUnchanged = net::kUnknownOrUnchanged;
    // Turns a dropdown text into a code. Missing or unrecognized text falls back to the current
    // value, which then compares as equal below and leads to no change.
    auto requested = [&](const std::optional<std::string>& text, std::uint8_t now,
                         std::optional<std::uint8_t> (*code)(std::string_view)) -> std::uint8_t {
        if (text)
            if (auto c = code(*text)) return *c;
        return now == kUnchanged ? 0 : now;
    };
    net::ConnectionPolicyPatch patch;
    patch.current = current;
    const std::uint8_t want_metered = requested(metered, current.metered, &metered_code);
    const std::uint8_t want_mac = requested(mac, current.mac_policy, &mac_code);
    // An unknown current value is never changed: it could not be read back safely.
    patch.metered = current.metered == kUnchanged || current.metered == want_metered ? kUnchanged
                                                                                     : want_metered;
    patch.mac_policy =
        current.mac_policy == kUnchanged || current.mac_policy == want_mac ? kUnchanged : want_mac;

    // A blank proxy field counts as no proxy: it clears a stored URL and leaves a profile without
    // one alone.
    const std::optional<std::string> want_proxy = unless_blank(proxy);
    using K = net::ProxySetting::Kind;
    const auto& now = current.proxy;
    const bool same = (now.kind == K::None && !want_proxy) ||
                      (now.kind == K::Url && want_proxy && now.url == *want_proxy);
    // An unreadable proxy setting stays Unchanged whatever was typed, so it is neither replaced
    // nor cleared. This test must come before the Set and Clear branches.
    if (now.kind == K::Unreadable || same) {
        patch.proxy.kind = net::ProxyPatch::Kind::Unchanged;
    } else if (want_proxy) {
        patch.proxy.kind = net::ProxyPatch::Kind::Set;
        patch.proxy.url = *want_proxy;
    } else {
        patch.proxy.kind = net::ProxyPatch::Kind::Clear;
    }
    return patch;
}

// Only reshapes the fields; the addresses are not checked here. An absent automatic flag means
// manual, and a blank gateway leaves c.gateway as the record's constructor set it.
net::Ipv4Configuration ipv4_configuration(std::optional<bool> automatic,
                                          std::optional<std::string> address,
                                          std::optional<std::string> gateway,
                                          std::optional<std::string> dns) {
    net::Ipv4Configuration c;
    c.automatic = automatic.value_or(false);
    c.addresses = address ? split_list(*address) : std::vector<std::string>{};
    if (gateway && !trim(*gateway).empty()) c.gateway = std::string(trim(*gateway));
    c.dns = dns ? split_list(*dns) : std::vector<std::string>{};
    return c;
}

// Missing required fields become empty strings, so that enterprise_refusal can judge the CA path
// afterwards. Optional fields left blank become absent instead of empty.
net::EnterpriseWifiConfig enterprise_configuration(const EnterpriseForm& f) {
    net::EnterpriseWifiConfig c;
    c.profile = f.profile.value_or("");
    c.ssid = f.ssid.value_or("");
    c.identity = f.identity.value_or("");
    c.anonymous_identity = unless_blank(f.anonymous);
    c.ca_certificate = f.ca.value_or("");
    // Any method other than these two exact texts, a missing one included, gives 0.
    c.eap_method = f.method == "TTLS" ? 1 : f.method == "TLS" ? 2 : 0;
    // The phase 2 name is passed on in lower case, so "MSCHAPV2" becomes "mschapv2". Without a
    // choice the record keeps its own default.
    if (f.phase2) c.phase2 = textutil::ascii_lower(*f.phase2);
    c.client_certificate = unless_blank(f.client_cert);
    c.private_key = unless_blank(f.private_key);
    return c;
}

// Returns the reason to refuse, or nullopt when there is none. Only the form of the CA path is
// examined: "ca.pem" is refused as relative, and whether an absolute path exists is not looked at.
std::optional<std::string> enterprise_refusal(const net::EnterpriseWifiConfig& config) {
    const auto ca = trim(config.ca_certificate);
    if (ca.empty())
        return std::string(
            "choose the organization's CA certificate, so that the network's server can be "
            "verified");
    if (!std::filesystem::path(std::string(ca)).is_absolute())
        return "the CA certificate path must be absolute (\"" + config.ca_certificate +
               "\" is not)";
    return std::nullopt;
}

// The inverse of band_label for codes 1 and 2. Every other text gives 0, which band_label turns
// into kAutomaticBand.
std::uint8_t band_code(std::string_view band) {
    if (band == "2.4 GHz") return 1;
    if (band == "5 GHz") return 2;
    return 0;
}

std::string_view band_label(std::uint8_t code) {
    return code == 1 ? "2.4 GHz" : code == 2 ? "5 GHz" : kAutomaticBand;
}

// A subject carries either its own name or a fixed kind. The name is tried first, so std::get is
// reached only when no name is held. The empty result after the switch covers a value outside the
// listed kinds.
std::string subject_text(const WorkerSubject& subject) {
    if (const auto* name = std::get_if<std::string>(&subject)) return *name;
    switch (std::get<FixedSubject>(subject)) {
        case FixedSubject::SavedProfile:
            return "saved Wi-Fi profile";
        case FixedSubject::MobileProfile:
            return "mobile profile";
        case FixedSubject::Sim:
            return "SIM";
        case FixedSubject::Enterprise:
            return "enterprise Wi-Fi";
    }
    return {};
}

}  // namespace settings::sections::network
