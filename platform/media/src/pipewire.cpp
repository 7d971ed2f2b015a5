/*
 * Reads the PipeWire graph by running pw-dump and parsing its JSON, and changes it by running
 * wpctl and pw-metadata. parse_dump merges the printed arrays into the latest objects, sorts them
 * into nodes, streams, cards and metadata, and only then resolves defaults and stream targets,
 * because those may refer to nodes printed later. The parsing helpers hand out references and
 * pointers into the merged JSON, which must therefore stay alive and unchanged until parsing ends.
 * Control calls that must check an id, routing number or profile read a fresh graph first, while
 * volume and mute go straight to wpctl.
 */
#include <fmt/format.h>
#include <unistd.h>
#include <vyrn_rt/log.h>

#include <algorithm>
#include <backends/backends.hpp>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <media/pipewire.hpp>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <textutil/textutil.hpp>
#include <timedexec/timedexec.hpp>
#include <vector>

#include "fail.hpp"

namespace media::pipewire {

using Json = nlohmann::ordered_json;
using Status = std::expected<void, std::string>;
using audio::AudioCard;
using audio::AudioGraph;
using audio::AudioNode;
using audio::AudioStream;

namespace {

// pw-dump of a busy desktop is a few hundred kilobytes; leave plenty of room.
constexpr std::size_t kDumpCap = 64u << 20;
// Default limit for a tool's output. Exceeding it makes run_tool fail; cut-off text is not passed
// on.
constexpr std::size_t kToolCap = 1u << 20;

using media::detail::fail;

// A static object, so that member() can return a reference to it that stays valid after the call.
const Json& empty_object() {
    static const Json e = Json::object();
    return e;
}

// A missing key and a parent that is not an object both give an empty object, so lookups such as
// info, params, Props can be chained without checks. A key that is present with null gives that
// null, which the next step again treats as empty.
const Json& member(const Json& o, std::string_view key) {
    if (!o.is_object()) return empty_object();
    auto it = o.find(key);
    return it == o.end() ? empty_object() : *it;
}

// An empty string counts as absent, so the value_or chains built on this move on to their next
// choice.
std::optional<std::string> str(const Json& o, std::string_view key) {
    const Json& v = member(o, key);
    if (v.is_string() && !v.get_ref<const std::string&>().empty()) return v.get<std::string>();
    return std::nullopt;
}

// Numbers come as JSON numbers or as numeric text (metadata values, some properties).
std::optional<std::uint32_t> as_uint(const Json& v) {
    // Tested before the signed case because the JSON library's is_number_integer() is also true
    // for unsigned numbers. Fractional numbers match no branch and give nothing.
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n <= 0xffffffffu) return static_cast<std::uint32_t>(n);
        return std::nullopt;
    }
    if (v.is_number_integer()) {
        auto n = v.get<std::int64_t>();
        if (n >= 0 && n <= 0xffffffffLL) return static_cast<std::uint32_t>(n);
        return std::nullopt;
    }
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        // Ten digits is the length of 4294967295, so stoull cannot overflow. "4294967296" passes
        // this test and is refused by the range check below, while "-1" and "0x10" already fail on
        // their non-digits.
        if (s.empty() || s.size() > 10 ||
            !std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }))
            return std::nullopt;
        auto n = std::stoull(s);
        if (n <= 0xffffffffu) return static_cast<std::uint32_t>(n);
    }
    return std::nullopt;
}

std::optional<std::uint32_t> uint_member(const Json& o, std::string_view key) {
    return as_uint(member(o, key));
}

const Json& props_of(const Json& o) { return member(member(o, "info"), "props"); }

// The first entry of a parameter list (info.params.<name>) that has `key`.
const Json* param_with(const Json& o, std::string_view name, std::string_view key) {
    const Json& list = member(member(member(o, "info"), "params"), name);
    if (!list.is_array()) return nullptr;
    // Entries without the key are skipped because a list may hold several objects, and the wanted
    // one need not come first. The result points into `o`.
    for (const auto& p : list)
        if (p.is_object() && p.contains(key)) return &p;
    return nullptr;
}

