#pragma once
// Control keys for listed things (devices, queues, jobs): a short readable key made from each
// thing's identity, unique within the list. Two identities whose readable keys coincide (names
// differing only in case or punctuation, one address under two adapters) each get their key
// followed by "-" and a hash of the exact identity, so neither shares the other's controls and
// neither key depends on the list's order.

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace settings::panes {

// FNV-1a of the text as eight hexadecimal digits: stable across runs and builds.
inline std::string identity_hash(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return fmt::format("{:08x}", h);
}

// One key per identity, in order; `readable` gives the key an identity has alone.
inline std::vector<std::string> unique_control_keys(
    const std::vector<std::string>& identities,
    const std::function<std::string(std::string_view)>& readable) {
    std::vector<std::string> keys;
    keys.reserve(identities.size());
    std::map<std::string, int> uses;
    for (const auto& id : identities) {
        keys.push_back(readable(id));
        ++uses[keys.back()];
    }
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (uses[keys[i]] > 1) keys[i] += "-" + identity_hash(identities[i]);
    return keys;
}

}  // namespace settings::panes
