/*
 * Gives the rest of the program its view of the displays and converts their records to and from
 * JSON. Each read is routed by x_display(): with an X display it uses that display's worker,
 * otherwise it takes the outputs from the simulated device's document through a published snapshot
 * file. display_snapshot_path() keeps that file up to date, DisplayHardwareSnapshot::load() builds
 * a snapshot from either source, and kept_display_snapshot() reuses the last one while its key
 * still matches. x_display() depends on the backend choice, which displays_unavailable() makes, so
 * that has to run first unless a backend was named.
 */
#include "prefbase/hardware.hpp"

#include <fmt/format.h>
#include <records/records.h>
#include <safewrite/commit_later.h>
#include <safewrite/stamp.h>
#include <vyrn_rt/detached.h>
#include <vyrn_rt/log.h>
#include <vyrn_rt/watchdog.h>

#include <algorithm>
#include <backends/backends.hpp>
#include <chrono>
#include <cstdlib>
#include <device/json.hpp>
#include <device/store.hpp>
#include <filesystem>
#include <mutex>

#include "display_model.hpp"
#include "display_server.hpp"
#include "hw_files.hpp"
#include "prefbase/display_config.hpp"
#include "prefbase/hardware_json.hpp"
#include "prefbase/kept_display_snapshot.hpp"
#include "xrandr.hpp"