// Entries that are not numbers are left out. An empty result means that no volume is known, which
// callers keep apart from a volume of zero.
std::vector<float> channel_volumes(const Json& o) {
    std::vector<float> out;
    const Json* p = param_with(o, "Props", "channelVolumes");
    if (!p) return out;
    for (const auto& v : (*p)["channelVolumes"])
        if (v.is_number()) out.push_back(v.get<float>());
    return out;
}

// Turns the linear channel volumes into the single value shown to users: first the mean, then its
// cube root. Channels of 0.125 and 0 have the mean 0.0625, whose cube root rounds to 0.3969.
// Without channel volumes there is no result, so a division by zero cannot happen.
std::optional<float> user_volume(const Json& o) {
    auto ch = channel_volumes(o);
    if (ch.empty()) return std::nullopt;
    double sum = 0;
    for (float v : ch) sum += std::max(0.0f, v);
    double user = std::cbrt(sum / static_cast<double>(ch.size()));
    // Four decimals drop the float noise of the cube root (0.064 reads back as 0.4).
    user = std::round(user * 10000.0) / 10000.0;
    // Amplified nodes are reported as full volume: a linear 8 has the cube root 2 and is cut to 1.
    return static_cast<float>(std::clamp(user, 0.0, 1.0));
}

// A node without a boolean mute entry reads as not muted.
bool muted(const Json& o) {
    const Json* p = param_with(o, "Props", "mute");
    return p && (*p)["mute"].is_boolean() && (*p)["mute"].get<bool>();
}

std::uint32_t channel_count(const Json& o) {
    // The current volumes come first as they show the channels in use, then the declared property,
    // then the first offered format with a channel entry. If that entry is not a plain number, for
    // example an object describing choices, the count falls back to stereo.
    if (auto ch = channel_volumes(o); !ch.empty()) return static_cast<std::uint32_t>(ch.size());
    if (auto n = uint_member(props_of(o), "audio.channels")) return *n;
    if (const Json* f = param_with(o, "EnumFormat", "channels"))
        if (auto n = as_uint((*f)["channels"])) return *n;
    return 2;
}

std::optional<std::string> codec(const Json& props) {
    auto c = str(props, "api.bluez5.codec");
    if (!c) return std::nullopt;
    // Makes the name readable, so "sbc_xq" becomes "SBC XQ". The cast to unsigned char is required
    // because toupper is undefined for negative values.
    for (auto& ch : *c)
        ch = ch == '_' ? ' ' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return c;
}

// A metadata value naming a node: {"name": "..."} as an object or as JSON text.
std::optional<std::string> named(const Json& v) {
    if (v.is_object()) return str(v, "name");
    if (!v.is_string()) return std::nullopt;
    // Parsing runs with exceptions off: text that is not JSON gives a discarded value, which is
    // not an object.
    auto inner = Json::parse(v.get<std::string>(), nullptr, false);
    if (inner.is_object()) return str(inner, "name");
    // Anything that does not hold an object is taken as the bare node name.
    return v.get<std::string>();
}

// One metadata setting. The value is not copied but points into the merged dump, so entries must
// not outlive it.
struct Entry {
    // The id of the object the setting applies to; the defaults are looked up under subject 0.
    std::uint32_t subject = 0;
    std::string key;
    const Json* value = nullptr;
};

AudioNode node_of(const Json& o, std::uint32_t id) {
    const Json& p = props_of(o);
    AudioNode n;
    n.id = id;
    n.name = str(p, "node.name").value_or(fmt::format("node {}", id));
    // The label falls back from description to nick to the name, which itself is never empty
    // because of the "node N" fallback above.
    n.label = str(p, "node.description").value_or(str(p, "node.nick").value_or(n.name));
    n.codec = codec(p);
    n.channels = channel_count(o);
    // Routing uses the object's serial, which is a different number from its id. The id stands in
    // only when no serial is given.
    n.routing = uint_member(p, "object.serial").value_or(id);
    return n;
}

