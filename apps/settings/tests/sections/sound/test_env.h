#pragma once
// The Sound tests' fakes: a platform whose calls are logged, can be made to fail or to hang,
// a laptop-like audio graph, and a model over them handed the shell's cells.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "call_gate.h"
#include "prefs_test_env.h"
#include "sections/sound/model.h"
#include "sections/sound/pane.h"
#include "settings/control_document.h"
#include "vyrn_ui/widget.h"

namespace sound_test {

namespace fs = std::filesystem;
using namespace settings;
using namespace settings::sections::sound;
using media::audio::AudioGraph;
using A = settings::sections::sound::AudioOperation;

// ---- Fakes ---------------------------------------------------------------------------------

struct CallLog {
    // Guards lines, so that a call can be logged on one thread while the test reads the log on
    // another.
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string s) {
        std::lock_guard l(mutex);
        lines.push_back(std::move(s));
    }
    // Empties the log as it returns it, so each call yields only the lines added since the last
    // one.
    std::vector<std::string> take() {
        std::lock_guard l(mutex);
        return std::exchange(lines, {});
    }
};

using test_gate::Gate;

using Status = std::expected<void, std::string>;
// The result converts to an expected of any value type with a string error, so the same helper
// serves Status and the calls that return a handle.
inline std::unexpected<std::string> err(std::string s) { return std::unexpected(std::move(s)); }

// Chooses which calls fail. A key is the operation name a fake passes to check(), and its value is
// the error message returned. The map has no lock, so change it while no call is running.
struct Faults {
    std::map<std::string, std::string> by_op;
    std::shared_ptr<Gate> gate;  // set: set_volume waits on it
    // An operation without an entry succeeds, so an untouched Faults lets every checked call
    // through.
    Status check(const std::string& op) const {
        if (auto it = by_op.find(op); it != by_op.end()) return err(it->second);
        return {};
    }
};

// Only volume and mute are modelled. The other commands return an error and log nothing.
class FakeDispatcher : public sysbridge::Dispatcher {
  public:
    FakeDispatcher(std::shared_ptr<CallLog> log, std::shared_ptr<Faults> faults)
        : log_(log), faults_(faults) {}
    Status set_volume(float p) override {
        // Logged before the wait, so a test can see that the call has started while it is still
        // held. The g format drops trailing zeros: 0.5 is logged as "set_volume 0.5".
        log_->add(fmt::format("set_volume {:g}", p));
        if (faults_->gate) {
            faults_->gate->wait();
            // Taken only after wait() has returned. Setting the flag under the gate's mutex lets a
            // test tell that the held call got past the gate.
            std::lock_guard l(faults_->gate->mutex);
            faults_->gate->returned = true;
        }
        return faults_->check("set_volume");
    }
    Status set_mute(bool m) override {
        log_->add(fmt::format("set_mute {}", m));
        return faults_->check("set_mute");
    }
    Status set_brightness(float) override { return err("unused"); }
    Status set_wifi(bool) override { return err("unused"); }
    Status set_bluetooth(bool) override { return err("unused"); }
    Status connect_bluetooth(std::string_view) override { return err("unused"); }
    Status disconnect_bluetooth(std::string_view) override { return err("unused"); }
    Status set_wired(bool) override { return err("unused"); }
    Status set_airplane_mode(bool) override { return err("unused"); }
    Status set_hotspot(bool) override { return err("unused"); }
    Status set_mobile_broadband(bool) override { return err("unused"); }
    Status set_vpn_connection(std::string_view, bool) override { return err("unused"); }
    Status connect_wifi(std::string_view, std::optional<std::string_view>) override {
        return err("unused");
    }
    Status set_power_profile(sysbridge::power::PowerProfile) override { return err("unused"); }
    Status toggle_mute() override { return err("unused"); }

  private:
    // Shared with the fixture, so a fault added after the model was built still takes effect.
    // Shared ownership also keeps both objects alive for as long as the fake exists.
    std::shared_ptr<CallLog> log_;
    std::shared_ptr<Faults> faults_;
};

