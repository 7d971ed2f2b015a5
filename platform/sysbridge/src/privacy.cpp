/*
 * Reports which programs capture sound or video, whether a camera exists and whether the
 * microphone is muted. get_privacy_status makes the backend choice on each call: the simulated
 * device's document is read by simulated_status, while the real path runs pw-dump and hands its
 * output to status_from_dump, which works on the text alone. If the graph shows no camera, the
 * directory of video devices is searched as well. Real-path failures come back as a status whose
 * `unavailable` holds the reason, so callers must look at that field before trusting the others.
 */
#include <algorithm>
#include <fstream>
#include <sysbridge/privacy.hpp>
#include <timedexec/timedexec.hpp>

#include "device_call.hpp"
#include "pending_service.hpp"

namespace sysbridge::privacy {

using detail::Json;

namespace {

constexpr std::uint64_t kDumpBoundSecs = 5;
// A busy graph dumps a few hundred kilobytes.
constexpr std::size_t kDumpCap = 16u << 20;

// The range is checked before narrowing: with max 2, a stored 258 gives the fallback, where a bare
// cast would turn it into 2.
std::uint8_t code(const Json& obj, const char* key, std::uint8_t max, std::uint8_t fallback) {
    auto v = detail::opt_uint(obj, key);
    return v && *v <= max ? static_cast<std::uint8_t>(*v) : fallback;
}

// Gives a shared null value when `o` is no object or lacks the key, so lookups can be chained
// without checks between them. Otherwise the reference points into `o`, which must outlive it.
const Json& member(const Json& o, const char* key) {
    static const Json kNone;
    if (!o.is_object()) return kNone;
    auto it = o.find(key);
    return it == o.end() ? kNone : *it;
}

std::string text(const Json& o, const char* key) {
    const Json& v = member(o, key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

// Accepts a JSON boolean or the exact text "true"; anything else, such as "1" or a missing key, is
// false.
bool truthy(const Json& o, const char* key) {
    const Json& v = member(o, key);
    if (v.is_boolean()) return v.get<bool>();
    return v.is_string() && v.get<std::string>() == "true";
}

// The node a "default" metadata entry names: {"name": "..."}, or that object as a JSON text.
std::string named(const Json& value) {
    if (value.is_object()) return text(value, "name");
    if (value.is_string()) {
        // Parsing without exceptions: malformed text gives a discarded value and so an empty name.
        // Text that parses to something other than an object also ends up empty, through member().
        auto inner = Json::parse(value.get<std::string>(), nullptr, false);
        if (!inner.is_discarded()) return text(inner, "name");
    }
    return {};
}

// The "mute" of a node's Props parameters; nothing when the node gives none.
std::optional<bool> mute_of(const Json& node) {
    const Json& props = member(member(member(node, "info"), "params"), "Props");
    if (!props.is_array()) return std::nullopt;
    // The first entry with a boolean "mute" decides; entries without one are passed over.
    for (const auto& p : props)
        if (const Json& m = member(p, "mute"); m.is_boolean()) return m.get<bool>();
    return std::nullopt;
}

// The name a person knows the stream's program by.
std::string application_of(const Json& props) {
    // In order of preference, and an empty value counts as missing: a stream with an empty
    // application.name and no description is shown by its binary's name.
    for (const char* key :
         {"application.name", "node.description", "application.process.binary", "node.name"})
        if (auto s = text(props, key); !s.empty()) return s;
    return "An application";
}

PrivacyStatus simulated_status() {
    auto r = detail::read_op("privacy.get_privacy_status", [](const Json& doc) {
        PrivacyStatus s;
        auto p = doc.find("privacy");
        if (p == doc.end() || !p->is_object()) return s;
        if (auto uses = p->find("active_uses"); uses != p->end() && uses->is_array())
            for (const auto& u : *uses) {
                if (!u.is_object()) continue;
                auto kind = detail::opt_uint(u, "kind");
                auto name = detail::str_or(u, "name");
                // Kinds are 0 for sound and 1 for video, as status_from_dump sets them. An entry
                // with another kind or without a name is dropped, and the rest still count.
                if (name.empty() || !kind || *kind > 1) continue;
                s.active_uses.push_back({name, static_cast<std::uint8_t>(*kind)});
            }
        s.camera_present = detail::bool_or(*p, "camera_present");
        // A missing or too large mute code becomes 2, which differs from both 0 (not muted) and 1
        // (muted); the switch codes fall back to 0.
        s.microphone_mute = code(*p, "microphone_mute", 2, 2);
        s.microphone_switch = code(*p, "microphone_switch", 3, 0);
        s.camera_switch = code(*p, "camera_switch", 3, 0);
        return s;
    });
    // What cannot be read counts as unavailable.
    return r ? std::move(*r) : PrivacyStatus{};
}

backends::Choice chosen() {
    return backends::choose("privacy", "pipewire", detail::pipewire_absent,
                            {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE"},
                            backends::Announce{{}, {backends::pipewire_socket()}});
}

}  // namespace

// One pass over the graph collects uses, cameras, sources and the default source's name. The
// microphone is settled after the loop, because the metadata naming the default may come after the
// nodes.
std::expected<PrivacyStatus, std::string> status_from_dump(std::string_view json) {
    auto d = Json::parse(json, nullptr, false);
    if (d.is_discarded() || !d.is_array())
        return std::unexpected(std::string("PipeWire gave an unreadable graph"));
    PrivacyStatus s;
    std::string default_source;
    // Points into `d`, which must stay unchanged until the source has been picked.
    std::vector<const Json*> sources;
    for (const auto& o : d) {
        const std::string type = text(o, "type");
        if (type == "PipeWire:Interface:Metadata") {
            if (text(member(o, "props"), "metadata.name") != "default") continue;
            const Json& list = member(o, "metadata");
            if (!list.is_array()) continue;
            for (const auto& m : list) {
                // Holds for either order of the entries: the running default overwrites whatever
                // is there, and the configured one is taken only while no name is known.
                const std::string key = text(m, "key");
                // The running default wins over the configured one.
                if (key == "default.audio.source" ||
                    (key == "default.configured.audio.source" && default_source.empty()))
                    default_source = named(member(m, "value"));
            }
            continue;
        }
        if (type != "PipeWire:Interface:Node") continue;
        const Json& props = member(member(o, "info"), "props");
        const std::string cls = text(props, "media.class");
        if (cls == "Audio/Source" || cls == "Audio/Duplex") {
            sources.push_back(&o);
        } else if (cls == "Video/Source") {
            s.camera_present = true;
        } else if (cls == "Stream/Input/Audio" || cls == "Stream/Input/Video") {
            const bool camera = cls == "Stream/Input/Video";
            // A sound stream that marks itself as a monitor is not reported as a use; for video
            // streams the mark is not looked at.
            if (!camera && truthy(props, "stream.monitor")) continue;
            PrivacyUse use{application_of(props), static_cast<std::uint8_t>(camera ? 1 : 0)};
            // A program with several microphone streams yields equal entries and is listed once.
            if (std::find(s.active_uses.begin(), s.active_uses.end(), use) == s.active_uses.end())
                s.active_uses.push_back(std::move(use));
        }
    }
    if (!sources.empty()) {
        // The first source stands in when no default is named or the named one is not in the
        // graph.
        const Json* source = sources.front();
        for (const Json* n : sources)
            if (text(member(member(*n, "info"), "props"), "node.name") == default_source)
                source = n;
        // A source that gives no mute is reported as not muted. Without any source this is not
        // reached and the field keeps its initial value.
        s.microphone_mute = mute_of(*source).value_or(false) ? 1 : 0;
    }
    return s;
}

// Looks for a "video*" entry whose index file reads 0. One camera may have several such nodes,
// numbered by index. A directory that is missing or cannot be read sets `ec`, which ends the loop
// with false.
bool video_capture_device(const std::filesystem::path& video_devices) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(video_devices, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (!it->path().filename().string().starts_with("video")) continue;
        std::ifstream in(it->path() / "index");
        std::string index;
        if (in >> index && index == "0") return true;
    }
    return false;
}

PrivacyStatus get_privacy_status(const std::filesystem::path& video_devices) {
    const auto c = chosen();
    if (c.simulated()) return simulated_status();
    auto failed = [](std::string why) {
        // Nothing is known: no camera, no microphone, no use of either is claimed.
        PrivacyStatus none;
        none.unavailable = std::move(why);
        return none;
    };
    if (c.unavailable()) return failed(c.missing());
    auto r = timedexec::run("pw-dump", {}, std::nullopt, kDumpCap, kDumpBoundSecs);
    // Truncated output is refused even after a successful exit, since a graph cut at kDumpCap is
    // incomplete.
    if (!r || !r->success() || r->stdout_truncated) {
        backends::recheck("privacy");
        if (!r && r.error().message.starts_with("could not start"))
            return failed("PipeWire's tools (pw-dump) are not installed");
        return failed("PipeWire did not answer");
    }
    auto s = status_from_dump(r->stdout);
    if (!s) return failed(s.error());
    // The graph is asked first; the directory can only add a camera PipeWire does not show, never
    // take one away.
    if (!s->camera_present) s->camera_present = video_capture_device(video_devices);
    return std::move(*s);
}

}  // namespace sysbridge::privacy