// pw-dump prints the graph as a list of arrays: besides the snapshot, objects that change or go
// away while it runs come as further arrays, before or after it, a removed object as
// {"id": N, "info": null}. Applying every array in print order gives the latest graph.
std::expected<Json, std::string> latest_objects(std::string_view json) {
    // Slots keep the order in which ids first appeared. A removed object leaves a null in its slot
    // instead of being erased, because erasing would shift the indexes held in `at`.
    std::vector<Json> objects;
    std::map<std::uint32_t, std::size_t> at;  // id -> index in `objects`
    try {
        std::istringstream in{std::string(json)};
        bool any = false;
        for (in >> std::ws; !in.eof(); in >> std::ws) {
            // Checked for each array. Leading text means there was no dump at all, while text
            // after a valid array means damaged output, hence the two messages.
            if (in.peek() != '[') {
                if (!any) return fail("pw-dump gave no object list");
                return fail("pw-dump gave unreadable output: text after the object list");
            }
            Json list;
            in >> list;
            any = true;
            for (auto& o : list) {
                // Objects without a usable id cannot be matched with later changes, so they are
                // dropped.
                auto id = o.is_object() ? uint_member(o, "id") : std::nullopt;
                if (!id) continue;
                // Both conditions are needed: an object that still states its type is kept even if
                // its info is null.
                const bool removed =
                    o.contains("info") && o["info"].is_null() && !o.contains("type");
                auto found = at.find(*id);
                if (removed) {
                    if (found != at.end()) objects[found->second] = nullptr;
                    // Forgetting the id lets it be used again. If 40 is removed and a later array
                    // brings a new 40, that one gets a fresh slot at the end.
                    at.erase(*id);
                } else if (found != at.end()) {
                    objects[found->second] = std::move(o);
                } else {
                    at.emplace(*id, objects.size());
                    objects.push_back(std::move(o));
                }
            }
        }
        if (!any) return fail("pw-dump gave no object list");
    } catch (const std::exception& e) {
        // Malformed or cut-off JSON makes the stream read throw. The whole dump is then rejected,
        // including arrays that were read before.
        return fail(fmt::format("pw-dump gave unreadable output: {}", e.what()));
    }
    // The array may contain nulls for removed objects, so the reader has to skip entries that are
    // not objects.
    return Json(std::move(objects));
}

// The entries of the "default" metadata object.
void read_default_metadata(const Json& o, std::vector<Entry>& meta) {
    // Metadata objects are read from a top-level "props", not from info.props as nodes are. One
    // without a name differs from "default" too and is ignored.
    if (str(member(o, "props"), "metadata.name") != "default") return;
    const Json& list = member(o, "metadata");
    if (!list.is_array()) return;
    for (const auto& m : list) {
        auto subject = uint_member(m, "subject");
        auto key = str(m, "key");
        if (subject && key && m.contains("value")) meta.push_back({*subject, *key, &m["value"]});
    }
}

// An application's audio stream; nothing for a monitor or for this program's own streams.
std::optional<AudioStream> stream_of(const Json& o, std::uint32_t id, const Json& props,
                                     bool playback) {
    const Json& monitor = member(props, "stream.monitor");
    // The flag may arrive as a boolean or as text, so both forms are accepted.
    if ((monitor.is_boolean() && monitor.get<bool>()) || (monitor.is_string() && monitor == "true"))
        return std::nullopt;
    // The mark carries a process id. Only streams of this very process are hidden; those of a
    // second running instance still show up.
    if (uint_member(props, kOwnStreamMark) == static_cast<std::uint32_t>(::getpid()))
        return std::nullopt;
    AudioStream s;
    s.id = id;
    s.playback = playback;
    s.name = str(props, "application.name")
                 .value_or(
                     str(props, "node.description").value_or(str(props, "node.name").value_or("")));
    auto media = str(props, "media.name");
    // The media name is kept only when it adds something, so a stream called "Player" that plays
    // "Player" gets no detail.
    if (media && *media != s.name) s.detail = media;
    s.volume = user_volume(o);
    s.muted = muted(o);
    return s;
}