namespace prefbase::hardware {

namespace fs = std::filesystem;
using detail::Json;

std::string OutputMode::label() const {
    // A mode without timings (a virtual server's) has no rate to name.
    if (refresh_mhz == 0) return fmt::format("{} × {}", width, height);
    // The rate is in millihertz: 59940 is shown as 59.94 Hz.
    return fmt::format("{} × {} @ {:.2f} Hz", width, height, refresh_mhz / 1000.0);
}

std::string_view transform_name(OutputTransform transform) {
    switch (transform) {
        case OutputTransform::Normal:
            return "normal";
        case OutputTransform::Rotate90:
            return "rotate90";
        case OutputTransform::Rotate180:
            return "rotate180";
        case OutputTransform::Rotate270:
            return "rotate270";
    }
    // Reached only by a value outside the enumeration.
    return "normal";
}

// Searches through transform_name(), so the two directions cannot drift apart. A new transform
// must be added to this list as well, or its name will not be read back.
std::optional<OutputTransform> transform_from_name(std::string_view name) {
    for (auto t : {OutputTransform::Normal, OutputTransform::Rotate90, OutputTransform::Rotate180,
                   OutputTransform::Rotate270})
        if (transform_name(t) == name) return t;
    return std::nullopt;
}

// The card is named only where the output's name alone is ambiguous. It relies on
// mark_shared_names() having run over the whole list.
std::optional<std::string> OutputDescriptor::card_qualifier() const {
    if (name_shared && !card.empty()) return card;
    return std::nullopt;
}

bool OutputDescriptor::has_mode(const OutputMode& mode) const {
    return std::find(modes.begin(), modes.end(), mode) != modes.end();
}

bool OutputDescriptor::can_run(OutputTransform transform) const {
    // An empty list means no limits were reported, so every transform is allowed.
    return transforms.empty() ||
           std::find(transforms.begin(), transforms.end(), transform) != transforms.end();
}

// The pointer leads into `outputs`, so it holds only while the snapshot lives and that vector is
// unchanged.
const OutputDescriptor* DisplayHardwareSnapshot::find_output(std::string_view connector) const {
    for (const auto& o : outputs)
        if (o.connector == connector) return &o;
    return nullptr;
}

// Wall-clock time and not a steady clock, because the safety test's deadline is kept on disk and
// compared again by a later run.
std::uint64_t unix_ms() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

namespace detail {

Json mode_to_json(const OutputMode& m) {
    return Json{{"width", m.width}, {"height", m.height}, {"refresh_mhz", m.refresh_mhz}};
}

// All three numbers must be present and readable; otherwise there is no mode at all, rather than
// one with gaps.
std::optional<OutputMode> mode_from_json(const Json& j) {
    if (!j.is_object()) return std::nullopt;
    auto u32 = [&](const char* k) -> std::optional<std::uint32_t> {
        auto it = j.find(k);
        // A fractional number such as 59.94 is refused, not rounded.
        if (it == j.end() || !it->is_number_integer()) return std::nullopt;
        auto v = it->get<std::int64_t>();
        // Checked in 64 bits before narrowing: 4294967296 is refused here, where a plain cast
        // would make it 0.
        if (v < 0 || v > INT64_C(0xFFFFFFFF)) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    };
    auto w = u32("width"), h = u32("height"), r = u32("refresh_mhz");
    if (!w || !h || !r) return std::nullopt;
    return OutputMode{*w, *h, *r};
}

namespace {

// Missing, null and wrongly typed values all give the fallback. The library's own value() throws
// on a wrong type, which would let one bad field spoil the whole record.
template <class T>
T value_or(const Json& j, const char* key, T fallback) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return fallback;
    try {
        return it->get<T>();
    } catch (const nlohmann::json::exception&) {
        return fallback;
    }
}

std::optional<std::string> opt_text(const Json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<OutputDescriptor> descriptor_from_device(const Json& o) {
    if (!o.is_object()) return std::nullopt;
    auto connector = opt_text(o, "connector");
    // The connector is what configurations and lookups go by, so an output without one is dropped.
    // Every other field has a fallback.
    if (!connector || connector->empty()) return std::nullopt;
    OutputDescriptor d;
    d.connector = *connector;
    d.name = opt_text(o, "name").value_or("");
    d.card = opt_text(o, "card").value_or("");
    d.built_in = value_or<bool>(o, "builtin", false);
    if (auto it = o.find("modes"); it != o.end() && it->is_array())
        for (const auto& m : *it)
            if (auto mode = mode_from_json(m)) d.modes.push_back(*mode);
    if (auto it = o.find("current_mode"); it != o.end()) d.current_mode = mode_from_json(*it);
    if (auto it = o.find("color_profiles"); it != o.end() && it->is_array()) {
        for (const auto& p : *it) {
            if (!p.is_object()) continue;
            auto id = opt_text(p, "id");
            if (!id || id->empty()) continue;
            d.color_profile_ids.push_back(*id);
            // A profile without a description is listed under its id.
            d.color_profiles[*id] = opt_text(p, "description").value_or(*id);
        }
    }
    d.hdr_note = opt_text(o, "hdr_note");
    d.vrr_note = opt_text(o, "vrr_note");
    d.supports_hdr = value_or<bool>(o, "supports_hdr", false);
    d.supports_vrr = value_or<bool>(o, "supports_vrr", false);
    d.display_reports_hdr = value_or<bool>(o, "display_reports_hdr", false);
    d.display_reports_vrr = value_or<bool>(o, "display_reports_vrr", false);
    return d;
}

}  // namespace

// Absent optionals are written as null, which config_from_json() reads back as none, so a layout
// survives the round trip.
Json config_to_json(const DisplayConfig& config) {
    Json out = Json::object();
    for (const auto& [connector, e] : config.outputs) {
        out[connector] = Json{
            {"enabled", e.enabled},
            {"primary", e.primary},
            {"scale", e.scale},
            {"position", Json::array({e.position.first, e.position.second})},
            {"mirror", e.mirror ? Json(*e.mirror) : Json(nullptr)},
            {"mode", e.mode ? mode_to_json(*e.mode) : Json(nullptr)},
            {"transform", std::string(transform_name(e.transform))},
            {"hdr", e.hdr},
            {"vrr", e.vrr},
            {"color_profile", e.color_profile ? Json(*e.color_profile) : Json(nullptr)},
        };
    }
    return out;
}

// Each field falls back on its own: an entry {"scale": "big"} still gives an enabled output with
// scale 1.0. Anything but an object gives an empty layout.
DisplayConfig config_from_json(const Json& j) {
    DisplayConfig config;
    if (!j.is_object()) return config;
    for (const auto& [connector, e] : j.items()) {
        if (!e.is_object() || connector.empty()) continue;
        OutputConfig c;
        c.enabled = value_or<bool>(e, "enabled", true);
        c.primary = value_or<bool>(e, "primary", false);
        c.scale = value_or<double>(e, "scale", 1.0);
        // Taken only as exactly two integers; otherwise the position keeps its default.
        if (auto it = e.find("position"); it != e.end() && it->is_array() && it->size() == 2 &&
                                          (*it)[0].is_number_integer() &&
                                          (*it)[1].is_number_integer())
            c.position = {(*it)[0].get<std::int32_t>(), (*it)[1].get<std::int32_t>()};
        c.mirror = opt_text(e, "mirror");
        if (auto it = e.find("mode"); it != e.end()) c.mode = mode_from_json(*it);
        // An unknown transform name becomes Normal and does not drop the entry.
        c.transform = transform_from_name(value_or<std::string>(e, "transform", "normal"))
                          .value_or(OutputTransform::Normal);
        c.hdr = value_or<bool>(e, "hdr", false);
        c.vrr = value_or<bool>(e, "vrr", false);
        c.color_profile = opt_text(e, "color_profile");
        config.outputs[connector] = std::move(c);
    }
    return config;
}

// The count includes the output itself, hence more than 1: for the names A, A and B the first two
// are marked. Empty names are never marked. The flag is set either way, so running it again after
// the list changes corrects old marks.
void mark_shared_names(std::vector<OutputDescriptor>& outputs) {
    for (auto& o : outputs) {
        o.name_shared = !o.name.empty() && std::count_if(outputs.begin(), outputs.end(),
                                                         [&](const OutputDescriptor& p) {
                                                             return p.name == o.name;
                                                         }) > 1;
    }
}

std::optional<std::vector<OutputDescriptor>> outputs_from_device(const Json& doc) {
    auto displays = doc.find("displays");
    // None and an empty list differ for the caller: none removes the published snapshot, while an
    // empty list is published as it is.
    if (displays == doc.end() || !displays->is_object()) return std::nullopt;
    auto list = displays->find("outputs");
    if (list == displays->end() || !list->is_array()) return std::nullopt;
    DisplayConfig running;
    if (auto c = displays->find("config"); c != displays->end()) running = config_from_json(*c);
    std::vector<OutputDescriptor> outputs;
    for (const auto& o : *list) {
        // An output that does not say whether it is connected counts as connected.
        if (!o.is_object() || !value_or<bool>(o, "connected", true)) continue;
        auto d = descriptor_from_device(o);
        if (!d) continue;
        // The configured mode replaces the reported one only if the output lists it; otherwise the
        // reported mode stands.
        if (auto e = running.outputs.find(d->connector);
            e != running.outputs.end() && e->second.mode && d->has_mode(*e->second.mode))
            d->current_mode = e->second.mode;
        outputs.push_back(std::move(*d));
    }
    mark_shared_names(outputs);
    return outputs;
}

}  // namespace detail

namespace {

// Puts the snapshot beside the device file: "device.json" gives "device-displays.json" in the same
// directory.
fs::path snapshot_file_for(const fs::path& device_file) {
    return device_file.parent_path() / (device_file.stem().string() + "-displays.json");
}

// The published snapshot file: {"version": 1, "outputs": [...]}.
struct SnapshotFile {
    std::uint32_t version = 1;
    std::vector<OutputDescriptor> outputs;
};

inline const records::Record<SnapshotFile>& describe(records::tag<SnapshotFile>) {
    static const records::Record<SnapshotFile> r{
        "DisplaySnapshot",
        records::lenient,
        {
            records::field("version", &SnapshotFile::version).defaults_to(1),
            records::field("outputs", &SnapshotFile::outputs),
        }};
    return r;
}

std::string snapshot_text(const std::vector<OutputDescriptor>& outputs) {
    auto text = records::encode_text(SnapshotFile{1, outputs}, 2);
    // Empty text stands for a failed encoding, and display_snapshot_path() tests for it before
    // writing.
    return text ? *text : std::string();
}

std::optional<DisplayHardwareSnapshot> snapshot_from_text(const std::string& text,
                                                          const fs::path& path) {
    auto file = records::decode<SnapshotFile>(std::string_view(text));
    if (!file) {
        vyrn_rt::log::warn("vyrn::prefbase", "display snapshot is unreadable",
                           {{"path", path.string()}, {"error", file.error().message}});
        return std::nullopt;
    }
    DisplayHardwareSnapshot snap;
    snap.outputs = std::move(file->outputs);
    // Worked out again from the decoded list, so the marks always fit the outputs actually read.
    detail::mark_shared_names(snap.outputs);
    // Gathers the profiles of all outputs in one map; where two outputs share an id, the later
    // one's text stays.
    for (const auto& o : snap.outputs)
        for (const auto& [id, text] : o.color_profiles) snap.color_profiles[id] = text;
    return snap;
}

// Makes comparing, writing and removing the snapshot file one step among the threads that publish
// it.
std::mutex g_snapshot_mu;

}  // namespace

// Not a plain getter: each call reads the outputs again and brings the file up to date before
// naming it. The path also comes back when the file was removed or could not be written, so
// callers must be ready for it to be absent.
std::optional<fs::path> display_snapshot_path() {
    const fs::path device_file = device::default_path();
    if (device_file.empty()) return std::nullopt;
    const fs::path file = snapshot_file_for(device_file);

    auto& store = device::store();
    std::optional<std::vector<OutputDescriptor>> outputs;
    // Only the simulated device describes outputs (the display server is not read yet): no
    // outputs are published unless it was chosen for the displays.
    const bool simulated = backends::named("displays", "xrandr") == backends::Backend::Simulated;
    if (simulated && !store.fault("hardware.display_snapshot")) {
        // Comes before the read, so the outputs published are those after an overdue restore.
        detail::settle_if_due();
        auto read = store.read([](const Json& doc) { return detail::outputs_from_device(doc); });
        if (read) outputs = std::move(*read);
    }
    // A worker publishing holds the lock across its write, which waits for the disk: the window
    // never waits for it and reads the file as it stands (the worker writes what it read at the
    // same moment; a later look publishes again).
    std::unique_lock lock(g_snapshot_mu, std::defer_lock);
    if (vyrn_rt::on_window_thread()) {
        // try_lock() has taken the lock when it succeeds, so both branches go on holding it.
        if (!lock.try_lock()) return file;
    } else {
        lock.lock();
    }
    std::error_code ec;
    if (!outputs) {
        // No output data: no published snapshot either.
        fs::remove(file, ec);
        return file;
    }
    const std::string text = snapshot_text(*outputs);
    if (text.empty()) {
        vyrn_rt::log::warn("vyrn::prefbase", "could not publish the display snapshot",
                           {{"error", "an output name is not valid UTF-8"}});
        return file;
    }
    // Equal text is not written again, so the file's time, which display_snapshot_stamp() returns,
    // does not move without a change.
    if (auto current = prefbase::detail::read_file(file); current && *current == text) return file;
    // On the window's thread the write goes to the committer; reads see its bytes meanwhile.
    safewrite::CommitLater later;
    if (auto w = prefbase::detail::write_atomic(file, text, 0644); !w)
        vyrn_rt::log::warn("vyrn::prefbase", "could not publish the display snapshot",
                           {{"error", w.error()}});
    return file;
}

std::optional<DisplayHardwareSnapshot> DisplayHardwareSnapshot::load() {
    if (auto x = detail::x_display()) {
        // The worker's latest reading: this never waits for the server.
        auto reading = detail::DisplayServer::of(*x).reading();
        if (!reading) return std::nullopt;
        DisplayHardwareSnapshot snap;
        // reading() returned a copy, so moving out of it leaves the worker's own reading whole.
        snap.outputs = std::move(reading->outputs);
        detail::mark_shared_names(snap.outputs);
        return snap;
    }
    auto path = display_snapshot_path();
    if (!path) return std::nullopt;
    auto text = prefbase::detail::read_file(*path);
    if (!text) return std::nullopt;
    return snapshot_from_text(*text, *path);
}

std::shared_ptr<const DisplayHardwareSnapshot> kept_display_snapshot() {
    // Everything the result depends on. With an X display only the name and generation are filled;
    // otherwise the file stamps and the backend choice are.
    struct Key {
        std::optional<std::string> x;
        std::uint64_t generation = 0;
        fs::path device;
        safewrite::FileStamp device_stamp, snapshot_stamp;
        bool simulated = false;
        bool operator==(const Key&) const = default;
    };
    Key key;
    // False whenever an equal key would not prove equal content; the result is then returned but
    // not kept.
    bool trusted = true;
    key.x = detail::x_display();
    if (key.x) {
        // Taken before the reading: a newer reading moves it, and the next call reads again.
        key.generation = detail::DisplayServer::of(*key.x).generation();
    } else {
        key.device = device::default_path();
        if (key.device.empty()) trusted = false;
        // Both stamps are taken before loading. If load() rewrites the snapshot file, the key
        // holds the old stamp, so the next call misses, loads once more and keeps a key that
        // matches from then on.
        key.device_stamp = safewrite::file_stamp(key.device);
        key.snapshot_stamp = safewrite::file_stamp(snapshot_file_for(key.device));
        key.simulated = backends::named("displays", "xrandr") == backends::Backend::Simulated;
        trusted = trusted && key.device_stamp.trusted && key.snapshot_stamp.trusted;
    }
    static std::mutex m;
    static std::optional<Key> kept_key;
    static std::shared_ptr<const DisplayHardwareSnapshot> kept;
    if (trusted) {
        std::lock_guard lock(m);
        // `kept` may be null: finding no snapshot is remembered just like finding one.
        if (kept_key && *kept_key == key) return kept;
    }
    // Loaded without the lock, so a slow read does not block callers that would find a match. Two
    // threads may load at once, and the last to finish is the one kept.
    auto snapshot = DisplayHardwareSnapshot::load();
    std::shared_ptr<const DisplayHardwareSnapshot> loaded =
        snapshot ? std::make_shared<const DisplayHardwareSnapshot>(std::move(*snapshot)) : nullptr;
    if (!key.x && trusted) {
        // A safety test that runs out puts the old layout back at a read: read every time.
        const auto tx = DisplayTransaction::load();
        if (tx && tx->state == DisplayTransaction::kAwaitingUser) trusted = false;
    }
    std::lock_guard lock(m);
    if (trusted) {
        kept_key = std::move(key);
        kept = loaded;
    } else {
        // Both are cleared, so a later call cannot match a key from before this untrusted read.
        kept_key.reset();
        kept.reset();
    }
    return loaded;
}

std::optional<std::string> displays_unavailable() {
    const auto c = backends::choose("displays", "xrandr",
                                    []() -> std::optional<std::string> {
                                        // Asked before DISPLAY, which is commonly set in Wayland
                                        // sessions too, for XWayland.
                                        if (auto wayland = xrandr::wayland_session())
                                            return wayland;
                                        const char* d = std::getenv("DISPLAY");
                                        if (!d || !*d) return "no display server was found";
                                        return xrandr::probe(d);
                                    },
                                    {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"}, {});
    if (c.unavailable()) return c.missing();
    return std::nullopt;
}

void await_display_reading(std::chrono::milliseconds limit) {
    // Returns nothing: after the limit the caller simply finds no reading. Without an X display
    // there is nothing to wait for.
    if (auto x = detail::x_display()) detail::DisplayServer::of(*x).await_reading(limit);
}

bool displays_from_x_server() { return detail::x_display().has_value(); }

std::optional<std::int64_t> display_snapshot_stamp() {
    // The stamp is a generation here and a file time below, so it is good only for telling whether
    // something changed, not for reading as a time.
    if (auto x = detail::x_display())
        return std::int64_t(detail::DisplayServer::of(*x).generation());
    // Publishes first, so the file's time already covers the device's current state.
    auto path = display_snapshot_path();
    if (!path) return std::nullopt;
    std::error_code ec;
    auto t = fs::last_write_time(*path, ec);
    if (ec) return std::nullopt;
    return std::int64_t(t.time_since_epoch().count());
}

std::expected<void, std::string> set_night_light(std::optional<std::uint32_t> kelvin) {
    if (auto x = detail::x_display()) return detail::DisplayServer::of(*x).night_light(kelvin);
    // Without an X server there are no ramps to tint, and that counts as success.
    return {};
}

void start_display_server() {
    // These checks read only the choice and the environment, so they can run on the calling
    // thread.
    if (backends::named("displays", "xrandr") == backends::Backend::Simulated) return;
    const char* d = std::getenv("DISPLAY");
    if (!d || !*d || xrandr::wayland_session()) return;
    // Without a test left running there is nothing to settle now: the worker and its connection
    // come with the first reading a section asks for, so a run that never reads the displays
    // makes neither.
    std::error_code ec;
    const auto record = detail::layout_test_path();
    // The record of a finished test stays on disk as well; in that case the worker just loads it
    // and restores nothing.
    if (!record || !std::filesystem::exists(*record, ec)) return;
    // The probe asks the server: never on the window's thread.
    vyrn_rt::start_detached([] {
        // Has to come before x_display(), which answers from the choice made here.
        if (displays_unavailable()) return;
        if (auto x = detail::x_display()) detail::DisplayServer::of(*x).resume_left_test();
    });
}

}  // namespace prefbase::hardware
