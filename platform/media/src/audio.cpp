/*
 * Serves one audio graph and one set of change calls on top of whichever backend is chosen: the
 * simulated device's JSON store, a PipeWire server, or none. enumerate() asks backend() and then
 * reads the store or PipeWire, while RealGraphControl asks again on each change and forwards to
 * the matching GraphControl. The simulated control edits the same JSON that read_graph parses, so
 * a change to a field parsed there shows at the next enumerate(). A failed reading is logged and
 * gives an empty graph; a failed change comes back as error text.
 */
#include <fmt/format.h>
#include <vyrn_rt/log.h>

#include <backends/backends.hpp>
#include <cmath>
#include <media/audio.hpp>
#include <media/pipewire.hpp>

#include "device_call.hpp"
#include "fail.hpp"

namespace media::audio {

using detail::bool_or;
using detail::Json;
using detail::node_in;
using detail::opt_str;
using detail::opt_uint;
using Status = std::expected<void, std::string>;

namespace {

using media::detail::fail;

// Fields missing from the JSON get stand-by values: the name serves as label, the id as routing
// number, and the channel count is 2. So {"id": 40, "name": "x"} gives label "x", routing 40 and 2
// channels.
std::vector<AudioNode> nodes(const Json& a, const char* key, const char* default_key) {
    std::vector<AudioNode> out;
    auto def = opt_uint(a, default_key);
    for (const auto& n : a.value(key, Json::array())) {
        AudioNode x;
        x.id = opt_uint(n, "id").value_or(0);
        x.name = opt_str(n, "name").value_or("");
        x.label = opt_str(n, "label").value_or(x.name);
        x.codec = opt_str(n, "codec");
        x.channels = opt_uint(n, "channels").value_or(2);
        x.routing = opt_uint(n, "routing").value_or(x.id);
        // The default is kept once beside the list, as an id. With no such key, or an id not in
        // the list, no node is marked.
        x.is_default = def && *def == x.id;
        out.push_back(std::move(x));
    }
    return out;
}

// A store without a usable audio service gives an empty graph and no error, so callers cannot tell
// it from a service that has no devices.
AudioGraph read_graph(const Json& d) {
    AudioGraph g;
    auto a = detail::service(d);
    if (!a) return g;
    const Json& audio = **a;
    g.sinks = nodes(audio, "sinks", "default_sink");
    g.sources = nodes(audio, "sources", "default_source");
    for (const auto& s : audio.value("streams", Json::array())) {
        AudioStream x;
        x.name = opt_str(s, "name").value_or("");
        x.detail = opt_str(s, "detail");
        x.id = opt_uint(s, "id").value_or(0);
        x.target = opt_uint(s, "target");
        // Anything but a JSON number leaves the volume AudioStream starts with.
        if (auto it = s.find("volume"); it != s.end() && it->is_number())
            x.volume = it->get<float>();
        // A stream that does not say counts as playback. The flag also picks the list the stream
        // goes into, and route_stream uses the same fallback, so both agree on its direction.
        x.playback = bool_or(s, "playback", true);
        x.muted = bool_or(s, "muted");
        (x.playback ? g.playback_streams : g.recording_streams).push_back(std::move(x));
    }
    for (const auto& c : audio.value("cards", Json::array())) {
        AudioCard x;
        x.name = opt_str(c, "label").value_or(opt_str(c, "name").value_or(""));
        x.id = opt_uint(c, "id").value_or(0);
        x.active_profile = opt_uint(c, "active_profile");
        // A profile keeps the index the store gives it, which need not be its position in the
        // list; set_device_profile looks it up by that index.
        for (const auto& p : c.value("profiles", Json::array()))
            x.profiles.push_back({opt_str(p, "label").value_or(""),
                                  opt_uint(p, "index").value_or(0), bool_or(p, "available", true)});
        g.cards.push_back(std::move(x));
    }
    return g;
}

// The node or stream with this id, searched in sinks, sources and streams.
Json* any_node(Json& a, unsigned id) {
    // The first list holding the id wins, so a sink hides a stream with the same number. The
    // pointer leads into `a` and must be used before its lists change.
    for (const char* key : {"sinks", "sources", "streams"})
        if (Json* n = node_in(a[key], id)) return n;
    return nullptr;
}

// Shared by outputs and inputs. The id must be in `list` before `default_key` is written, so an
// unknown one leaves the earlier default in place: 99 missing from "sinks" fails with "audio
// output 99 is not available".
Status set_default(const char* op, const char* list, const char* default_key, std::uint32_t id,
                   const char* what) {
    return detail::update_op(op, [&](Json& d) -> Status {
        auto a = detail::service(d);
        if (!a) return std::unexpected(a.error());
        if (!node_in((**a)[list], id))
            return fail(fmt::format("audio {} {} is not available", what, id));
        (**a)[default_key] = id;
        return {};
    });
}

// Holds no state of its own: each method edits the stored JSON inside one detail::update_op call
// and checks its ids there before it writes.
class SimulatedControl final : public GraphControl {
  public:
    Status set_default_sink(std::uint32_t id) override;
    Status set_default_source(std::uint32_t id) override;
    Status route_stream(std::uint32_t stream, std::uint32_t routing) override;
    Status unroute_stream(std::uint32_t stream) override;
    Status set_node_volume(std::uint32_t id, float volume) override;
    Status set_node_mute(std::uint32_t id, bool muted) override;
    Status set_device_profile(std::uint32_t card, std::uint32_t index) override;
};

// A fault set for "media.enumerate" ends as a failed read does, with a warning and an empty graph,
// and the store's graph is not read at all.
AudioGraph simulated_graph() {
    auto& s = device::store();
    if (auto f = s.fault("media.enumerate")) {
        vyrn_rt::log::warn("vyrn::media", "audio graph enumeration failed", {{"error", *f}});
        return {};
    }
    auto g = s.read([](const Json& d) { return read_graph(d); });
    if (!g) {
        vyrn_rt::log::warn("vyrn::media", "audio graph enumeration failed", {{"error", g.error()}});
        return {};
    }
    // Moves the graph out of the expected; returning *g alone would copy every list.
    return std::move(*g);
}

// Every change fails with what is missing.
class MissingControl final : public GraphControl {
  public:
    Status set_default_sink(std::uint32_t) override { return missing(); }
    Status set_default_source(std::uint32_t) override { return missing(); }
    Status route_stream(std::uint32_t, std::uint32_t) override { return missing(); }
    Status unroute_stream(std::uint32_t) override { return missing(); }
    Status set_node_volume(std::uint32_t, float) override { return missing(); }
    Status set_node_mute(std::uint32_t, bool) override { return missing(); }
    Status set_device_profile(std::uint32_t, std::uint32_t) override { return missing(); }