AudioCard card_of(const Json& o, std::uint32_t id, const Json& props) {
    AudioCard c;
    c.id = id;
    c.name =
        str(props, "device.description")
            .value_or(str(props, "device.nick").value_or(str(props, "device.name").value_or("")));
    const Json& profiles = member(member(member(o, "info"), "params"), "EnumProfile");
    if (profiles.is_array())
        for (const auto& p : profiles) {
            auto index = uint_member(p, "index");
            // A profile is selected by its index, so one without an index could not be chosen and
            // is left out.
            if (!index) continue;
            // Only an explicit "no" makes a profile unavailable; "unknown" or a missing entry
            // leaves it selectable.
            c.profiles.push_back({str(p, "description").value_or(str(p, "name").value_or("")),
                                  *index, str(p, "available") != "no"});
        }
    // Without such an entry the active profile stays unset, which differs from profile 0.
    if (const Json* active = param_with(o, "Profile", "index"))
        c.active_profile = as_uint((*active)["index"]);
    return c;
}

// The default sink and source: the metadata's current default, else the configured one.
void mark_defaults(AudioGraph& g, const std::vector<Entry>& meta) {
    auto default_name = [&](const char* key, const char* configured) -> std::optional<std::string> {
        std::optional<std::string> fallback;
        for (const auto& e : meta) {
            if (e.subject != 0) continue;
            // The current default ends the search at once, while the configured one is only
            // remembered. The result therefore does not depend on which of the two is printed
            // first.
            if (e.key == key) return named(*e.value);
            if (e.key == configured) fallback = named(*e.value);
        }
        return fallback;
    };
    auto mark = [](std::vector<AudioNode>& nodes, const std::optional<std::string>& name) {
        if (!name) return;
        // Only the first node with the name is marked. If the default device is not in the graph,
        // no node is marked.
        for (auto& n : nodes)
            if (n.name == *name) {
                n.is_default = true;
                return;
            }
    };
    mark(g.sinks, default_name("default.audio.sink", "default.configured.audio.sink"));
    mark(g.sources, default_name("default.audio.source", "default.configured.audio.source"));
}

// Each stream's target: from the metadata, else from the stream's own properties.
void resolve_targets(AudioGraph& g, const std::vector<Entry>& meta,
                     std::map<std::uint32_t, const Json*>& stream_objs) {
    auto find_target = [&](const AudioStream& s, const Json& value,
                           bool by_serial) -> std::optional<std::uint32_t> {
        // A playback stream can only lead to a sink and a recording stream to a source, so a
        // number belonging to the other kind gives no target.
        const auto& nodes = s.playback ? g.sinks : g.sources;
        auto number = as_uint(value);
        std::optional<std::string> text =
            value.is_string() ? std::optional(value.get<std::string>()) : std::nullopt;
        for (const auto& n : nodes) {
            // target.object holds a serial and target.node an id, but the result is an id in both
            // cases. For a node with id 41 and serial 57, target.object 57 gives 41. Numeric text
            // is treated as a number and not as a name, and -1 is neither, so it gives no target.
            if (number && (by_serial ? n.routing : n.id) == *number) return n.id;
            if (!number && text && n.name == *text) return n.id;
        }
        return std::nullopt;
    };
    for (auto* list : {&g.playback_streams, &g.recording_streams})
        for (auto& s : *list) {
            const Json* by_object = nullptr;
            const Json* by_node = nullptr;
            for (const auto& e : meta) {
                if (e.subject != s.id) continue;
                if (e.key == "target.object") by_object = e.value;
                if (e.key == "target.node") by_node = e.value;
            }
            // target.object takes precedence over target.node, and metadata over the stream's own
            // properties. The choice goes by presence: a target.object that matches no node leaves
            // the stream without a target and does not fall back to the next source.
            if (by_object)
                s.target = find_target(s, *by_object, true);
            else if (by_node)
                s.target = find_target(s, *by_node, false);
            else {
                // The lookup finds an object for every listed stream, because parse_dump stores
                // the pointer just before it adds the stream.
                const Json& p = props_of(*stream_objs[s.id]);
                if (p.contains("target.object"))
                    s.target = find_target(s, p["target.object"], true);
                else if (p.contains("node.target"))
                    s.target = find_target(s, p["node.target"], false);
            }
        }
}

}  // namespace

