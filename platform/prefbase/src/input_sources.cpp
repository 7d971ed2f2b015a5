/*
 * Parses keyboard sources written as layout or layout:variant, and tidies a configuration's list
 * of them. Each entry goes through parse and back through id, so duplicates are found by one
 * canonical spelling, whatever blanks surrounded the parts.
 */
#include "prefbase/input_sources.h"

#include <algorithm>
#include <textutil/textutil.hpp>

namespace prefbase::hardware {

namespace {

using textutil::trim;

std::expected<std::string, std::string> part(std::string_view raw, std::string_view what) {
    auto p = trim(raw);
    if (p.empty()) return std::unexpected("empty " + std::string(what) + " name");
    // Measured after trimming: 64 passes, 65 is refused.
    if (p.size() > 64)
        return std::unexpected(std::string(what) + " name longer than 64 characters");
    for (char c : p) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '_' || c == '-';
        if (!ok)
            return std::unexpected("invalid character in " + std::string(what) + " name \"" +
                                   std::string(p) + "\"");
    }
    return std::string(p);
}

}  // namespace

std::string KeyboardInputSource::id() const { return variant ? layout + ":" + *variant : layout; }

std::expected<KeyboardInputSource, std::string> KeyboardInputSource::parse(std::string_view text) {
    auto t = trim(text);
    auto colon = t.find(':');
    // Without a colon, substr takes the whole text. Only the first colon splits, so "us:intl:x"
    // yields the variant "intl:x", which part refuses for its colon; "us:" fails as an empty
    // variant.
    auto layout = part(t.substr(0, colon), "layout");
    if (!layout) return std::unexpected(layout.error());
    KeyboardInputSource src{*layout, std::nullopt};
    if (colon != std::string_view::npos) {
        auto variant = part(t.substr(colon + 1), "variant");
        if (!variant) return std::unexpected(variant.error());
        src.variant = *variant;
    }
    return src;
}

void RichInputConfig::normalise_sources() {
    std::vector<std::string> list;
    for (const auto& raw : keyboard_layouts) {
        auto src = KeyboardInputSource::parse(raw);
        if (!src) continue;
        auto id = src->id();
        if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(std::move(id));
    }
    std::optional<std::string> primary;
    if (auto p = KeyboardInputSource::parse(keyboard_layout)) primary = p->id();
    // Inserted before the cut below, which drops entries from the end.
    if (primary && std::find(list.begin(), list.end(), *primary) == list.end())
        list.insert(list.begin(), *primary);
    if (list.size() > max_input_sources) list.resize(max_input_sources);
    // With no valid entry and no valid primary, both fields end up as "us".
    if (list.empty()) list.push_back(primary.value_or("us"));
    // Must come before the move, which empties list.
    keyboard_layout = primary.value_or(list.front());
    keyboard_layouts = std::move(list);
}

}  // namespace prefbase::hardware
