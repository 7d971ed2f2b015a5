#pragma once
// Control keys (and the widget ids of those controls) for things named from outside: networks,
// devices, printers, queues, jobs, accounts, applications. Every pane builds them here, in one
// of two forms, both a key segment:
//
// - escaped: the name itself goes into the segment (`named_key`);
// - numbered: a short readable key made from each thing's identity, unique within the list
//   (`unique_control_keys`), goes into the segment. Two identities whose readable keys
//   coincide (names differing only in case or punctuation, one address under two adapters) each
//   get their key followed by "-" and a hash of the exact identity, so neither shares the
//   other's controls and neither key depends on the list's order.
//
// A key segment is the text between "[" and "]", with "%", ".", "[" and "]" written "%25",
// "%2E", "%5B" and "%5D". No fixed key and no prefix holds a "[", so a key with a segment is
// never a fixed key, and the first "[" of a key ends its prefix: no name reaches into another
// prefix's keys or another thing's (a network called "share.Home" cannot address the "share."
// control of "Home", an account called "confirm" not the "remove.confirm" button). A segment
// holds no dot, so code that takes a key's last dot-separated part never cuts into a name.

#include <fmt/format.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace settings::panes {

// The name as one key segment.
inline std::string key_segment(std::string_view name) {
    std::string out = "[";
    out.reserve(name.size() + 2);
    for (char c : name) {
        switch (c) {
            case '%':
                out += "%25";
                break;
            case '.':
                out += "%2E";
                break;
            case '[':
                out += "%5B";
                break;
            case ']':
                out += "%5D";
                break;
            default:
                out += c;
        }
    }
    out += ']';
    return out;
}

// The name a segment was made from; nothing for a text no name gives.
inline std::optional<std::string> name_of_segment(std::string_view segment) {
    if (segment.size() < 2 || segment.front() != '[' || segment.back() != ']') return std::nullopt;
    segment = segment.substr(1, segment.size() - 2);
    std::string out;
    out.reserve(segment.size());
    for (std::size_t i = 0; i < segment.size(); ++i) {
        const char c = segment[i];
        if (c == '.' || c == '[' || c == ']') return std::nullopt;
        if (c != '%') {
            out += c;
            continue;
        }
        const auto code = segment.substr(i + 1, 2);
        if (code == "25")
            out += '%';
        else if (code == "2E")
            out += '.';
        else if (code == "5B")
            out += '[';
        else if (code == "5D")
            out += ']';
        else
            return std::nullopt;
        i += 2;
    }
    return out;
}

// prefix + key_segment(name).
inline std::string named_key(std::string_view prefix, std::string_view name) {
    return std::string(prefix) + key_segment(name);
}

// prefix + key_segment(name) + "." + field: one of a named thing's controls.
inline std::string named_key(std::string_view prefix, std::string_view name,
                             std::string_view field) {
    return named_key(prefix, name) + "." + std::string(field);
}

// FNV-1a of the text as eight hexadecimal digits: stable across runs and builds.
inline std::string identity_hash(std::string_view text) {
    std::uint32_t h = 2166136261u;
    for (unsigned char c : text) {
        h ^= c;
        h *= 16777619u;
    }
    return fmt::format("{:08x}", h);
}

// One key per identity, in order; `readable` gives the key an identity has alone. A key is
// made a segment (`named_key`) where it becomes part of a control id.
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