// Each method turns its arguments into one log line and passes a fault key to note(). For example,
// route_stream(80, 54) logs "route 80 54" and fails if by_op has an entry for "route".
class FakeGraphControl : public media::audio::GraphControl {
  public:
    FakeGraphControl(std::shared_ptr<CallLog> log, std::shared_ptr<Faults> faults)
        : log_(log), faults_(faults) {}
    Status set_default_sink(std::uint32_t id) override {
        return note(fmt::format("default_sink {}", id), "default_sink");
    }
    Status set_default_source(std::uint32_t id) override {
        return note(fmt::format("default_source {}", id), "default_source");
    }
    Status route_stream(std::uint32_t s, std::uint32_t r) override {
        return note(fmt::format("route {} {}", s, r), "route");
    }
    // Has its own key, so a test can make returning to the default fail while routing still works,
    // or the reverse.
    Status unroute_stream(std::uint32_t s) override {
        return note(fmt::format("unroute {}", s), "unroute");
    }
    // The fault key differs from the logged word: the line reads "volume 80 0.3", but the key is
    // "node_volume". Mute below follows the same pattern with "node_mute".
    Status set_node_volume(std::uint32_t id, float v) override {
        return note(fmt::format("volume {} {:g}", id, v), "node_volume");
    }
    Status set_node_mute(std::uint32_t id, bool m) override {
        return note(fmt::format("mute {} {}", id, m), "node_mute");
    }
    Status set_device_profile(std::uint32_t c, std::uint32_t i) override {
        return note(fmt::format("profile {} {}", c, i), "profile");
    }

  private:
    // Logs before looking up the fault, so a call that fails still appears in the log.
    Status note(std::string line, const std::string& op) {
        log_->add(std::move(line));
        return faults_->check(op);
    }
    std::shared_ptr<CallLog> log_;
    std::shared_ptr<Faults> faults_;
};

// Serves whatever graph the test set last. Both methods lock, so the graph can be replaced while
// another thread enumerates.
class FakeEnumerator : public media::audio::AudioEnumerator {
  public:
    explicit FakeEnumerator(AudioGraph g) : graph_(std::move(g)) {}
    AudioGraph enumerate() override {
        std::lock_guard l(mutex_);
        // Returns a copy, so a later set() changes the next enumeration but not a graph already
        // handed out.
        return graph_;
    }
    void set(AudioGraph g) {
        std::lock_guard l(mutex_);
        graph_ = std::move(g);
    }

  private:
    std::mutex mutex_;
    AudioGraph graph_;
};

// State shared by the test and a running handle. The test ends a run by clearing running, or moves
// the meter through level. Both are atomic, so they can change while the handle is being polled.
struct RunFlag {
    std::atomic<bool> running{true};
    std::atomic<float> level{0.0f};
};

// Reports the shared flag and nothing else. Destroying the handle doesn't clear running.
class FakeChannelTest : public media::audio_runtime::ChannelTest {
  public:
    explicit FakeChannelTest(std::shared_ptr<RunFlag> f) : f_(f) {}
    bool is_running() const override { return f_->running; }
    std::shared_ptr<RunFlag> f_;
};
class FakeMeter : public media::audio_runtime::MicrophoneMeter {
  public:
    explicit FakeMeter(std::shared_ptr<RunFlag> f) : f_(f) {}
    bool is_running() const override { return f_->running; }
    float level() const override { return f_->level; }
    std::shared_ptr<RunFlag> f_;
};

// Logs each start and hands out handles tied to the flags below. Starts always succeed here;
// balance and mono always fail and are not logged.
class FakeRuntime : public media::audio_runtime::AudioRuntimeControl {
  public:
    explicit FakeRuntime(std::shared_ptr<CallLog> log) : log_(log) {}
    // Everything is available by default. A test that needs something missing changes this before
    // the capabilities are asked for.
    media::audio_runtime::AudioCapabilities caps{true, true, true, true};
    // One flag serves every channel test this runtime starts, so clearing it ends them all. The
    // meter has its own, so the two can be stopped separately.
    std::shared_ptr<RunFlag> test = std::make_shared<RunFlag>();
    std::shared_ptr<RunFlag> meter = std::make_shared<RunFlag>();
    media::audio_runtime::AudioCapabilities capabilities() override { return caps; }
    std::expected<std::unique_ptr<media::audio_runtime::ChannelTest>, std::string>
    start_channel_test(std::string_view sink, bool left) override {
        log_->add(fmt::format("channel_test {} {}", sink, left ? "left" : "right"));
        // Sets the flag again, since a test may have cleared it to end an earlier run; otherwise
        // the new handle would report itself as finished from the start.
        test->running = true;
        return std::make_unique<FakeChannelTest>(test);
    }
    std::expected<std::unique_ptr<media::audio_runtime::MicrophoneMeter>, std::string>
    start_microphone_meter(std::string_view source, std::chrono::milliseconds d) override {
        // The duration is logged in milliseconds, so three seconds on mic-node reads "meter
        // mic-node 3000".
        log_->add(fmt::format("meter {} {}", source, d.count()));
        meter->running = true;
        return std::make_unique<FakeMeter>(meter);
    }
    std::expected<void, std::string> set_balance(float) override {
        return err("not used by the pane");
    }
    std::expected<std::unique_ptr<media::audio_runtime::MonoOutput>, std::string> start_mono()
        override {
        return err("not used by the pane");
    }

