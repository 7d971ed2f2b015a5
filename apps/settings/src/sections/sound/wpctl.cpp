// The wpctl command adapter: the default input's level, setting it, choosing the default
// device, and the device list of "wpctl status". Every run is an argument vector through
// timedexec with a time bound and an output cap.

#include "sections/sound/wpctl.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "textutil/textutil.hpp"
#include "timedexec/timedexec.hpp"

namespace settings::sections::sound {

namespace {

// Reads the default input level and the device lists from wpctl's text output, and changes levels
// and default devices either through wpctl or through calls on the audio graph. Commands that
// change something go through run_wpctl, which returns an error text, while reads go through
// query_wpctl, which reduces any failure to an empty optional. The status parser walks the output
// line by line, using the small character and number helpers to strip the tree drawing and read
// ids. Both level setters take a percentage and clamp it to a level from 0 to 1.
bool ascii_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Length in bytes of a leading white space or light box-drawing character, 0 when there is none.
size_t tree_char(std::string_view s) {
    // Zero for empty input also ends the loop in trim_tree_start when a line holds nothing else.
    if (s.empty()) return 0;
    if (ascii_space(s[0])) return 1;
    if (s.size() >= 2 && s.substr(0, 2) == "\xC2\xA0") return 2;  // no-break space
    // The cast matters where char is signed: a negative value would never equal 0xE2.
    if (s.size() >= 3 && static_cast<unsigned char>(s[0]) == 0xE2) {
        const auto b1 = static_cast<unsigned char>(s[1]);
        const auto b2 = static_cast<unsigned char>(s[2]);
        if (b1 == 0x94) {
            // ─ │ ┌ ┐ └ ┘ ├ ┬ ┴ ┼
            switch (b2) {
                case 0x80:
                case 0x82:
                case 0x8C:
                case 0x90:
                case 0x94:
                case 0x98:
                case 0x9C:
                case 0xAC:
                case 0xB4:
                case 0xBC:
                    return 3;
                default:
                    break;
            }
        }
        // Other Unicode spaces (U+2000-U+200A, U+2028, U+2029, U+202F, U+205F).
        if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
        if (b1 == 0x81 && b2 == 0x9F) return 3;
    }
    if (s.size() >= 3 && s.substr(0, 3) == "\xE3\x80\x80") return 3;  // ideographic space
    return 0;
}

// Whole characters are removed, so a multi-byte one is never split. "│  * 46." becomes "* 46.",
// since the star is not a tree character. The result views the caller's text.
std::string_view trim_tree_start(std::string_view s) {
    while (size_t n = tree_char(s)) s.remove_prefix(n);
    return s;
}

// Accepts digits only. Ten digits are enough for the largest 32-bit value and cannot overflow the
// 64-bit sum; "4294967296" passes the length check but fails the range check.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (s.empty() || s.size() > 10) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + std::uint64_t(c - '0');
    }
    if (v > 0xFFFFFFFFull) return std::nullopt;
    return static_cast<std::uint32_t>(v);
}

// strtof needs a terminated string, hence the copy. The whole text must be consumed, so "0.4x" is
// rejected; infinity passes and is left to the caller's clamp.
std::optional<float> parse_f32(std::string_view s) {
    if (s.empty()) return std::nullopt;
    std::string text(s);
    char* end = nullptr;
    float v = std::strtof(text.c_str(), &end);
    if (end != text.c_str() + text.size() || std::isnan(v)) return std::nullopt;
    return v;
}

}  // namespace

AudioDeviceDirectory AudioDeviceDirectory::from_graph(const media::audio::AudioGraph& graph) {
    AudioDeviceDirectory d;
    for (const auto& n : graph.sinks) d.sinks.push_back({n.label, n.id, n.is_default});
    for (const auto& n : graph.sources) d.sources.push_back({n.label, n.id, n.is_default});
    return d;
}

// The first entry flagged as default wins; with none flagged the result is empty.
std::optional<std::string> AudioDeviceDirectory::default_output_label() const {
    for (const auto& e : sinks)
        if (e.is_default) return e.label;
    return std::nullopt;
}

std::optional<std::string> AudioDeviceDirectory::default_input_label() const {
    for (const auto& e : sources)
        if (e.is_default) return e.label;
    return std::nullopt;
}

CallStatus run_wpctl(const std::vector<std::string>& args, std::uint64_t bound_secs) {
    auto r = timedexec::run("wpctl", std::span<const std::string>(args), std::nullopt,
                            kWpctlOutputLimit, bound_secs);
    if (!r) {
        std::string why = r.error().text();
        // Name the cut plainly: the person should know the command hung, not that it failed.
        if (why.starts_with("timed out")) why += "; the command was stopped";
        return std::unexpected("wpctl control failed: " + why);
    }
    // The command ran but exited with failure, so its own error output becomes the message, cut to
    // 512 before trimming.
    if (!r->success())
        return std::unexpected(std::string(
            textutil::trim(textutil::first_chars(textutil::lossy_utf8(r->stderr), 512))));
    return {};
}

std::optional<std::string> query_wpctl(const std::vector<std::string>& args,
                                       std::uint64_t bound_secs) {
    auto r = timedexec::run("wpctl", std::span<const std::string>(args), std::nullopt,
                            kWpctlOutputLimit, bound_secs);
    if (!r || !r->success()) return std::nullopt;
    return textutil::lossy_utf8(r->stdout);
}