std::expected<AudioGraph, std::string> parse_dump(std::string_view json) {
    auto objects = latest_objects(json);
    if (!objects) return std::unexpected(std::move(objects.error()));
    // The entries in `meta` and the pointers in `stream_objs` lead into this array, so it must not
    // be changed while they are in use.
    const Json& d = *objects;

    AudioGraph g;
    std::vector<Entry> meta;
    // Per stream id, the raw node object (for its own target properties).
    std::map<std::uint32_t, const Json*> stream_objs;
    for (const auto& o : d) {
        if (!o.is_object()) continue;
        auto id = uint_member(o, "id");
        if (!id) continue;
        const std::string type = str(o, "type").value_or("");
        if (type == "PipeWire:Interface:Metadata") {
            read_default_metadata(o, meta);
            continue;
        }
        const Json& props = props_of(o);
        const std::string cls = str(props, "media.class").value_or("");
        if (type == "PipeWire:Interface:Node") {
            // A duplex node is entered as both sink and source, with the same id in each list.
            if (cls == "Audio/Sink" || cls == "Audio/Duplex") g.sinks.push_back(node_of(o, *id));
            if (cls == "Audio/Source" || cls == "Audio/Source/Virtual" || cls == "Audio/Duplex")
                g.sources.push_back(node_of(o, *id));
            if (cls == "Stream/Output/Audio" || cls == "Stream/Input/Audio") {
                auto s = stream_of(o, *id, props, cls == "Stream/Output/Audio");
                if (!s) continue;
                stream_objs[s->id] = &o;
                (s->playback ? g.playback_streams : g.recording_streams).push_back(std::move(*s));
            }
        } else if (type == "PipeWire:Interface:Device" && cls == "Audio/Device") {
            g.cards.push_back(card_of(o, *id, props));
        }
    }
    // Both steps run after the loop because metadata can be printed before the nodes it names, and
    // targets are searched in the complete sink and source lists.
    mark_defaults(g, meta);
    resolve_targets(g, meta, stream_objs);
    return g;
}