  private:
    std::shared_ptr<CallLog> log_;
};

// Logs the level under the word "input", which is also its fault key, so input changes can't be
// confused with the dispatcher's "set_volume".
class FakeLevel : public InputLevelControl {
  public:
    FakeLevel(std::shared_ptr<CallLog> log, std::shared_ptr<Faults> faults)
        : log_(log), faults_(faults) {}
    CallStatus set_input_level(float p) override {
        log_->add(fmt::format("input {:g}", p));
        return faults_->check("input");
    }
    std::shared_ptr<CallLog> log_;
    std::shared_ptr<Faults> faults_;
};

// Logs "default 54", where the graph control would log "default_sink 54" or "default_source 54",
// so the log shows which of the two paths a selection took.
class FakeDefault : public DefaultDeviceControl {
  public:
    FakeDefault(std::shared_ptr<CallLog> log, std::shared_ptr<Faults> faults)
        : log_(log), faults_(faults) {}
    CallStatus set_default(std::uint32_t id) override {
        log_->add(fmt::format("default {}", id));
        return faults_->check("default");
    }
    std::shared_ptr<CallLog> log_;
    std::shared_ptr<Faults> faults_;
};

// ---- A graph like a laptop's -----------------------------------------------------------------

inline media::audio::AudioNode node(std::string name, std::string label, std::uint32_t id,
                                    std::uint32_t routing, bool is_default,
                                    std::uint32_t channels = 2,
                                    std::optional<std::string> codec = {}) {
    media::audio::AudioNode n;
    n.name = std::move(name);
    n.label = std::move(label);
    n.id = id;
    // Separate from the id: the headphones below have id 54 but routing 4.
    n.routing = routing;
    n.is_default = is_default;
    n.channels = channels;
    n.codec = std::move(codec);
    return n;
}

// Only playback streams get a detail text. The target and volume may be left unset, to cover
// streams that report neither.
inline media::audio::AudioStream stream(std::string name, std::uint32_t id,
                                        std::optional<std::uint32_t> target,
                                        std::optional<float> volume, bool playback) {
    media::audio::AudioStream s;
    s.name = std::move(name);
    s.detail = playback ? std::optional<std::string>("Now playing") : std::nullopt;
    s.id = id;
    s.target = target;
    s.volume = volume;
    s.playback = playback;
    return s;
}

// A small graph whose numbers fit together: stream 80 plays to sink 52, stream 81 to sink 53, and
// stream 82 records from source 60. Tests refer to these ids directly, so changing one here
// affects the log lines they expect.
inline AudioGraph laptop_graph() {
    AudioGraph g;
    // The first sink and the first source are the defaults. Only the headphones have a codec.
    g.sinks = {node("speakers-node", "Speakers", 52, 1, true),
               node("hdmi-node", "HDMI", 53, 2, false),
               node("phones-node", "Headphones", 54, 4, false, 2, "LDAC")};
    g.sources = {node("mic-node", "Internal Microphone", 60, 1, true),
                 node("yeti-node", "Yeti", 61, 3, false)};
    // The second stream has no volume, which gives tests the case of a stream whose level is
    // unknown.
    g.playback_streams = {stream("Firefox", 80, 52, 0.9f, true),
                          stream("Rhythmbox", 81, 53, std::nullopt, true)};
    g.recording_streams = {stream("Meeting", 82, 60, 1.0f, false)};
    media::audio::AudioCard c40;
    c40.name = "Built-in Audio";
    c40.id = 40;
    // Refers to the profile with index 1, "Analog Stereo Duplex". The surround profile is the only
    // one marked unavailable.
    c40.active_profile = 1;
    c40.profiles = {{"Off", 0, true},
                    {"Analog Stereo Duplex", 1, true},
                    {"HDMI Stereo Output", 2, true},
                    {"Analog Surround 5.1 Output", 3, false}};
    // A card with a single profile, so there is nothing to switch to.
    media::audio::AudioCard c41;
    c41.name = "Headset";
    c41.id = 41;
    c41.active_profile = 0;
    c41.profiles = {{"High Fidelity Playback", 0, true}};
    g.cards = {c40, c41};
    return g;
}