// Reads the first word after the first colon of the first line: "Volume: 0.40 [MUTED]" gives 0.4,
// and "Volume: 1.20" is clamped to 1.0. A missing colon or an unreadable number gives the fallback
// level.
float parse_input_level(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) return kFallbackInputLevel;
    std::string_view rest = line.substr(colon + 1);
    // When there is no second colon, find returns npos and substr keeps the whole rest.
    rest = rest.substr(0, rest.find(':'));
    rest = textutil::trim(rest);
    size_t end = 0;
    while (end < rest.size() && !ascii_space(rest[end])) ++end;
    auto v = parse_f32(rest.substr(0, end));
    if (!v) return kFallbackInputLevel;
    return std::clamp(*v, 0.0f, 1.0f);
}

float read_default_input_level(std::uint64_t bound_secs) {
    auto out = query_wpctl({"get-volume", "@DEFAULT_AUDIO_SOURCE@"}, bound_secs);
    if (!out) return kFallbackInputLevel;
    return parse_input_level(*out);
}

// Makes one pass in which block remembers the list that entries belong to. Under "Sinks:", the
// line "│  * 46. Speaker [vol: 0.40]" yields label "Speaker", id 46 and the default flag. Lines
// that do not fit this shape are skipped.
AudioDeviceDirectory parse_wpctl_status(std::string_view text) {
    enum class Block { None, Sinks, Sources };
    AudioDeviceDirectory dir;
    Block block = Block::None;
    // wpctl lists Video sinks and sources under the same headings; only the other top-level
    // sections (Audio, and any without a name we know) hold audio devices.
    bool video = false;
    size_t start = 0;
    // The bound includes text.size() so that a last line without a newline is still handled; size
    // + 1 then ends the loop.
    while (start <= text.size()) {
        size_t nl = text.find('\n', start);
        std::string_view line =
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        start = nl == std::string_view::npos ? text.size() + 1 : nl + 1;

        std::string_view t = trim_tree_start(line);
        // Lines holding only tree characters are skipped before block can be reset, so they do not
        // end a list.
        if (t.empty()) continue;
        // Only an unindented line can change this flag, so it holds for everything indented
        // beneath that heading.
        if (tree_char(line) == 0) video = t.starts_with("Video");
        if (video) {
            block = Block::None;
            continue;
        }
        // The two known headings must be tested before the general check for a trailing colon,
        // which would close the list.
        if (t.starts_with("Sinks:")) {
            block = Block::Sinks;
            continue;
        }
        if (t.starts_with("Sources:")) {
            block = Block::Sources;
            continue;
        }
        const bool indented = tree_char(line) > 0;
        // Any other heading, or any unindented line, ends the current list, so entries beneath it
        // are not taken for devices.
        if (!indented || textutil::trim(t).ends_with(':')) {
            block = Block::None;
            continue;
        }
        if (block == Block::None) continue;

        bool is_default = false;
        // The star stands before the id and must go first, or parse_u32 would reject the text.
        if (t.starts_with('*')) {
            is_default = true;
            t.remove_prefix(1);
            t = trim_tree_start(t);
        }
        // Only the first dot separates id and label, so "46. Dev 2.0" keeps "Dev 2.0".
        const size_t dot = t.find('.');
        if (dot == std::string_view::npos) continue;
        auto id = parse_u32(textutil::trim(t.substr(0, dot)));
        if (!id) continue;
        std::string_view label = textutil::trim(t.substr(dot + 1));
        // Cuts from the last bracket: "Mic [USB] [vol: 0.50]" becomes "Mic [USB]".
        if (size_t br = label.rfind('['); br != std::string_view::npos)
            label = textutil::trim(label.substr(0, br));
        (block == Block::Sinks ? dir.sinks : dir.sources)
            .push_back({std::string(label), *id, is_default});
    }
    return dir;
}

// NaN is handled separately because clamp would pass it through. 45 becomes "0.45" and 150 becomes
// "1.00"; this format keeps a dot as decimal separator whatever the locale.
std::string wpctl_level_argument(float percent) {
    float p = std::isnan(percent) ? 0.0f : std::clamp(percent, 0.0f, 100.0f);
    float level = std::clamp(p / 100.0f, 0.0f, 1.0f);
    return fmt::format("{:.2f}", level);
}

CallStatus WpctlInputLevel::set_input_level(float percent) {
    return run_wpctl({"set-volume", "@DEFAULT_AUDIO_SOURCE@", wpctl_level_argument(percent)},
                     bound_);
}

CallStatus WpctlDefaultDevice::set_default(std::uint32_t node_id) {
    return run_wpctl({"set-default", std::to_string(node_id)}, bound_);
}

CallStatus GraphInputLevel::set_input_level(float percent) {
    // The graph is enumerated on each call, so the id is that of the default source at this
    // moment.
    const media::audio::AudioGraph g = enumerator_->enumerate();
    const auto* source = g.default_source();
    if (!source) return std::unexpected(std::string("there is no input device"));
    float p = std::isnan(percent) ? 0.0f : std::clamp(percent, 0.0f, 100.0f);
    return graph_->set_node_volume(source->id, std::clamp(p / 100.0f, 0.0f, 1.0f));
}

// Looks the id up in a fresh graph, because sinks and sources have separate setters. An id found
// in neither list returns an error without calling a setter.
CallStatus GraphDefaultDevice::set_default(std::uint32_t node_id) {
    const media::audio::AudioGraph g = enumerator_->enumerate();
    for (const auto& n : g.sinks)
        if (n.id == node_id) return graph_->set_default_sink(node_id);
    for (const auto& n : g.sources)
        if (n.id == node_id) return graph_->set_default_source(node_id);
    return std::unexpected(fmt::format("audio device {} is not available", node_id));
}

}  // namespace settings::sections::sound