namespace {

// Without a newline, find gives npos and substr takes the whole text.
std::string first_line(std::string_view text) {
    auto nl = text.find('\n');
    return std::string(textutil::trim_end(text.substr(0, nl)));
}

// Runs a tool; its stdout on success, else "<program>: <why>".
std::expected<std::string, std::string> run_tool(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 std::size_t cap = kToolCap,
                                                 std::uint64_t bound = kCommandBoundSecs) {
    auto r = timedexec::run(program, args, std::nullopt, cap, bound);
    if (!r) return fail(fmt::format("{}: {}", program, r.error().text()));
    if (!r->success()) {
        std::string why = first_line(r->stderr);
        // stderr is preferred for the reason. If it is empty the first line of stdout is used, and
        // only then the exit code or signal.
        if (why.empty()) why = first_line(r->stdout);
        if (why.empty())
            why = r->status.code ? fmt::format("exit code {}", *r->status.code)
                                 : fmt::format("ended by signal {}", r->status.signal.value_or(0));
        return fail(fmt::format("{} failed: {}", program, why));
    }
    // Cut-off output is an error even after a successful exit, because a partial dump would not
    // describe the whole graph.
    if (r->stdout_truncated)
        return fail(fmt::format("{}: output larger than {} bytes", program, cap));
    // The explicit move is needed because the text is a member of the result, not a local variable
    // that would be moved on return.
    return std::move(r->stdout);
}

// wpctl on one object; "not found" becomes the simulated device's wording.
Status wpctl(std::vector<std::string> args, std::uint32_t id, const char* what) {
    // `id` and `what` serve only the error message; the caller must already have put the id into
    // `args`.
    auto r = run_tool("wpctl", args);
    if (!r) {
        if (r.error().find("not found") != std::string::npos)
            return fail(fmt::format("audio {} {} is not available", what, id));
        return std::unexpected(r.error());
    }
    return {};
}

// The pointer leads into `g` and is valid only while that graph lives. Null means the stream has
// ended or the id belongs to something else.
const AudioStream* stream_in(const AudioGraph& g, std::uint32_t id) {
    for (const auto* list : {&g.playback_streams, &g.recording_streams})
        for (const auto& s : *list)
            if (s.id == id) return &s;
    return nullptr;
}

bool has_node(const std::vector<AudioNode>& nodes, std::uint32_t id) {
    return std::any_of(nodes.begin(), nodes.end(), [&](const AudioNode& n) { return n.id == id; });
}

// pw-metadata exits 0 even when the metadata is missing; it says what it did on stdout.
Status metadata(std::vector<std::string> args, std::string_view done) {
    std::vector<std::string> full = {"-n", "default"};
    full.insert(full.end(), args.begin(), args.end());
    auto r = run_tool("pw-metadata", full);
    if (!r) return std::unexpected(r.error());
    // `done` is the phrase the tool prints when it has acted, so its absence is treated as failure
    // despite the successful exit.
    if (r->find(done) == std::string::npos) return fail("the sound server has no default metadata");
    return {};
}

}  // namespace

std::expected<AudioGraph, std::string> read_graph() {
    // Each call runs pw-dump anew and nothing is cached, so the result is a snapshot that may be
    // outdated by the time it is used.
    auto out = run_tool("pw-dump", {}, kDumpCap);
    if (!out) return std::unexpected(out.error());
    return parse_dump(*out);
}

std::filesystem::path socket_path() { return backends::pipewire_socket(); }

std::optional<std::string> server_missing() {
    // No socket, no server: known without starting a program.
    std::error_code ec;
    // The error_code overload does not throw; a path that cannot be examined counts as no socket.
    if (!std::filesystem::exists(socket_path(), ec)) return "PipeWire is not running";
    if (!timedexec::find_program("pw-dump"))
        return "PipeWire's tools are not installed (pw-dump, wpctl; Debian: pipewire-bin)";
    auto out = run_tool("pw-dump", {}, kDumpCap, kProbeBoundSecs);
    if (!out) {
        // The tool's own message goes to the debug log only, and the caller gets the short, fixed
        // wording.
        vyrn_rt::log::debug("vyrn::media", "no PipeWire server", {{"error", out.error()}});
        return "PipeWire is not running";
    }
    auto d = Json::parse(*out, nullptr, false);
    if (!d.is_array() || d.empty()) return "PipeWire did not answer";
    return std::nullopt;
}

Status PipeWireGraphControl::set_default_sink(std::uint32_t id) {
    auto g = read_graph();
    if (!g) return std::unexpected(g.error());
    // The id must belong to a sink, so that of a source or card is refused before any tool changes
    // something. If the node disappears after this check, the "not found" handling in wpctl()
    // gives the same message.
    if (!has_node(g->sinks, id)) return fail(fmt::format("audio output {} is not available", id));
    return wpctl({"set-default", "--", std::to_string(id)}, id, "output");
}