// Reads a whole file from the directory named by SETTINGS_FIXTURES_DIR, a macro the build must
// define. Binary mode keeps the bytes as they are. A file that can't be opened gives an empty
// string, not an error.
inline std::string fixture(const std::string& name) {
    std::ifstream in(fs::path(SETTINGS_FIXTURES_DIR) / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Flattens a status into one string so that a test can compare outcome and message together, for
// example "Failed: " followed by the error text.
inline std::string outcome_text(const DeviceLocalStatus& s) {
    if (auto* v = std::get_if<DeviceLocalStatus::Succeeded>(&s.value))
        return "Succeeded: " + v->message;
    if (auto* v = std::get_if<DeviceLocalStatus::Failed>(&s.value)) return "Failed: " + v->message;
    if (std::holds_alternative<DeviceLocalStatus::Running>(s.value)) return "Running";
    return "Idle";
}

// Gives the key only for finished outcomes. Running carries a key too, but yields nothing here, as
// Idle does.
inline std::optional<std::string> outcome_key(const DeviceLocalStatus& s) {
    if (auto* v = std::get_if<DeviceLocalStatus::Succeeded>(&s.value)) return v->key;
    if (auto* v = std::get_if<DeviceLocalStatus::Failed>(&s.value)) return v->key;
    return std::nullopt;
}

// The widget of the tree with this id and kind.
template <class W>
W* widget_of(vyrn_ui::Widget& root, std::string_view id) {
    // A match on id alone doesn't end the search: if the widget is of another type, its children
    // are searched as well. The search goes depth first and returns the first match. The pointer
    // belongs to the tree and is valid only while that widget exists.
    if (root.widget_id() == id) {
        if (auto* w = dynamic_cast<W*>(&root)) return w;
    }
    for (auto* c : root.children_mut())
        if (auto* w = widget_of<W>(*c, id)) return w;
    return nullptr;
}

// The Sound pane of a tree, if it shows one.
inline AudioPane* sound_pane_of(vyrn_ui::Widget& root) {
    // Finds the pane by type, so the caller needs no id. The first one met, depth first, is
    // returned.
    if (auto* p = dynamic_cast<AudioPane*>(&root)) return p;
    for (auto* c : root.children_mut())
        if (auto* p = sound_pane_of(*c)) return p;
    return nullptr;
}

// Runs `frame` until the Sound pane of `root` has every answer of its construction's probes: a
// probe slower than the pane's opening (as on a busy machine) is shown on a later frame.
template <class Frame>
bool probes_in(vyrn_ui::Widget& root, Frame&& frame) {
    // Up to 500 passes of 10 milliseconds, so about five seconds plus the time spent in frame().
    for (int i = 0; i < 500; ++i) {
        // Looked up anew on each pass, because a frame may rebuild the tree and leave an earlier
        // pointer dangling.
        AudioPane* pane = sound_pane_of(root);
        if (pane && !pane->model().probes_pending()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        frame();
    }
    // Reached both when no pane ever appeared and when its probes stayed pending.
    return false;
}

// Environment variables set for a test and put back as they were when it ends.
class SavedEnv {
  public:
    SavedEnv() = default;
    // A copy would restore the same variables a second time, perhaps over values set since.
    SavedEnv(const SavedEnv&) = delete;
    SavedEnv& operator=(const SavedEnv&) = delete;
    ~SavedEnv() {
        // Goes backwards so that a variable changed twice ends at its first value. If A was "1"
        // and was set to "2" and then "3", the saved entries are "1" and "2", and undoing them in
        // reverse leaves "1".
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            // A variable that didn't exist is removed again, which is different from setting it to
            // an empty value.
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    void set(const std::string& name, const std::string& value) {
        // Must come before the change, or the new value would be recorded as the old one.
        save(name);
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    void unset(const std::string& name) {
        save(name);
        ::unsetenv(name.c_str());
    }

  private:
    void save(const std::string& name) {
        const char* v = std::getenv(name.c_str());
        // Copies the text at once, because the pointer from getenv may no longer be valid after
        // the variable is changed.
        saved_.emplace_back(name, v ? std::optional<std::string>(v) : std::nullopt);
    }
    // One entry for each change, in order, including repeated changes of the same name.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// ---- A model over the fakes -------------------------------------------------------------

class SoundFakes : public prefs_test::ConfigDir {
  protected:
    // Declared before runtime, whose initializer uses it; members are initialized in the order
    // they are declared.
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<Faults> faults = std::make_shared<Faults>();
    std::shared_ptr<FakeEnumerator> enumerator = std::make_shared<FakeEnumerator>(laptop_graph());
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>(log);
    // The answer to every wpctl query other than "status". Its 0.35 differs from the 0.3 of volume
    // below, so a test can tell which source a level came from.
    std::optional<std::string> get_volume_output = "Volume: 0.35";
    // Unset by default, so a "status" query gets no answer until a test supplies one.
    std::optional<std::string> status_output;
    // platform() copies this and muted, so set them before building the platform.
    float volume = 0.3f;
    bool muted = false;

    OperationStatusCell status{DeviceLocalStatus{DeviceLocalStatus::Idle{}}};
    PaneInboxCell inbox{std::nullopt};
    // The control document the model works on.
    crdt::Document controls;

    // Fakes answer at once; the generous waits keep a loaded machine from making them late.
    AudioPlatform platform() {
        // Builds a new set of fakes on each call, but all of them share the fixture's log and
        // faults, and the enumerator and runtime are the fixture's own objects.
        AudioPlatform p;
        p.dispatcher = std::make_shared<FakeDispatcher>(log, faults);
        p.input_level = std::make_shared<FakeLevel>(log, faults);
        p.default_device = std::make_shared<FakeDefault>(log, faults);
        p.graph = std::make_shared<FakeGraphControl>(log, faults);
        p.enumerator = enumerator;
        p.runtime = runtime;
        // Captures copies of the two values, so later changes to the fields don't reach a platform
        // that is already built.
        p.volume_state =
            [v = volume, m = muted]() -> std::expected<sysbridge::audio::VolumeState, std::string> {
            return sysbridge::audio::VolumeState{v, m};
        };
        // Captures the fixture itself, so changes to the two output strings take effect at the
        // next query. The fixture must therefore outlive every use of the platform.
        p.wpctl_query = [this](const std::vector<std::string>& args) -> std::optional<std::string> {
            if (!args.empty() && args[0] == "status") return status_output;
            return get_volume_output;
        };
        p.probe_wait = std::chrono::seconds(5);
        p.call_wait = std::chrono::seconds(5);
        return p;
    }

    std::unique_ptr<AudioModel> model(AudioPlatform p) {
        return std::make_unique<AudioModel>(std::move(p));
    }
    std::unique_ptr<AudioModel> model() { return model(platform()); }
    // A model handed the shell's inbox and status cell, as the pane factory builds the pane.
    std::unique_ptr<AudioModel> attached(AudioPlatform p) {
        auto m = model(std::move(p));
        // Both cells are attached before the model is returned, so its first sync can already take
        // an operation and report the outcome. The cells belong to the fixture and are used again
        // by hand().
        m->attach_inbox(inbox);
        m->attach_status(status);
        return m;
    }
    std::unique_ptr<AudioModel> attached() { return attached(platform()); }

    void sync(AudioModel& m) { m.sync(controls); }
    // Syncs until `done` holds (a few seconds at most), as the loop's turns would.
    bool sync_until(AudioModel& m, const std::function<bool()>& done) {
        // A steady clock, so a change of the system time can't shorten or extend the wait.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // Syncs once before testing the condition, so work that is already finished is picked up
        // without a sleep.
        sync(m);
        while (!done() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            sync(m);
        }
        // Asks again after the loop, so a condition met by the last sync counts even when the time
        // has run out.
        return done();
    }

    // What the root widget does with a validated operation: Running(key), then the inbox; one
    // sync takes it.
    DeviceLocalStatus hand_once(AudioModel& m, const AudioOperation& op) {
        // Published before the operation. In the other order, Running could overwrite an outcome
        // that the model had already reported.
        status.publish(DeviceLocalStatus{
            DeviceLocalStatus::Running{operation_status_key("settings.audio-operation", op)}});
        inbox.publish(PaneOperation{op});
        sync(m);
        return status.get();
    }
    // The same, then syncs until the outcome is there.
    DeviceLocalStatus hand(AudioModel& m, const AudioOperation& op) {
        // The same value hand_once publishes, built again for comparison: any status that differs
        // from it counts as the outcome. If none arrives in time, the Running status is returned
        // and the caller's check fails on it.
        const DeviceLocalStatus running{
            DeviceLocalStatus::Running{operation_status_key("settings.audio-operation", op)}};
        hand_once(m, op);
        sync_until(m, [&] { return status.get() != running; });
        return status.get();
    }

    void write_settings(const std::string& json) { write(doc(), json); }
    // A settings document whose audio section holds the required members and `extra`.
    static std::string audio_settings(const std::string& extra) {
        // The fixed part ends in a comma, so extra must hold at least one member and must not
        // start with a comma. Passing "a":1 in JSON form gives an audio object ending in
        // "chat_leave":true,"a":1, and the two closing braces end the audio section and the
        // document.
        return R"({"version":1,"audio":{"event_sounds":true,"chat_join":true,"chat_leave":true,)" +
               extra + "}}";
    }
};

}  // namespace sound_test