  private:
    static Status missing() {
        // unavailable() makes a choice of its own. Should that one find a backend after all, it
        // returns nothing and the fixed text is used.
        return std::unexpected(unavailable().value_or("the sound service is not running"));
    }
};

// The three controls are function statics, so the returned reference stays good after the call and
// may be used for the change at once.
GraphControl& control_for(Backend b) {
    static SimulatedControl simulated;
    static pipewire::PipeWireGraphControl real;
    static MissingControl none;
    if (b == Backend::PipeWire) return real;
    if (b == Backend::Unavailable) return none;
    return simulated;
}

backends::Choice choice() {
    // The probe asks whichever server these variables point at; the server's socket there
    // announces its coming and going.
    return backends::choose("audio", "pipewire", pipewire::server_missing,
                            {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE"},
                            backends::Announce{{}, {pipewire::socket_path().string()}});
}

}  // namespace

// Both questions go to the same choice, so one call never mixes the answers of two probes.
Backend backend() {
    const auto c = choice();
    if (c.real()) return Backend::PipeWire;
    return c.simulated() ? Backend::Simulated : Backend::Unavailable;
}

std::string_view backend_name() {
    switch (backend()) {
        case Backend::PipeWire:
            return "pipewire";
        case Backend::Simulated:
            return "simulated";
        case Backend::Unavailable:
            break;
    }
    return "unavailable";
}

// Nothing while a real or simulated backend is chosen; otherwise the probe's words on what is
// missing.
std::optional<std::string> unavailable() {
    auto c = choice();
    if (c.unavailable()) return c.missing();
    return std::nullopt;
}

// An empty detail counts as none, so no separator is left hanging: "Music" with "Song" gives
// "Music · Song", with "" just "Music".
std::string AudioStream::label() const {
    if (detail && !detail->empty()) return fmt::format("{} · {}", name, *detail);
    return name;
}

// The pointer leads into `sinks`, so it lasts only while this graph lives and that list is
// unchanged. Null when no sink carries the mark.
const AudioNode* AudioGraph::default_sink() const& {
    for (const auto& n : sinks)
        if (n.is_default) return &n;
    return nullptr;
}

const AudioNode* AudioGraph::default_source() const& {
    for (const auto& n : sources)
        if (n.is_default) return &n;
    return nullptr;
}

// Matches the global id, not the routing number; null when the sink is gone.
const AudioNode* AudioGraph::sink_by_id(std::uint32_t id) const& {
    for (const auto& n : sinks)
        if (n.id == id) return &n;
    return nullptr;
}

// Two graphs compare equal here when the same objects stand in the same order. Volumes, mutes,
// targets, default marks, labels and active profiles are left out, so changing those keeps the
// signature. A sink with id 40, routing 41, 2 channels and name "spk" adds "o40:41:2:spk;".
TopologySignature AudioGraph::topology_signature() const {
    std::string k;
    auto add_nodes = [&](char tag, const std::vector<AudioNode>& v) {
        for (const auto& n : v)
            k += fmt::format("{}{}:{}:{}:{};", tag, n.id, n.routing, n.channels, n.name);
    };
    add_nodes('o', sinks);
    add_nodes('i', sources);
    for (const auto* list : {&playback_streams, &recording_streams})
        for (const auto& s : *list)
            k += fmt::format("{}{}:{};", s.playback ? 'p' : 'r', s.id, s.name);
    // Profiles count with their availability, so plugging something in that only enables a profile
    // still changes the text. Card 7 "Card" with profile 0 available and 1 not adds
    // "c7:Card,0+,1-;".
    for (const auto& c : cards) {
        k += fmt::format("c{}:{}", c.id, c.name);
        for (const auto& p : c.profiles)
            k += fmt::format(",{}{}", p.index, p.available ? '+' : '-');
        k += ';';
    }
    return {std::move(k)};
}

// The backend is asked once and the whole reading comes from it. An unavailable backend gives an
// empty graph without a warning; a PipeWire reading that fails gives one with a warning.
AudioGraph enumerate() {
    const Backend b = backend();
    if (b == Backend::Simulated) return simulated_graph();
    if (b == Backend::Unavailable) return {};
    auto g = pipewire::read_graph();
    if (!g) {
        vyrn_rt::log::warn("vyrn::media", "audio graph enumeration failed", {{"error", g.error()}});
        return {};
    }
    return std::move(*g);
}

// The control is picked at each call and never kept, so one RealGraphControl follows a change of
// backend. Ids from an earlier enumerate() may then meet a different backend, which checks them
// itself.
Status RealGraphControl::set_default_sink(std::uint32_t id) {
    return control_for(backend()).set_default_sink(id);
}
Status RealGraphControl::set_default_source(std::uint32_t id) {
    return control_for(backend()).set_default_source(id);
}
Status RealGraphControl::route_stream(std::uint32_t stream, std::uint32_t routing) {
    return control_for(backend()).route_stream(stream, routing);
}
Status RealGraphControl::unroute_stream(std::uint32_t stream) {
    return control_for(backend()).unroute_stream(stream);
}
Status RealGraphControl::set_node_volume(std::uint32_t id, float volume) {
    return control_for(backend()).set_node_volume(id, volume);
}
Status RealGraphControl::set_node_mute(std::uint32_t id, bool muted) {
    return control_for(backend()).set_node_mute(id, muted);
}
Status RealGraphControl::set_device_profile(std::uint32_t card, std::uint32_t index) {
    return control_for(backend()).set_device_profile(card, index);
}

Status SimulatedControl::set_default_sink(std::uint32_t id) {
    return set_default("media.set_default_sink", "sinks", "default_sink", id, "output");
}

Status SimulatedControl::set_default_source(std::uint32_t id) {
    return set_default("media.set_default_source", "sources", "default_source", id, "input");
}

// Takes a routing number but stores the node's id, which is what read_graph expects in "target".
// With a sink of id 40 and routing 1007, passing 1007 stores 40.
Status SimulatedControl::route_stream(std::uint32_t stream, std::uint32_t routing) {
    return detail::update_op("media.route_stream", [&](Json& d) -> Status {
        auto a = detail::service(d);
        if (!a) return std::unexpected(a.error());
        Json* s = node_in((**a)["streams"], stream);
        if (!s) return fail(fmt::format("audio stream {} is no longer available", stream));
        bool playback = bool_or(*s, "playback", true);
        // Only nodes of the stream's own direction are searched. One without a routing number is
        // matched by its id, the same fallback nodes() reports to callers.
        for (auto& n : (**a)[playback ? "sinks" : "sources"])
            if (opt_uint(n, "routing").value_or(opt_uint(n, "id").value_or(0)) == routing) {
                (*s)["target"] = opt_uint(n, "id").value_or(0);
                return {};
            }
        return fail(fmt::format("no audio {} has routing number {}", playback ? "output" : "input",
                                routing));
    });
}

// Writes null and keeps the key; a stream that had no target is accepted too.
Status SimulatedControl::unroute_stream(std::uint32_t stream) {
    return detail::update_op("media.unroute_stream", [&](Json& d) -> Status {
        auto a = detail::service(d);
        if (!a) return std::unexpected(a.error());
        Json* s = node_in((**a)["streams"], stream);
        if (!s) return fail(fmt::format("audio stream {} is no longer available", stream));
        (*s)["target"] = nullptr;
        return {};
    });
}

Status SimulatedControl::set_node_volume(std::uint32_t id, float volume) {
    // Checked before the store is touched. NaN needs isfinite, since both comparisons are false
    // for it.
    if (!std::isfinite(volume) || volume < 0.0f || volume > 1.0f)
        return fail(fmt::format("volume {} is outside 0 to 1", volume));
    return detail::update_op("media.set_node_volume", [&](Json& d) -> Status {
        auto a = detail::service(d);
        if (!a) return std::unexpected(a.error());
        Json* n = any_node(**a, id);
        if (!n) return fail(fmt::format("audio node {} is not available", id));
        // In double: 0.37 is stored as 0.37, not as the float nearest it.
        (*n)["volume"] = std::round(double(volume) * 1000.0) / 1000.0;
        return {};
    });
}

// Like set_node_volume, takes the id of a sink, source or stream. nodes() reads neither field, so
// in the graph the change shows on streams alone.
Status SimulatedControl::set_node_mute(std::uint32_t id, bool muted) {
    return detail::update_op("media.set_node_mute", [&](Json& d) -> Status {
        auto a = detail::service(d);
        if (!a) return std::unexpected(a.error());
        Json* n = any_node(**a, id);
        if (!n) return fail(fmt::format("audio node {} is not available", id));
        (*n)["muted"] = muted;
        return {};
    });
}

Status SimulatedControl::set_device_profile(std::uint32_t card, std::uint32_t index) {
    return detail::update_op("media.set_device_profile", [&](Json& d) -> Status {
        auto a = detail::service(d);
        if (!a) return std::unexpected(a.error());
        Json* c = node_in((**a)["cards"], card);
        if (!c) return fail(fmt::format("audio device {} is not available", card));
        for (const auto& p : (*c)["profiles"]) {
            // Compares the stored index, not the position: with indexes 0 and 3, passing 3 picks
            // the second profile. An entry without an index never matches, though read_graph lists
            // it as 0.
            if (opt_uint(p, "index") != index) continue;
            if (!bool_or(p, "available", true))
                return fail(fmt::format("profile \"{}\" is not available",
                                        opt_str(p, "label").value_or("")));
            (*c)["active_profile"] = index;
            return {};
        }
        // Reached only when no entry has the index; a match that is unavailable has already failed
        // with its label, and "active_profile" is unchanged in both cases.
        return fail(fmt::format("audio device {} has no profile {}", card, index));
    });
}

}  // namespace media::audio