Status PipeWireGraphControl::set_default_source(std::uint32_t id) {
    auto g = read_graph();
    if (!g) return std::unexpected(g.error());
    // Searches the sources only. A duplex node passes both here and in set_default_sink, as it is
    // in both lists.
    if (!has_node(g->sources, id)) return fail(fmt::format("audio input {} is not available", id));
    return wpctl({"set-default", "--", std::to_string(id)}, id, "input");
}

Status PipeWireGraphControl::route_stream(std::uint32_t stream, std::uint32_t routing) {
    auto g = read_graph();
    if (!g) return std::unexpected(g.error());
    const AudioStream* s = stream_in(*g, stream);
    if (!s) return fail(fmt::format("audio stream {} is no longer available", stream));
    const auto& nodes = s->playback ? g->sinks : g->sources;
    // `routing` is compared with the node's routing number, not its id, and only among nodes of
    // the stream's own direction.
    if (std::none_of(nodes.begin(), nodes.end(),
                     [&](const AudioNode& n) { return n.routing == routing; }))
        return fail(fmt::format("no audio {} has routing number {}",
                                s->playback ? "output" : "input", routing));
    // Stored under the stream's id as subject, for example stream 70, target.object, 57.
    // resolve_targets looks for exactly this entry first, so the next graph read shows the new
    // target.
    return metadata(
        {"--", std::to_string(stream), "target.object", std::to_string(routing), "Spa:Id"},
        "set property");
}

Status PipeWireGraphControl::unroute_stream(std::uint32_t stream) {
    auto g = read_graph();
    if (!g) return std::unexpected(g.error());
    if (!stream_in(*g, stream))
        return fail(fmt::format("audio stream {} is no longer available", stream));
    // Both keys have to go: with only target.object deleted, an older target.node entry would take
    // over. The loop stops at the first failure, so the second key may then remain.
    for (const char* key : {"target.object", "target.node"})
        if (auto r = metadata({"-d", "--", std::to_string(stream), key}, "delete property"); !r)
            return r;
    return {};
}

Status PipeWireGraphControl::set_node_volume(std::uint32_t id, float volume) {
    // isfinite catches NaN, which would pass both comparisons.
    if (!std::isfinite(volume) || volume < 0.0f || volume > 1.0f)
        return fail(fmt::format("volume {} is outside 0 to 1", volume));
    // The volume is on the user scale that user_volume returns, not the linear one of the
    // channels. Four decimals match the rounding there, so 0.4 is sent as "0.4000". No graph is
    // read first; an unknown id shows up through wpctl's answer.
    return wpctl({"set-volume", "--", std::to_string(id), fmt::format("{:.4f}", volume)}, id,
                 "node");
}

Status PipeWireGraphControl::set_node_mute(std::uint32_t id, bool on) {
    // The state is sent as an explicit 1 or 0 and not as a toggle, so repeating a call changes
    // nothing.
    return wpctl({"set-mute", "--", std::to_string(id), on ? "1" : "0"}, id, "node");
}

Status PipeWireGraphControl::set_device_profile(std::uint32_t card, std::uint32_t index) {
    auto g = read_graph();
    if (!g) return std::unexpected(g.error());
    auto c = std::find_if(g->cards.begin(), g->cards.end(),
                          [&](const AudioCard& x) { return x.id == card; });
    if (c == g->cards.end()) return fail(fmt::format("audio device {} is not available", card));
    // `index` is the profile's own number, not its position in the list; the two can differ
    // because card_of skips profiles without an index.
    auto p = std::find_if(c->profiles.begin(), c->profiles.end(),
                          [&](const auto& x) { return x.index == index; });
    if (p == c->profiles.end())
        return fail(fmt::format("audio device {} has no profile {}", card, index));
    // The profile exists but is marked unavailable, so it is refused by its label before wpctl
    // runs.
    if (!p->available) return fail(fmt::format("profile \"{}\" is not available", p->label));
    return wpctl({"set-profile", "--", std::to_string(card), std::to_string(index)}, card,
                 "device");
}

}  // namespace media::pipewire
