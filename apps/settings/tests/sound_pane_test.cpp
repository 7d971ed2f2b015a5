// The Sound pane: the wpctl adapter, construction, the synchronisation rules, handed-over
// operations and their outcomes, calls that hang, the layout, and the pane over the simulated
// device driven through the headless harness.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "device/json.hpp"
#include "device/store.hpp"
#include "media/testing/pipewire_server.hpp"
#include "prefs_test_env.h"
#include "resources_device_test_env.h"
#include "settings/control_document.h"
#include "settings/pane_factory.h"
#include "settings/panes/sound.h"
#include "settings/settings_app.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/control.h"

namespace {

namespace fs = std::filesystem;
using namespace settings;
using namespace settings::panes::audio;
using media::audio::AudioGraph;
using A = settings::AudioOperation;

// ---- Fakes ---------------------------------------------------------------------------------

struct CallLog {
    // The pane makes its platform calls on threads other than the test's (a hung set_volume does
    // not stop sync from returning), so entries are added and taken under this lock.
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(std::string s) {
        std::lock_guard l(mutex);
        lines.push_back(std::move(s));
    }
    // Hands over the lines and leaves the log empty, so each take covers only the calls since the
    // one before. Tests call it once after the first sync and drop the result, so that what
    // construction logged does not mix with the calls under test.
    std::vector<std::string> take() {
        std::lock_guard l(mutex);
        return std::exchange(lines, {});
    }
};

// Blocks a call until released (or 10 s pass, so a broken test cannot hang the run).
struct Gate {
    // Guards both flags below, including the write to returned that FakeDispatcher::set_volume
    // makes from outside this struct.
    std::mutex mutex;
    std::condition_variable cv;
    bool open = false;
    // Not set by the gate itself. FakeDispatcher::set_volume sets it once wait() has come back, so
    // a false value proves that the call is still held.
    bool returned = false;
    // The predicate makes a release that comes before the wait count, and ignores spurious
    // wakeups. After 10 s the wait ends even with open still false, and the caller goes on as if
    // it had been released.
    void wait() {
        std::unique_lock l(mutex);
        cv.wait_for(l, std::chrono::seconds(10), [&] { return open; });
    }
    // The flag changes under the lock, so a waiter cannot miss it between testing the predicate
    // and going to sleep. The notification comes after the lock is dropped, so woken threads need
    // not queue for it. Nothing sets open back to false: once released, later waits return at
    // once.
    void release() {
        {
            std::lock_guard l(mutex);
            open = true;
        }
        cv.notify_all();
    }
};

using Status = std::expected<void, std::string>;
// An unexpected converts to any expected with a string error, so the same helper serves Status and
// the calls that would otherwise return a handle.
std::unexpected<std::string> err(std::string s) { return std::unexpected(std::move(s)); }

// The failures to inject, shared by the fakes of one test. There is no lock, so by_op and gate
// have to be filled in before the pane starts calling.
struct Faults {
    std::map<std::string, std::string> by_op;
    std::shared_ptr<Gate> gate;  // set: set_volume waits on it
    // Being in the map is what makes an operation fail, so an entry with an empty message would
    // fail too. The keys are short operation names, not the logged lines: "node_volume" fails the
    // call that logs "volume 80 0.5".
    Status check(const std::string& op) const {
        if (auto it = by_op.find(op); it != by_op.end()) return err(it->second);
        return {};
    }
};

// Records the two calls the pane makes for the output, volume and mute. Every other operation of
// the interface returns an error and logs nothing, so a call that strayed there would show up as a
// failed outcome, not as a line in the log.
class FakeDispatcher : public sysbridge::Dispatcher {
  public:
    FakeDispatcher(std::shared_ptr<CallLog> log, std::shared_ptr<Faults> faults)
        : log_(log), faults_(faults) {}
    // The argument is a percentage, while the pane's controls hold 0 to 1: a control at 0.5
    // arrives as 50. The g format keeps six significant digits and drops trailing zeros, so the
    // 32-bit value nearest 30.2 is logged as "30.2" and 50 as "50".
    Status set_volume(float p) override {
        // Logged before the gate, so a call that hangs is already on record while it waits.
        log_->add(fmt::format("set_volume {:g}", p));
        if (faults_->gate) {
            faults_->gate->wait();
            // The gate's mutex is free again after wait(), and the hang test reads this flag from
            // its own thread, so the write takes the lock anew.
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
    std::shared_ptr<CallLog> log_;
    std::shared_ptr<Faults> faults_;
};

// Logs each graph change with its raw arguments and touches no graph. After "default_sink 53" the
// FakeEnumerator still reports node 52 as the default, so a pane that shows the new device must
// have marked it in its own snapshot.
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
    Status unroute_stream(std::uint32_t s) override {
        return note(fmt::format("unroute {}", s), "unroute");
    }
    // Takes a fraction, unlike the dispatcher's percentage: a stream set to half is logged as
    // "volume 80 0.5".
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
    // Takes two texts because the log wants the arguments and the fault table wants a name without
    // them. The call is logged whether or not it then fails.
    Status note(std::string line, const std::string& op) {
        log_->add(std::move(line));
        return faults_->check(op);
    }
    std::shared_ptr<CallLog> log_;
    std::shared_ptr<Faults> faults_;
};

// Returns a copy of the graph under a lock, so a test can replace it with set() while a pane holds
// an earlier copy. The pane sees the replacement only when it enumerates again.
class FakeEnumerator : public media::audio::AudioEnumerator {
  public:
    explicit FakeEnumerator(AudioGraph g) : graph_(std::move(g)) {}
    AudioGraph enumerate() override {
        std::lock_guard l(mutex_);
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

// The state of one simulated tone or meter, shared by the test and the handle the pane owns. The
// test flips running or level from outside to play the part of the audio runtime, and the atomics
// allow that from any thread.
struct RunFlag {
    std::atomic<bool> running{true};
    std::atomic<float> level{0.0f};
};

// Destroying this handle leaves running as it was. When the pane reports that a test has stopped
// although nobody cleared the flag, the answer comes from the pane letting go of the test, not
// from the fake.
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

// Hands out handles that all share one RunFlag per kind, so a test can end or move the current run
// through runtime->test or runtime->meter without reaching into the pane.
class FakeRuntime : public media::audio_runtime::AudioRuntimeControl {
  public:
    explicit FakeRuntime(std::shared_ptr<CallLog> log) : log_(log) {}
    media::audio_runtime::AudioCapabilities caps{true, true, true, true};
    std::shared_ptr<RunFlag> test = std::make_shared<RunFlag>();
    std::shared_ptr<RunFlag> meter = std::make_shared<RunFlag>();
    media::audio_runtime::AudioCapabilities capabilities() override { return caps; }
    std::expected<std::unique_ptr<media::audio_runtime::ChannelTest>, std::string>
    start_channel_test(std::string_view sink, bool left) override {
        log_->add(fmt::format("channel_test {} {}", sink, left ? "left" : "right"));
        // An earlier run may have been ended by setting this to false, and the flag is reused, so
        // every start has to raise it again.
        test->running = true;
        return std::make_unique<FakeChannelTest>(test);
    }
    std::expected<std::unique_ptr<media::audio_runtime::MicrophoneMeter>, std::string>
    start_microphone_meter(std::string_view source, std::chrono::milliseconds d) override {
        // The source is logged by node name and the duration in milliseconds, so the eight seconds
        // of the status text appear as "meter mic-node 8000".
        log_->add(fmt::format("meter {} {}", source, d.count()));
        meter->running = true;
        return std::make_unique<FakeMeter>(meter);
    }
    // The pane is expected to treat balance and mono as saved settings. This call and start_mono
    // log nothing, so a use of either could be noticed only through the error it returns.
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

// Stands in for the wpctl route to the input level. It takes a percentage, so a control at 0.45 is
// logged as "input 45", whereas the route through the graph logs "volume 60 0.5" for a control at
// 0.5.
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

// Its lines read "default 53", while FakeGraphControl writes "default_sink 53". The wording
// therefore tells which route was taken: an operation that selects a device comes through here,
// and the preferred devices applied at construction go through the graph.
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

media::audio::AudioNode node(std::string name, std::string label, std::uint32_t id,
                             std::uint32_t routing, bool is_default, std::uint32_t channels = 2,
                             std::optional<std::string> codec = {}) {
    media::audio::AudioNode n;
    n.name = std::move(name);
    n.label = std::move(label);
    n.id = id;
    // The routing number is not the node id. Streams are routed by this number and defaults are
    // set by id: sending stream 80 to sink 53 logs "route 80 2", while selecting the same sink
    // logs "default 53".
    n.routing = routing;
    n.is_default = is_default;
    n.channels = channels;
    n.codec = std::move(codec);
    return n;
}

media::audio::AudioStream stream(std::string name, std::uint32_t id,
                                 std::optional<std::uint32_t> target, std::optional<float> volume,
                                 bool playback) {
    media::audio::AudioStream s;
    s.name = std::move(name);
    s.detail = playback ? std::optional<std::string>("Now playing") : std::nullopt;
    s.id = id;
    // The target holds the id of a sink or source, not its routing number; an empty one means that
    // the stream names no device.
    s.target = target;
    // Empty when the stream reports no volume, in which case the pane is expected to show 1.0.
    s.volume = volume;
    s.playback = playback;
    return s;
}

// The graph most tests start from. The default sink is 52 and the default source 60. Ids and
// routing numbers differ on every node, so mixing them up changes a logged line. Case tables and
// layout tests rely on these exact numbers and labels, so a change here reaches most of the file.
AudioGraph laptop_graph() {
    AudioGraph g;
    g.sinks = {node("speakers-node", "Speakers", 52, 1, true),
               node("hdmi-node", "HDMI", 53, 2, false),
               node("phones-node", "Headphones", 54, 4, false, 2, "LDAC")};
    g.sources = {node("mic-node", "Internal Microphone", 60, 1, true),
                 node("yeti-node", "Yeti", 61, 3, false)};
    // Firefox points at the default sink by name, so its route is shown as "Default". Rhythmbox
    // sits on the other sink, so it is shown as "HDMI", and it reports no volume, so its control
    // starts at 1.0.
    g.playback_streams = {stream("Firefox", 80, 52, 0.9f, true),
                          stream("Rhythmbox", 81, 53, std::nullopt, true)};
    g.recording_streams = {stream("Meeting", 82, 60, 1.0f, false)};
    media::audio::AudioCard c40;
    c40.name = "Built-in Audio";
    c40.id = 40;
    c40.active_profile = 1;
    // Each entry holds a label, an index and whether it is available. Index 1 matches
    // active_profile, so choosing it again changes nothing, and index 3 is listed but unavailable,
    // so choosing it must fail without a call.
    c40.profiles = {{"Off", 0, true},
                    {"Analog Stereo Duplex", 1, true},
                    {"HDMI Stereo Output", 2, true},
                    {"Analog Surround 5.1 Output", 3, false}};
    // This card offers a single profile, so there is nothing to choose. The layout test expects
    // its name, "Headset", to be absent.
    media::audio::AudioCard c41;
    c41.name = "Headset";
    c41.id = 41;
    c41.active_profile = 0;
    c41.profiles = {{"High Fidelity Playback", 0, true}};
    g.cards = {c40, c41};
    return g;
}

// A file that cannot be opened gives an empty string, not an error, so callers have to check the
// text or assert on something that empty text cannot satisfy.
std::string fixture(const std::string& name) {
    std::ifstream in(fs::path(SETTINGS_FIXTURES_DIR) / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Flattens a status into one string so that kind and message are compared together. Running loses
// its key here; where the key matters, use outcome_key on the finished status.
std::string outcome_text(const DeviceLocalStatus& s) {
    if (auto* v = std::get_if<DeviceLocalStatus::Succeeded>(&s.value))
        return "Succeeded: " + v->message;
    if (auto* v = std::get_if<DeviceLocalStatus::Failed>(&s.value)) return "Failed: " + v->message;
    if (std::holds_alternative<DeviceLocalStatus::Running>(s.value)) return "Running";
    return "Idle";
}

// Gives a key only for finished outcomes. A status that is still Running yields nothing although
// it carries a key, so an operation that never ended fails the comparison.
std::optional<std::string> outcome_key(const DeviceLocalStatus& s) {
    if (auto* v = std::get_if<DeviceLocalStatus::Succeeded>(&s.value)) return v->key;
    if (auto* v = std::get_if<DeviceLocalStatus::Failed>(&s.value)) return v->key;
    return std::nullopt;
}

// ---- Fixture: a pane over fakes
// ------------------------------------------------------------------

class SoundPane : public prefs_test::ConfigDir {
  protected:
    // One log for every fake, so a test sees the order of calls across the different controls.
    std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
    std::shared_ptr<Faults> faults = std::make_shared<Faults>();
    std::shared_ptr<FakeEnumerator> enumerator = std::make_shared<FakeEnumerator>(laptop_graph());
    std::shared_ptr<FakeRuntime> runtime = std::make_shared<FakeRuntime>(log);
    // What the fake wpctl answers to any query other than "status"; empty means that wpctl gave no
    // answer. The query reads it when called, so a change applies to the next pane built, and to
    // later queries of an existing one.
    std::optional<std::string> get_volume_output = "Volume: 0.35";
    std::optional<std::string> status_output;
    // Copied when platform() runs, unlike the wpctl answers: changing volume or muted afterwards
    // does not reach a platform already built.
    float volume = 0.3f;
    bool muted = false;

    OperationStatusCell status{DeviceLocalStatus{DeviceLocalStatus::Idle{}}};
    PaneInboxCell inbox{std::nullopt};
    crdt::Document window_doc;

    // A fresh platform on the shared log and faults. Tests change single members of the result
    // before passing it on, for example clearing a control or shortening a wait.
    AudioPlatform platform() {
        AudioPlatform p;
        p.dispatcher = std::make_shared<FakeDispatcher>(log, faults);
        p.input_level = std::make_shared<FakeLevel>(log, faults);
        p.default_device = std::make_shared<FakeDefault>(log, faults);
        p.graph = std::make_shared<FakeGraphControl>(log, faults);
        p.enumerator = enumerator;
        p.runtime = runtime;
        p.volume_state =
            [v = volume, m = muted]() -> std::expected<sysbridge::audio::VolumeState, std::string> {
            return sysbridge::audio::VolumeState{v, m};
        };
        // Captures this to read the fixture's current answers, so neither the pane nor a probe it
        // started may outlive the fixture while using it. The late-probe test replaces this
        // function with one that owns what it needs.
        p.wpctl_query = [this](const std::vector<std::string>& args) -> std::optional<std::string> {
            if (!args.empty() && args[0] == "status") return status_output;
            return get_volume_output;
        };
        return p;
    }

    // A pane handed the shell's inbox and status cell, as the pane factory builds it.
    std::unique_ptr<AudioPane> attached(AudioPlatform p) {
        // The pane is fully built before the cells are attached, so what construction does, such
        // as making the preferred devices the defaults, is not reported through the status cell.
        auto pane = AudioPane::with_platform(std::move(p));
        pane->with_operation_inbox(inbox).with_operation_status(status);
        return pane;
    }
    std::unique_ptr<AudioPane> attached() { return attached(platform()); }

    // Only a pane without an inbox works on window_doc. A pane from attached() keeps its controls
    // in own_document(), and that is where its tests look.
    void sync(AudioPane& pane) {
        vyrn_ui::SyncContext ctx;
        ctx.document = &window_doc;
        pane.sync(ctx);
    }

    // What the root widget does with a validated operation: Running(key), then the inbox; one
    // sync takes it.
    DeviceLocalStatus hand_once(AudioPane& pane, const AudioOperation& op) {
        // Running is published before the operation because the pane reports an outcome only for
        // the operation whose key is running. The other way round, a sync could find a change that
        // matches nothing.
        status.publish(DeviceLocalStatus{
            DeviceLocalStatus::Running{operation_status_key("settings.audio-operation", op)}});
        inbox.publish(PaneOperation{op});
        sync(pane);
        return status.get();
    }
    // The same, then syncs until the outcome is there (a few seconds at most): the pane answers
    // in the sync that takes the operation, or on a later one when its platform call is slow,
    // as on a busy machine.
    DeviceLocalStatus hand(AudioPane& pane, const AudioOperation& op) {
        // The loop compares with this exact status, key included, so any other status ends it. If
        // the five seconds pass first, the Running status is returned, and the caller's comparison
        // with an outcome fails instead of the test hanging.
        const DeviceLocalStatus running{
            DeviceLocalStatus::Running{operation_status_key("settings.audio-operation", op)}};
        hand_once(pane, op);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (status.get() == running && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            sync(pane);
        }
        return status.get();
    }

    // Has to come before the pane is built, since the settings are read during construction.
    void write_settings(const std::string& json) { write(doc(), json); }
    // A settings document whose audio section holds the required members and `extra`.
    static std::string audio_settings(const std::string& extra) {
        // The fixed part ends in a comma, so extra must hold at least one member for the result to
        // be valid JSON.
        return R"({"version":1,"audio":{"event_sounds":true,"chat_join":true,"chat_leave":true,)" +
               extra + "}}";
    }
};

// ---- wpctl status ------------------------------------------------------------------------------

TEST(WpctlStatus, ParsesCapturedListings) {
    struct Case {
        const char* file;
        // Each entry is a label, a node id and a default mark. Whole lists are compared, so the
        // order of the devices counts as well.
        std::vector<AudioDeviceEntry> sinks;
        std::vector<AudioDeviceEntry> sources;
    };
    const Case cases[] = {
        {"wpctl_status_null_devices.txt", {{"Test Sink", 36, true}}, {{"Test Source", 41, true}}},
        // Before the session manager picked defaults, nothing is marked.
        {"wpctl_status_no_session_manager.txt",
         {{"Test Sink", 31, false}},
         {{"Test Source", 32, false}}},
        // Volume notes (also "MUTED") are cut; a non-default device between defaults keeps its
        // order.
        {"wpctl_status_three_sinks.txt",
         {{"Built-in Audio Analog Stereo", 36, false},
          {"HDMI / DisplayPort 1 Output", 41, true},
          {"USB Headset Mono", 51, false}},
         {{"Built-in Audio Analog Stereo", 46, true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string text = fixture(c.file);
        // The fixture helper answers a missing file with empty text; stopping here tells that
        // apart from a parser that found no devices.
        ASSERT_FALSE(text.empty());
        const auto dir = parse_wpctl_status(text);
        EXPECT_EQ(dir.sinks, c.sinks);
        EXPECT_EQ(dir.sources, c.sources);
    }
}

// Each line of the text sets one trap. "x1." has no numeric id, and one line has no dot. "Second
// [HDMI] Output" must lose only its volume note and keep the earlier bracket. Entries 49 and 51
// sit under headings that are neither sinks nor sources, 61 belongs to Video, and the entry under
// Settings looks like a numbered device.
TEST(WpctlStatus, BlocksEndAtHeadingsAndOddLinesAreSkipped) {
    const std::string text =
        "Audio\n"
        " ├─ Sinks:\n"
        " │  *   47. Built-in Audio Analog Stereo        [vol: 0.40]\n"
        " │      x1. Not a number                        [vol: 1.00]\n"
        " │      no dot here\n"
        " │      48. Second [HDMI] Output                [vol: 1.00]\n"
        " │  \n"
        " ├─ Sink endpoints:\n"
        " │      49. An endpoint, not a sink\n"
        " ├─ Sources:\n"
        " │  *   50. Microphone\n"
        " └─ Streams:\n"
        "        51. Firefox\n"
        "Video\n"
        " ├─ Sources:\n"
        " │  *   61. Integrated Camera (V4L2)\n"
        "Settings\n"
        " └─ Default Configured Node Names:\n"
        "         0. Audio/Sink    alsa_output.pci-0000_00_1f.3.analog-stereo\n";
    const auto dir = parse_wpctl_status(text);
    EXPECT_EQ(dir.sinks, (std::vector<AudioDeviceEntry>{{"Built-in Audio Analog Stereo", 47, true},
                                                        {"Second [HDMI] Output", 48, false}}));
    // The camera of the Video section is no audio input.
    EXPECT_EQ(dir.sources, (std::vector<AudioDeviceEntry>{{"Microphone", 50, true}}));
    EXPECT_EQ(dir.default_output_label(), "Built-in Audio Analog Stereo");
    EXPECT_EQ(parse_wpctl_status("").sinks.size(), 0u);
}

// Both directions use the range 0 to 1 on the wpctl side.
TEST(WpctlAdapter, LevelTextsBothWays) {
    struct Out {
        float percent;
        const char* text;
    };
    // The input is a percentage, which is clamped, divided by 100 and written with two decimals:
    // 45.678 becomes 0.45678 and then "0.46", 150 is held at "1.00" and -3 at "0.00".
    for (auto [p, t] : {Out{150.0f, "1.00"}, Out{45.678f, "0.46"}, Out{45.0f, "0.45"},
                        Out{-3.0f, "0.00"}, Out{100.0f, "1.00"}})
        EXPECT_EQ(wpctl_level_argument(p), t) << p;
    struct In {
        const char* output;
        float level;
    };
    // The number after the colon of the first line counts: 1.40 is clamped to 1, a mute note is
    // ignored, and 0.20 wins over the 0.90 on the next line. Text without a readable number gives
    // 0.75, so that a failed reading is not shown as silence.
    for (auto [o, l] : {In{"Volume: 1.40\n", 1.0f}, In{"Volume: 0.35 [MUTED]\n", 0.35f},
                        In{"Volume: loud\n", 0.75f}, In{"", 0.75f}, In{"no colon at all\n", 0.75f},
                        In{"Volume:\n", 0.75f}, In{"Volume: 0.20\nVolume: 0.90\n", 0.2f}})
        EXPECT_FLOAT_EQ(parse_input_level(o), l) << o;
}

// A wpctl of our own on PATH: it writes its arguments to a file and behaves as WPCTL_MODE says.
class WpctlCommand : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char tmpl[] = "/tmp/sound-wpctl-XXXXXX";
        dir_ = ::mkdtemp(tmpl);
        // getenv may return null, from which a std::string must not be built.
        const char* path = std::getenv("PATH");
        // The new PATH puts the test's directory first, so its wpctl is found before an installed
        // one, and keeps the system directories because the scripts need commands such as sleep.
        saved_path_ = path ? path : "";
        ::setenv("PATH", (dir_.string() + ":/usr/bin:/bin").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", saved_path_.c_str(), 1);
        fs::remove_all(dir_);
    }
    // The arguments are written before the body runs, so they can be read even when the body fails
    // or hangs. Each call overwrites the file, so args() shows the last call only, with the
    // arguments joined by spaces.
    void script(const std::string& body) {
        const fs::path p = dir_ / "wpctl";
        // The stream is a temporary and is closed at the end of this statement, so the script is
        // complete on disk before it is made executable and run.
        std::ofstream(p) << "#!/bin/sh\necho \"$@\" > " << (dir_ / "args").string() << "\n"
                         << body << "\n";
        fs::permissions(p, fs::perms::owner_all);
    }
    std::string args() {
        std::ifstream in(dir_ / "args");
        std::string line;
        std::getline(in, line);
        return line;
    }
    fs::path dir_;
    std::string saved_path_;
};

TEST_F(WpctlCommand, ArgumentsExitStatusesAndACommandThatHangs) {
    script("exit 0");
    EXPECT_TRUE(WpctlInputLevel().set_input_level(45.678f).has_value());
    EXPECT_EQ(args(), "set-volume @DEFAULT_AUDIO_SOURCE@ 0.46");
    EXPECT_TRUE(WpctlDefaultDevice().set_default(47).has_value());
    EXPECT_EQ(args(), "set-default 47");

    // A command that fails without writing to stderr is still a failure; its error text is empty.
    script("exit 1");
    auto r = run_wpctl({"set-default", "1"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "");

    // The error is what the command wrote to stderr, with the surrounding blanks and the line
    // break trimmed.
    script("printf '  Object not found \\n' >&2; exit 2");
    r = run_wpctl({"set-default", "9"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "Object not found");

    // The level reader parses the printed text, while query_wpctl returns it untouched, trailing
    // line break included.
    script("printf 'Volume: 0.62\\n'");
    EXPECT_FLOAT_EQ(read_default_input_level(), 0.62f);
    EXPECT_EQ(args(), "get-volume @DEFAULT_AUDIO_SOURCE@");
    EXPECT_EQ(query_wpctl({"status"}), "Volume: 0.62\n");

    // exec replaces the shell with sleep, so stopping the command after the one-second limit stops
    // the sleep itself and leaves no child behind. A level read that times out gives the fallback
    // instead of an error.
    script("exec sleep 30");
    r = run_wpctl({"set-default", "1"}, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "wpctl control failed: timed out after 1 s; the command was stopped");
    EXPECT_FLOAT_EQ(read_default_input_level(1), kFallbackInputLevel);

    // Removing the script is not enough, since an installed wpctl could still be found in the
    // system directories. With PATH reduced to this directory the command cannot start at all.
    // Only the prefix is compared, as the rest of the message depends on the failure to start.
    fs::remove(dir_ / "wpctl");
    ::setenv("PATH", dir_.c_str(), 1);
    r = run_wpctl({"status"});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("wpctl control failed: ")) << r.error();
}

// ---- Construction
// --------------------------------------------------------------------------------

TEST_F(SoundPane, ConstructionReadsStateSettingsAndPreferredDevices) {
    // A preferred output that is not present changes nothing.
    write_settings(audio_settings(R"("output_device":"Gone Speaker","balance":1.7)"));
    {
        auto pane = AudioPane::with_platform(platform());
        EXPECT_EQ(pane->current_output_label(), "Speakers");
        EXPECT_EQ(pane->current_input_label(), "Internal Microphone");
        // The saved balance of 1.7 is held at the upper end of its range.
        EXPECT_FLOAT_EQ(pane->applied_balance(), 1.0f);
        EXPECT_FLOAT_EQ(pane->applied_volume(), 0.3f);
        EXPECT_FLOAT_EQ(pane->applied_input_level(), 0.35f);
        // "Gone Speaker" is not in the graph, so no default is changed, and the speakers stay
        // current.
        EXPECT_EQ(log->take(), std::vector<std::string>{});
    }
    // A present one is made the default, and the snapshot marks it.
    write_settings(audio_settings(R"("output_device":"HDMI","input_device":"Yeti")"));
    {
        auto pane = AudioPane::with_platform(platform());
        // Saved devices are found by label and set by id: "HDMI" is sink 53 and "Yeti" is source
        // 61.
        EXPECT_EQ(log->take(), (std::vector<std::string>{"default_sink 53", "default_source 61"}));
        EXPECT_EQ(pane->current_output_label(), "HDMI");
        EXPECT_EQ(pane->current_input_label(), "Yeti");
        // The fake enumerator still marks 52, so this holds only if the pane updated its own
        // snapshot after the call succeeded.
        EXPECT_EQ(pane->graph().default_sink()->id, 53u);
    }
    // The input level probe: clamped, or 0.75 when unreadable.
    for (auto [out, level] : {std::pair<std::optional<std::string>, float>{"Volume: 1.40", 1.0f},
                              {"Volume: loud", 0.75f},
                              {std::nullopt, 0.75f}}) {
        get_volume_output = out;
        // The probe belongs to construction, so each answer needs a new pane.
        EXPECT_FLOAT_EQ(AudioPane::with_platform(platform())->applied_input_level(), level);
    }
}

// With no devices in the graph the pane takes its directory from the wpctl status text instead.
// The fixture lists three sinks with the second as default, which gives the output control
// something to choose from, hence a combo box.
TEST_F(SoundPane, EmptyGraphFallsBackToTheWpctlListing) {
    enumerator->set(AudioGraph{});
    status_output = fixture("wpctl_status_three_sinks.txt");
    auto pane = AudioPane::with_platform(platform());
    ASSERT_EQ(pane->directory().sinks.size(), 3u);
    EXPECT_EQ(pane->current_output_label(), "HDMI / DisplayPort 1 Output");
    vyrn_ui::testing::Harness h(std::move(pane));
    h.settle();
    auto dd = h.find("audio.output_device");
    ASSERT_TRUE(dd);
    EXPECT_EQ(dd->node.role, vyrn_ui::AccessibilityRole::ComboBox);
}

// Without the two wpctl controls the pane has to reach the same results through GraphControl. The
// missing get-volume answer makes the input level start at the fallback of 0.75.
TEST_F(SoundPane, WithoutWpctlTheGraphSetsLevelAndDefaults) {
    get_volume_output.reset();
    auto p = platform();
    p.input_level.reset();
    p.default_device.reset();
    auto pane = AudioPane::with_platform(std::move(p));
    // The window's document is used because this pane has no inbox. Writing the level the pane
    // already has keeps the first sync free of changes, so the later 0.5 is the only level that
    // leads to a call.
    vyrn_ui::widget::control_doc::write_f64(window_doc, "audio.input_volume", 0.75);
    sync(*pane);  // initial values first
    vyrn_ui::widget::control_doc::write_f64(window_doc, "audio.input_volume", 0.5);
    vyrn_ui::widget::control_doc::write_string(window_doc, "audio.output_device", "HDMI");
    sync(*pane);
    // The level goes to the default source's volume; the default to the sink with that id.
    EXPECT_EQ(log->take(), (std::vector<std::string>{"volume 60 0.5", "default_sink 53"}));
    EXPECT_EQ(pane->current_output_label(), "HDMI");
}

// ---- Synchronisation rules
// --------------------------------------------------------------------------

TEST_F(SoundPane, VolumeRuleThresholdRoundingAndHandOver) {
    // Every case starts from an applied volume of 0.3. A change of 0.0005 counts as none and one
    // of 0.002 is applied, so the threshold lies between them. Only the message is rounded to
    // whole percents: 0.125 is sent as 12.5 and reported as 13%, and 0.302 is sent as 30.2 and
    // reported as 30%.
    struct Case {
        const char* name;
        double value;
        std::vector<std::string> calls;
        const char* outcome;
    };
    const Case cases[] = {
        {"half", 0.5, {"set_volume 50"}, "Succeeded: Output volume set to 50%."},
        {"rounds half away from zero",
         0.125,
         {"set_volume 12.5"},
         "Succeeded: Output volume set to 13%."},
        {"rounds down", 0.124, {"set_volume 12.4"}, "Succeeded: Output volume set to 12%."},
        {"within the threshold", 0.3005, {}, "Succeeded: Output volume is already 30%."},
        {"just beyond it", 0.302, {"set_volume 30.2"}, "Succeeded: Output volume set to 30%."},
        {"not exact in 32 bits", 0.1, {"set_volume 10"}, "Succeeded: Output volume set to 10%."},
        {"top", 1.0, {"set_volume 100"}, "Succeeded: Output volume set to 100%."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        status.publish(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
        // A new pane per case brings the applied volume back to 0.3; with a shared one, each
        // result would depend on the case before.
        auto pane = attached();
        sync(*pane);
        log->take();
        const A op = A::SetOutputVolume{c.value};
        const auto s = hand(*pane, op);
        EXPECT_EQ(log->take(), c.calls);
        EXPECT_EQ(outcome_text(s), c.outcome);
        // Reported under the key the shell runs it under, not one rebuilt from the 32-bit reading.
        EXPECT_EQ(outcome_key(s), operation_status_key("settings.audio-operation", op));
        EXPECT_FALSE(inbox.get().has_value());  // taken
    }
    // Why the handed-over operation itself must be matched: 0.1 re-read as a 32-bit float writes
    // another key than the one the shell published.
    EXPECT_NE(
        operation_status_key("settings.audio-operation", A(A::SetOutputVolume{double(float(0.1))})),
        operation_status_key("settings.audio-operation", A(A::SetOutputVolume{0.1})));
}

// With no inbox and no status cell there is no running operation to match, so a change in the
// window's document is applied directly, under the same threshold as for handed-over operations.
TEST_F(SoundPane, PaneWithoutCellsAppliesChangesBeyondTheThreshold) {
    auto pane = AudioPane::with_platform(platform());
    sync(*pane);
    log->take();
    vyrn_ui::widget::control_doc::write_f64(window_doc, "audio.volume", 0.3005);
    sync(*pane);
    EXPECT_EQ(log->take(), std::vector<std::string>{});
    vyrn_ui::widget::control_doc::write_f64(window_doc, "audio.volume", 0.302);
    sync(*pane);
    EXPECT_EQ(log->take(), std::vector<std::string>{"set_volume 30.2"});
    EXPECT_FLOAT_EQ(pane->applied_volume(), 0.302f);
    // Its own cell stays Idle: nothing is reported anywhere.
    EXPECT_EQ(outcome_text(status.get()), "Idle");
}

// Once a status cell is attached, a changed control is acted on only while an operation runs. With
// Idle the change waits in the document. With a running operation, the control that matches its
// key is applied and the others go back to their applied values.
TEST_F(SoundPane, ChangesWithoutAMatchingRunningOperationAreHeldThenWrittenBack) {
    // Status attached, no inbox: the pane works on the window's document.
    auto pane = AudioPane::with_platform(platform());
    pane->with_operation_status(status);
    sync(*pane);
    log->take();
    vyrn_ui::widget::control_doc::write_f64(window_doc, "audio.volume", 0.8);
    sync(*pane);  // Idle: the rules do not run
    EXPECT_EQ(log->take(), std::vector<std::string>{});
    EXPECT_DOUBLE_EQ(*doc_f64(window_doc, crdt::ROOT, "audio.volume"), 0.8);

    // A mute operation runs: the mute applies (its key matches byte for byte), the stray volume
    // is written back to the applied value and not reported.
    vyrn_ui::widget::control_doc::write_bool(window_doc, "audio.muted", true);
    const std::string key =
        operation_status_key("settings.audio-operation", A(A::SetOutputMuted{true}));
    // Published directly, without an inbox, so that the pane has to recognise the change by
    // comparing its key with the running one.
    status.publish(DeviceLocalStatus{DeviceLocalStatus::Running{key}});
    sync(*pane);
    EXPECT_EQ(log->take(), std::vector<std::string>{"set_mute true"});
    EXPECT_EQ(outcome_text(status.get()), "Succeeded: Output muted.");
    // The applied volume is a 32-bit float, so as a double it is only close to 0.3; the tolerance
    // covers that difference.
    EXPECT_NEAR(*doc_f64(window_doc, crdt::ROOT, "audio.volume"), 0.3, 1e-6);

    // A stream volume changed while another operation runs is written back, GraphControl untouched.
    vyrn_ui::widget::control_doc::write_f64(window_doc, stream_volume_control_id(80), 0.2);
    status.publish(DeviceLocalStatus{
        DeviceLocalStatus::Running{"settings.audio-operation:\"ToggleDiagnostics\""}});
    sync(*pane);
    EXPECT_EQ(log->take(), std::vector<std::string>{});
    EXPECT_NEAR(*doc_f64(window_doc, crdt::ROOT, stream_volume_control_id(80)), 0.9, 1e-6);
}

// ---- Handed-over operations
// ---------------------------------------------------------------------------

TEST_F(SoundPane, EveryOperationEndsWithItsOutcome) {
    struct Case {
        AudioOperation op;
        std::vector<std::string> calls;
        std::string outcome;
    };
    // The expected starting state is volume 30%, unmuted, input 35%, balance 50%, mono off.
    // Repeating a current value must succeed without a call, and an id that is not in the graph
    // must fail without one. Routes show the id turned into a routing number: sink 54 gives "route
    // 80 4" and source 61 gives "route 82 3". Balance and mono change settings only, so they log
    // nothing.
    const std::vector<Case> cases = {
        {A::SetOutputVolume{0.5}, {"set_volume 50"}, "Succeeded: Output volume set to 50%."},
        {A::SetOutputVolume{0.3}, {}, "Succeeded: Output volume is already 30%."},
        {A::SetOutputMuted{true}, {"set_mute true"}, "Succeeded: Output muted."},
        {A::SetOutputMuted{false}, {}, "Succeeded: Output is already unmuted."},
        {A::SetInputVolume{0.45}, {"input 45"}, "Succeeded: Input level set to 45%."},
        {A::SetInputVolume{0.35}, {}, "Succeeded: Input level is already 35%."},
        {A::SetBalance{0.25}, {}, "Succeeded: Output balance set to 25%."},
        {A::SetBalance{0.5}, {}, "Succeeded: Output balance is already 50%."},
        {A::SetMono{true}, {}, "Succeeded: Mono output enabled."},
        {A::SetMono{false}, {}, "Succeeded: Mono output is already disabled."},
        {A::SetDeviceProfile{40, 2}, {"profile 40 2"}, "Succeeded: Audio device profile changed."},
        {A::SetDeviceProfile{40, 1},
         {},
         "Succeeded: Audio device profile is already Analog Stereo Duplex."},
        {A::SetDeviceProfile{40, 3},
         {},
         "Failed: Audio device profile could not be changed: audio profile is no longer available"},
        {A::SetDeviceProfile{99, 0},
         {},
         "Failed: Audio device profile could not be changed: audio hardware is no longer "
         "available"},
        {A::RouteStream{80, true, 53}, {"route 80 2"}, "Succeeded: Audio stream route changed."},
        {A::RouteStream{81, true, std::nullopt},
         {"unroute 81"},
         "Succeeded: Audio stream route changed."},
        {A::RouteStream{80, true, std::nullopt},
         {},
         "Succeeded: Audio stream route is already Default."},
        {A::RouteStream{99, true, 53},
         {},
         "Failed: Audio stream route could not be changed: audio stream is no longer available"},
        {A::RouteStream{80, true, 77},
         {},
         "Failed: Audio stream route could not be changed: audio route is no longer available"},
        {A::SetStreamVolume{80, 0.5}, {"volume 80 0.5"}, "Succeeded: Audio stream volume changed."},
        {A::SetStreamVolume{80, 0.9}, {}, "Succeeded: Audio stream volume is already 90%."},
        {A::SetStreamVolume{99, 0.5},
         {},
         "Failed: Audio stream volume could not be changed: audio stream is no longer available"},
        {A::SetStreamMuted{82, true}, {"mute 82 true"}, "Succeeded: Audio stream mute changed."},
        {A::SetStreamMuted{82, false}, {}, "Succeeded: Audio stream is already unmuted."},
        {A::ToggleDiagnostics{}, {}, "Succeeded: Speaker diagnostics shown."},
        {A::TestChannel{false},
         {"channel_test speakers-node right"},
         "Succeeded: right speaker test started."},
        {A::TestChannel{true},
         {"channel_test speakers-node left"},
         "Succeeded: left speaker test started."},
        {A::ToggleMicrophoneMeter{},
         {"meter mic-node 8000"},
         "Succeeded: Microphone level test started for eight seconds."},
        {A::SelectOutput{53}, {"default 53"}, "Succeeded: Audio output device changed."},
        {A::SelectOutput{52}, {}, "Succeeded: Audio output device is already Speakers."},
        {A::SelectOutput{99},
         {},
         "Failed: Output device could not be changed: audio output device is no longer available"},
        {A::SelectInput{61}, {"default 61"}, "Succeeded: Audio input device changed."},
        {A::SelectInput{90},
         {},
         "Failed: Input device could not be changed: audio input device is no longer available"},
        {A::RoutePlayback{80, 54}, {"route 80 4"}, "Succeeded: Audio stream route changed."},
        {A::RoutePlayback{81, 53}, {}, "Succeeded: Audio stream route is already HDMI."},
        {A::RouteRecording{82, 61}, {"route 82 3"}, "Succeeded: Audio stream route changed."},
        {A::RouteRecording{82, 99},
         {},
         "Failed: Audio stream route could not be changed: audio input device is no longer "
         "available"},
    };
    for (const auto& c : cases) {
        const std::string key = operation_status_key("settings.audio-operation", c.op);
        SCOPED_TRACE(key);
        status.publish(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
        // Some operations save their result. If the balance of 0.25 were kept, the next case would
        // not find 50% already set, and a saved output would make the next pane change the default
        // while it is built.
        fs::remove(doc());  // every case starts from the default settings
        auto pane = attached();
        sync(*pane);
        log->take();
        const auto s = hand(*pane, c.op);
        EXPECT_EQ(log->take(), c.calls);
        EXPECT_EQ(outcome_text(s), c.outcome);
        // The outcome must carry the very key that was published, since that is how the shell
        // knows which operation it answers.
        EXPECT_EQ(outcome_key(s), key);
    }
}

// One pane takes all four operations in turn, so each must leave the inbox and status ready for
// the next, and each save must keep what the earlier ones wrote.
TEST_F(SoundPane, BalanceMonoAndDeviceChoicesAreSaved) {
    auto pane = attached();
    sync(*pane);
    for (const AudioOperation& op : {A(A::SetBalance{0.25}), A(A::SetMono{true}),
                                     A(A::SelectOutput{53}), A(A::SelectInput{61})})
        EXPECT_TRUE(outcome_text(hand(*pane, op)).starts_with("Succeeded"))
            << operation_status_key("t", op);
    // Loaded from disk, so this checks what was written and not what the pane holds in memory.
    const Prefs saved = Prefs::load();
    EXPECT_FLOAT_EQ(saved.audio.balance, 0.25f);
    EXPECT_TRUE(saved.audio.mono_output);
    EXPECT_EQ(saved.audio.output_device, "HDMI");
    EXPECT_EQ(saved.audio.input_device, "Yeti");
    // The mono message is still there after the two device changes that followed it.
    EXPECT_EQ(pane->status_line(), "Mono output is active for this desktop session.");
    // A new pane makes the saved devices the defaults again.
    log->take();
    auto next = attached();
    EXPECT_EQ(log->take(), (std::vector<std::string>{"default_sink 53", "default_source 61"}));
    EXPECT_EQ(next->current_output_label(), "HDMI");
}

// The inbox is shared between panes. An operation of another kind must be left in place for the
// pane it belongs to, while an audio operation is removed by the sync that takes it.
TEST_F(SoundPane, OtherPanesOperationsStayInTheInbox) {
    auto pane = attached();
    sync(*pane);
    const PaneOperation display{DisplayOperation{DisplayOperation::Apply{}}};
    inbox.publish(display);
    sync(*pane);
    EXPECT_EQ(inbox.get(), std::optional<PaneOperation>(display));
}

// Stream 90 appears after the pane stored its graph. An id that is not found must therefore lead
// to a new enumeration before it is reported as gone; otherwise a stream that has just started
// could not be controlled.
TEST_F(SoundPane, ANewStreamTheStoredGraphDoesNotListYetIsLookedUpAgain) {
    auto pane = attached();
    sync(*pane);
    AudioGraph g = laptop_graph();
    g.playback_streams.push_back(stream("Music", 90, std::nullopt, std::nullopt, true));
    enumerator->set(g);
    log->take();
    const auto s = hand(*pane, A::SetStreamVolume{90, 0.4});
    EXPECT_EQ(log->take(), std::vector<std::string>{"volume 90 0.4"});
    EXPECT_EQ(outcome_text(s), "Succeeded: Audio stream volume changed.");
}

TEST_F(SoundPane, FailuresWriteBackSetTheStatusLineAndReport) {
    // "default" is the key because selecting a device goes through FakeDefault; "default_sink"
    // would fail the graph's call, which this operation does not make here.
    faults->by_op = {{"set_volume", "device busy"},   {"set_mute", "no mixer"},
                     {"default", "Object not found"}, {"profile", "card gone"},
                     {"node_volume", "stream gone"},  {"input", "wpctl control failed: x"}};
    struct Case {
        AudioOperation op;
        std::string control;
        std::string outcome;
        std::optional<std::string> status_line;
    };
    // The outcome and the status line are worded separately: the outcome says "Output volume"
    // where the line in the pane says "Volume". A failed stream volume is reported as an outcome
    // but leaves the status line empty.
    const std::vector<Case> cases = {
        {A::SetOutputVolume{0.5}, "audio.volume",
         "Failed: Output volume could not be changed: device busy",
         "Volume could not be changed: device busy"},
        {A::SetOutputMuted{true}, "audio.muted",
         "Failed: Output mute could not be changed: no mixer",
         "Mute could not be changed: no mixer"},
        {A::SetInputVolume{0.9}, "audio.input_volume",
         "Failed: Input level could not be changed: wpctl control failed: x",
         "Input level could not be changed: wpctl control failed: x"},
        {A::SelectOutput{54}, "audio.output_device",
         "Failed: Output device could not be changed: Object not found",
         "Output device could not be changed: Object not found"},
        {A::SetDeviceProfile{40, 0}, device_profile_control_id(40),
         "Failed: Audio device profile could not be changed: card gone",
         "Device profile could not be changed: card gone"},
        {A::SetStreamVolume{81, 0.2}, stream_volume_control_id(81),
         "Failed: Audio stream volume could not be changed: stream gone", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.control);
        status.publish(DeviceLocalStatus{DeviceLocalStatus::Idle{}});
        auto pane = attached();
        sync(*pane);
        // Read after the first sync, which seeds the controls, and compared again after the
        // failure. Comparing the stored scalars checks the type as well as the value.
        const auto before = doc_scalar(pane->own_document(), crdt::ROOT, c.control);
        const auto s = hand(*pane, c.op);
        EXPECT_EQ(outcome_text(s), c.outcome);
        EXPECT_EQ(pane->status_line(), c.status_line);
        // The control shows the applied value again.
        EXPECT_EQ(doc_scalar(pane->own_document(), crdt::ROOT, c.control), before);
    }
}

// The fakes end a run only when the test clears the running flag. The two ways a run stops can
// thus be told apart: the pane lets go of it, or the runtime reports that it has ended.
TEST_F(SoundPane, SpeakerAndMicrophoneTests) {
    // A one-channel default sink cannot play a per-channel tone.
    AudioGraph mono = laptop_graph();
    // Only the default sink is changed, because the speaker test plays on that one.
    mono.sinks[0].channels = 1;
    enumerator->set(mono);
    {
        auto pane = attached();
        sync(*pane);
        EXPECT_EQ(outcome_text(hand(*pane, A::TestChannel{true})),
                  "Failed: Could not test the left speaker: Speaker test requires a stereo "
                  "PipeWire sink");
        EXPECT_EQ(pane->status_line(),
                  "Could not test the left speaker: Speaker test requires a stereo PipeWire sink");
    }
    enumerator->set(laptop_graph());
    auto pane = attached();
    sync(*pane);
    EXPECT_EQ(outcome_text(hand(*pane, A::ToggleDiagnostics{})),
              "Succeeded: Speaker diagnostics shown.");
    EXPECT_EQ(outcome_text(hand(*pane, A::TestChannel{true})),
              "Succeeded: left speaker test started.");
    EXPECT_EQ(pane->status_line(), "Playing a short left-channel tone…");
    // Hiding the diagnostics ends the running test.
    EXPECT_EQ(outcome_text(hand(*pane, A::ToggleDiagnostics{})),
              "Succeeded: Speaker diagnostics hidden.");
    // The fake's flag is still true here, so the pane must have dropped the test itself.
    EXPECT_FALSE(pane->speaker_test_running());
    // A test that ends by itself says so.
    hand(*pane, A::TestChannel{false});
    // Plays a tone that ran to its end. The pane learns of it by asking the handle on the next
    // sync and then changes the status line.
    runtime->test->running = false;
    sync(*pane);
    EXPECT_EQ(pane->status_line(), "Speaker test finished.");

    // The microphone meter: moves of 0.02 or more are shown; a second press stops it.
    EXPECT_EQ(outcome_text(hand(*pane, A::ToggleMicrophoneMeter{})),
              "Succeeded: Microphone level test started for eight seconds.");
    // A move from 0 to 0.01 is below the step of 0.02, so the shown level stays at 0; the later
    // 0.426 is well past it. Small flicker of the input therefore does not count as a change.
    runtime->meter->level = 0.01f;
    sync(*pane);
    EXPECT_FLOAT_EQ(pane->microphone_level(), 0.0f);
    runtime->meter->level = 0.426f;
    sync(*pane);
    EXPECT_FLOAT_EQ(pane->microphone_level(), 0.426f);
    EXPECT_EQ(outcome_text(hand(*pane, A::ToggleMicrophoneMeter{})),
              "Succeeded: Microphone test stopped; no audio was saved.");
    EXPECT_FALSE(pane->microphone_meter_running());
    hand(*pane, A::ToggleMicrophoneMeter{});
    runtime->meter->running = false;
    sync(*pane);
    EXPECT_EQ(pane->status_line(), "Microphone test finished; no audio was saved.");
}

// Tells a change of values from a change in which devices and streams exist. Only the second may
// throw the widget tree away, since a rebuild also ends a running speaker test.
TEST_F(SoundPane, RefreshRebuildsOnlyWhenTheTopologyChanges) {
    auto p = platform();
    // A zero interval makes every sync due for a refresh, so the test needs no waiting.
    p.refresh_interval = std::chrono::milliseconds(0);
    auto owned = attached(std::move(p));
    // The harness takes ownership of the pane, so this pointer is valid only as long as the
    // harness lives.
    AudioPane* pane = owned.get();
    vyrn_ui::testing::Harness h(std::move(owned));
    h.settle();
    ASSERT_TRUE(pane->has_root_child());
    hand(*pane, A::TestChannel{true});
    ASSERT_TRUE(pane->speaker_test_running());

    // Same topology (only a volume moved): the tree stays.
    AudioGraph g = laptop_graph();
    g.playback_streams[0].volume = 0.1f;
    enumerator->set(g);
    h.frame();
    EXPECT_TRUE(pane->has_root_child());
    EXPECT_TRUE(pane->speaker_test_running());

    // A stream left and one came: the test stops without a word, the tree is rebuilt, the gone
    // stream is forgotten and the new one seeded (no volume reported: 1.0).
    const auto line = pane->status_line();
    // Takes out Rhythmbox, and the next line adds Music, so there are two playback streams before
    // and after. Comparing counts would miss this; the ids have to be compared.
    g.playback_streams.erase(g.playback_streams.begin() + 1);
    g.playback_streams.push_back(stream("Music", 90, std::nullopt, std::nullopt, true));
    enumerator->set(g);
    // Synced directly and not through a frame, so the moment between dropping the old tree and
    // building the new one can be seen. The settle further down builds it again.
    sync(*pane);
    EXPECT_FALSE(pane->has_root_child());
    EXPECT_FALSE(pane->speaker_test_running());
    // The test was stopped by the refresh, so the line must not change to "Speaker test
    // finished.".
    EXPECT_EQ(pane->status_line(), line);
    EXPECT_EQ(doc_f64(pane->own_document(), crdt::ROOT, stream_volume_control_id(90)), 1.0);
    EXPECT_EQ(doc_text(pane->own_document(), crdt::ROOT, stream_route_control_id(90)), "Default");
    h.settle();
    EXPECT_TRUE(pane->has_root_child());
}

// A stream counts as "Default" when it targets the current default device, even if it names it
// explicitly: 80 is on sink 52 and 82 on source 60. Stream 81 is on sink 53, so it shows that
// device's label.
TEST_F(SoundPane, SeedingShowsDefaultForStreamsOnTheDefaultDevice) {
    auto pane = attached();
    sync(*pane);
    const auto& d = pane->own_document();
    EXPECT_EQ(doc_text(d, crdt::ROOT, stream_route_control_id(80)),
              "Default");  // explicitly on the default sink
    EXPECT_EQ(doc_text(d, crdt::ROOT, stream_route_control_id(81)), "HDMI");
    EXPECT_EQ(doc_f64(d, crdt::ROOT, stream_volume_control_id(81)), 1.0);
    EXPECT_EQ(doc_text(d, crdt::ROOT, stream_route_control_id(82)), "Default");
    EXPECT_EQ(doc_text(d, crdt::ROOT, device_profile_control_id(40)), "Analog Stereo Duplex");
    EXPECT_EQ(doc_text(d, crdt::ROOT, "audio.output_device"), "Speakers");
    EXPECT_EQ(doc_bool(d, crdt::ROOT, "audio.advanced"), false);
}

// The profile exists but is marked unavailable, and the output label matches no device. Neither
// text can be turned into something to apply, so no call is made, and both texts stay in the
// document as they were written.
TEST_F(SoundPane, ProfileLabelOfAnUnavailableProfileIsIgnored) {
    auto pane = AudioPane::with_platform(platform());
    sync(*pane);
    log->take();
    vyrn_ui::widget::control_doc::write_string(window_doc, device_profile_control_id(40),
                                               "Analog Surround 5.1 Output");
    vyrn_ui::widget::control_doc::write_string(window_doc, "audio.output_device", "Nowhere");
    sync(*pane);
    EXPECT_EQ(log->take(), std::vector<std::string>{});
    EXPECT_EQ(doc_text(window_doc, crdt::ROOT, device_profile_control_id(40)),
              "Analog Surround 5.1 Output");
    EXPECT_EQ(doc_text(window_doc, crdt::ROOT, "audio.output_device"), "Nowhere");
}

// ---- Calls that hang
// -----------------------------------------------------------------------------------

TEST_F(SoundPane, AHungCallNeverHoldsSyncAndIsGivenUp) {
    // Set before the platform is built and used, because the dispatcher reads it without a lock.
    faults->gate = std::make_shared<Gate>();
    auto p = platform();
    // call_wait is how long the sync that starts a call waits for its answer, and call_limit how
    // long the call may take in all. With 10 ms and 300 ms the first sync returns early, and the
    // limit is reached soon after.
    p.call_wait = std::chrono::milliseconds(10);
    p.call_limit = std::chrono::milliseconds(300);
    auto pane = attached(std::move(p));
    sync(*pane);
    // hand() would not do here: it keeps syncing for up to five seconds, which is past the limit,
    // and the state in between could not be seen.
    const auto s = hand_once(*pane, A::SetOutputVolume{0.6});
    // sync came back while set_volume is still inside the sound service.
    {
        std::lock_guard l(faults->gate->mutex);
        EXPECT_FALSE(faults->gate->returned);
    }
    EXPECT_EQ(outcome_text(s), "Running");
    EXPECT_EQ(pane->calls_in_flight(), 1u);
    // Until the limit, further syncs leave it running; then it is given up and reported.
    std::this_thread::sleep_for(std::chrono::milliseconds(350));
    sync(*pane);
    EXPECT_EQ(outcome_text(status.get()),
              "Failed: Output volume could not be changed: the sound service did not answer within "
              "0.3 s; the change "
              "was abandoned");
    EXPECT_EQ(pane->status_line(),
              "Volume could not be changed: the sound service did not answer within 0.3 s; the "
              "change was abandoned");
    EXPECT_NEAR(*doc_f64(pane->own_document(), crdt::ROOT, "audio.volume"), 0.3, 1e-6);
    // The call is no longer counted although its thread is still held by the gate; a late answer
    // must not bring it back.
    EXPECT_EQ(pane->calls_in_flight(), 0u);
    // Frees the held thread now instead of leaving it until the gate's own 10 s run out.
    faults->gate->release();
}

// Construction waits for its wpctl probes only for probe_wait. An answer that comes later has to
// be picked up by a later sync and shown in the control, replacing the fallback.
TEST_F(SoundPane, ProbesThatAnswerLateAreTakenWithoutHoldingConstruction) {
    auto gate = std::make_shared<Gate>();
    auto p = platform();
    p.probe_wait = std::chrono::milliseconds(30);
    // The gate is captured by value, so a probe that is still waiting keeps it alive whatever
    // happens to the test's own copy.
    p.wpctl_query = [gate](const std::vector<std::string>& args) -> std::optional<std::string> {
        gate->wait();
        if (args[0] == "status") return std::nullopt;
        return "Volume: 0.62";
    };
    auto pane = attached(std::move(p));
    // Built with the stand-in level while wpctl still hangs.
    EXPECT_FLOAT_EQ(pane->applied_input_level(), kFallbackInputLevel);
    sync(*pane);
    EXPECT_NEAR(*doc_f64(pane->own_document(), crdt::ROOT, "audio.input_volume"), 0.75, 1e-6);
    gate->release();
    // Waits about a second at most. The loop can tell that the answer has arrived only because
    // 0.62 differs from the fallback of 0.75.
    for (int i = 0; i < 200 && pane->applied_input_level() == kFallbackInputLevel; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sync(*pane);
    }
    EXPECT_FLOAT_EQ(pane->applied_input_level(), 0.62f);
    EXPECT_NEAR(*doc_f64(pane->own_document(), crdt::ROOT, "audio.input_volume"), 0.62, 1e-6);
}

// The counterpart of the call that is given up: this one is slower than call_wait but is answered
// in time, so its result must be applied and reported by whichever sync finds it finished.
TEST_F(SoundPane, ASlowCallFinishesOnALaterSync) {
    faults->gate = std::make_shared<Gate>();
    auto p = platform();
    p.call_wait = std::chrono::milliseconds(10);
    auto pane = attached(std::move(p));
    sync(*pane);
    EXPECT_EQ(outcome_text(hand_once(*pane, A::SetOutputVolume{0.6})), "Running");
    faults->gate->release();
    for (int i = 0; i < 200 && pane->calls_in_flight() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        sync(*pane);
    }
    EXPECT_EQ(outcome_text(status.get()), "Succeeded: Output volume set to 60%.");
    EXPECT_FLOAT_EQ(pane->applied_volume(), 0.6f);
}

// ---- Layout
// ----------------------------------------------------------------------------------------------

std::vector<std::string> labels(vyrn_ui::testing::Harness& h) {
    // Collects the labels from the accessibility tree, so the layout tests depend on what is
    // announced and not on widget types.
    std::vector<std::string> out;
    for (const auto& e : h.accessibility()) out.push_back(e.node.label);
    return out;
}
// Compares whole labels, so "Volume" is not found inside "Output volume".
bool has(const std::vector<std::string>& v, std::string_view s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// Each case edits a fresh laptop graph. A choice is shown only where there is something to choose:
// a single sink removes the device selector, and a one-channel default sink removes balance, mono
// and the speaker test.
TEST_F(SoundPane, LayoutFollowsTheGraphAndTheState) {
    struct Case {
        const char* name;
        std::function<void(AudioGraph&)> edit;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"laptop",
         [](AudioGraph&) {},
         {"Output",
          "Output device",
          "Volume",
          "Mute",
          "Balance",
          "Mono audio",
          "Test speakers…",
          "Input",
          "Input device",
          "Input level",
          "Test microphone",
          "Microphone test records no audio",
          "Device capabilities",
          "Built-in Audio",
          "PipeWire device profile",
          "Headphones codec",
          "LDAC",
          "Applications",
          "Firefox",
          "Recording",
          "Meeting"},
         {"Headset", "No applications are recording."}},
        {"one sink",
         [](AudioGraph& g) { g.sinks.resize(1); },
         {"Volume"},
         {"Output device", "Headphones codec"}},
        {"one-channel default sink",
         [](AudioGraph& g) { g.sinks[0].channels = 1; },
         {"Volume", "Mute"},
         {"Balance", "Mono audio", "Test speakers…"}},
        {"nothing recording, no cards, no codecs",
         [](AudioGraph& g) {
             g.recording_streams.clear();
             g.cards.clear();
             // The headphones hold the only codec of the graph; with it and the cards gone,
             // nothing is left to list under the capabilities heading.
             g.sinks[2].codec.reset();
         },
         {"No applications are recording."},
         {"Device capabilities"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AudioGraph g = laptop_graph();
        c.edit(g);
        enumerator->set(g);
        vyrn_ui::testing::Harness h(attached());
        h.settle();
        const auto all = labels(h);
        for (const auto& s : c.present) EXPECT_TRUE(has(all, s)) << s;
        for (const auto& s : c.absent) EXPECT_FALSE(has(all, s)) << s;
    }
}

// The level of 0.426 is shown as 43%. While the diagnostics are open the button reads "Hide
// speaker test", so the earlier label must be gone and not merely joined by the new one.
TEST_F(SoundPane, LayoutShowsDiagnosticsAndTheRunningMeter) {
    auto owned = attached();
    AudioPane* pane = owned.get();
    vyrn_ui::testing::Harness h(std::move(owned));
    h.settle();
    hand(*pane, A::ToggleDiagnostics{});
    hand(*pane, A::ToggleMicrophoneMeter{});
    runtime->meter->level = 0.426f;
    h.settle();
    const auto all = labels(h);
    for (const char* s : {"Hide speaker test", "Left", "Right", "Input activity: 43%", "Stop test"})
        EXPECT_TRUE(has(all, s)) << s;
    EXPECT_FALSE(has(all, "Test speakers…"));
}

// Frames until the pane's platform calls are answered.
void finish_calls(vyrn_ui::testing::Harness& h, const AudioPane& pane) {
    // Waits about four seconds at most. Running out of time is not reported here; the assertions
    // that follow in the test then find the old state.
    for (int i = 0; i < 400 && pane.calls_in_flight() > 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        h.frame();
    }
}

// "settings.audio-operation" through the root widget, as another program sends it: started,
// then frames until its outcome can be collected. The outcome's message, "refused: " and the
// refusal, or "pending" when it never finished.
std::string through_root(vyrn_ui::testing::Harness& h, SettingsApp& app, std::string_view payload,
                         uint8_t n) {
    // The id is all zeros but for the first byte, so n has to differ between the operations sent
    // to one app.
    vyrn_ui::OperationId id{};
    id[0] = n;
    vyrn_ui::ResourceOperationRequest req;
    req.effect = 1;
    req.operation_type = "settings.audio-operation";
    req.payload = std::string(payload);
    auto started = app.start_resource_operation_with_document(id, req, nullptr);
    // A refusal comes back at once, before any frame runs, so the pane does not see the operation.
    if (auto* e = std::get_if<vyrn_ui::StartError>(&started)) return "refused: " + e->message;
    for (int i = 0; i < 400; ++i) {
        h.frame();
        auto o = app.poll_resource_operation(id, false, vyrn_actions::ActionContext{});
        // No answer and a pending one are treated alike: another frame is run, since the pane
        // works only when frames do.
        if (o && o->kind != vyrn_actions::OperationOutcome::Kind::Pending)
            return (o->kind == vyrn_actions::OperationOutcome::Kind::Completed ? "completed: "
                                                                               : "failed: ") +
                   o->message;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "pending";
}

// ---- Over the simulated device
// --------------------------------------------------------------------------

class SoundPaneDevice : public device_resources_test::DeviceEnv {
  protected:
    void SetUp() override {
        // The base class comes first because root(), used below, belongs to the environment it
        // prepares.
        DeviceEnv::SetUp();
        // No sound server answers wpctl here: a private, empty runtime directory.
        const char* run = std::getenv("XDG_RUNTIME_DIR");
        // An unset variable and an empty one are kept apart, so that TearDown can restore exactly
        // what was there.
        saved_runtime_ = run ? std::optional<std::string>(run) : std::nullopt;
        fs::create_directories(root() / "run");
        ::setenv("XDG_RUNTIME_DIR", (root() / "run").c_str(), 1);
    }
    void TearDown() override {
        if (saved_runtime_)
            ::setenv("XDG_RUNTIME_DIR", saved_runtime_->c_str(), 1);
        else
            ::unsetenv("XDG_RUNTIME_DIR");
        DeviceEnv::TearDown();
    }
    // Reads the audio section from the simulated device's store, so tests check what reached the
    // device and not what the pane believes. A failed read gives an empty value.
    static device::Json audio() {
        auto a = device::store().read([](const device::Json& d) { return d["audio"]; });
        return a ? *a : device::Json();
    }
    // The section is copied into a local first, so the loop runs over data that stays alive. An id
    // that is not listed gives an empty value.
    static device::Json node_of(const char* list, unsigned id) {
        const device::Json a = audio();
        for (const auto& n : a[list])
            if (n["id"] == id) return n;
        return {};
    }
    std::optional<std::string> saved_runtime_;
};

TEST_F(SoundPaneDevice, SliderMuteAndInputLevelThroughTheHarness) {
    // Built without a fake platform, so the whole way from the slider to the simulated device is
    // covered.
    auto owned = AudioPane::new_();
    AudioPane* pane = owned.get();
    vyrn_ui::testing::Harness h(std::move(owned));
    h.settle();

    auto volume = h.find("Output volume");
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->node.value, "60%");
    // A click at 80% of the track.
    const auto& r = volume->rect;
    // The track is inset by 9 on each side. For a slider 218 wide that leaves 200, and 80% lands
    // at x0 + 9 + 160. The result is compared with a tolerance a little above one percent, since a
    // click cannot hit a value exactly.
    const double x = r.x0 + 9 + (r.x1 - r.x0 - 18) * 0.8;
    h.click({x, (r.y0 + r.y1) / 2});
    h.settle();
    // A click may only start the platform call, so the device is read after the pane reports no
    // calls in flight.
    finish_calls(h, *pane);
    EXPECT_NEAR(node_of("sinks", 52)["volume"].get<double>(), 0.8, 0.011);
    // The same change seen through the system's own volume query, which must agree with the store.
    EXPECT_NEAR(sysbridge::audio::get_volume_state()->volume, 0.8f, 0.011f);

    auto mute = h.find("Mute output");
    ASSERT_TRUE(mute);
    h.click(h.centre_of(*mute));
    h.settle();
    finish_calls(h, *pane);
    EXPECT_TRUE(node_of("sinks", 52)["muted"].get<bool>());

    auto input = h.find("audio.input_volume");
    ASSERT_TRUE(input);
    const auto& ir = input->rect;
    h.click({ir.x0 + 9 + (ir.x1 - ir.x0 - 18) * 0.25, (ir.y0 + ir.y1) / 2});
    h.settle();
    finish_calls(h, *pane);
    EXPECT_NEAR(node_of("sources", 60)["volume"].get<double>(), 0.25, 0.011);
}

TEST_F(SoundPaneDevice, OperationThroughTheCellsChangesTheDeviceAndReports) {
    OperationStatusCell status{DeviceLocalStatus{DeviceLocalStatus::Idle{}}};
    PaneInboxCell inbox{std::nullopt};
    auto pane = AudioPane::new_();
    pane->with_operation_inbox(inbox).with_operation_status(status);
    // The context carries no document; with an inbox attached the pane works on its own.
    vyrn_ui::SyncContext ctx;
    pane->sync(ctx);
    const A op = A::SetOutputVolume{0.35};
    status.publish(DeviceLocalStatus{
        DeviceLocalStatus::Running{operation_status_key("settings.audio-operation", op)}});
    inbox.publish(PaneOperation{op});
    pane->sync(ctx);
    EXPECT_EQ(outcome_text(status.get()), "Succeeded: Output volume set to 35%.");
    EXPECT_NEAR(node_of("sinks", 52)["volume"].get<double>(), 0.35, 1e-6);

    // The sound service stopped: the failure names it and the control returns.
    edit_device([](device::Json& d) { d["audio"]["service"] = "stopped"; });
    // Differs from the applied 35%, so the pane has to make a call; the same value would be
    // answered as already set without touching the stopped service.
    const A again = A::SetOutputVolume{0.9};
    status.publish(DeviceLocalStatus{
        DeviceLocalStatus::Running{operation_status_key("settings.audio-operation", again)}});
    inbox.publish(PaneOperation{again});
    pane->sync(ctx);
    EXPECT_EQ(outcome_text(status.get()),
              "Failed: Output volume could not be changed: the sound service is not running");
    EXPECT_EQ(pane->status_line(), "Volume could not be changed: the sound service is not running");
}

TEST_F(SoundPaneDevice, OperationsThroughTheRootWidget) {
    auto owned = SettingsApp::new_();
    // Taken before the harness gets ownership; the app is still needed afterwards to start and
    // poll operations.
    SettingsApp& app = *owned;
    app.select_section(Section::Sound);
    vyrn_ui::testing::Harness h(std::move(owned));
    h.settle();
    // The payload names the operation and its members as JSON. It is checked by the root widget,
    // handed to the pane through the cells, and its outcome is collected by polling.
    EXPECT_EQ(through_root(h, app, R"({"SetOutputVolume":{"value":0.35}})", 1),
              "completed: Output volume set to 35%.");
    EXPECT_NEAR(node_of("sinks", 52)["volume"].get<double>(), 0.35, 1e-6);
    // The same value again is answered too.
    EXPECT_EQ(through_root(h, app, R"({"SetOutputVolume":{"value":0.35}})", 2),
              "completed: Output volume is already 35%.");
    // Values outside 0 to 1 are refused by the root widget instead of being clamped, so the device
    // keeps its 35%.
    EXPECT_EQ(through_root(h, app, R"({"SetOutputVolume":{"value":1.5}})", 3),
              "refused: output volume must be between 0 and 1");
    EXPECT_EQ(through_root(h, app, R"({"RoutePlayback":{"stream_id":80,"device_id":54}})", 4),
              "completed: Audio stream route changed.");
    // The device stores the sink's id, 54, although the graph control is given a routing number.
    EXPECT_EQ(node_of("streams", 80)["target"], 54);
    // The slider shows the new volume.
    auto volume = h.find("Output volume");
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->node.value, "35%");
}

TEST_F(SoundPaneDevice, FactoryBuildsTheSoundPaneAndAScreenshotCanBeTaken) {
    auto app = SettingsApp::new_();
    app->select_section(Section::Sound);
    vyrn_ui::testing::Harness h(std::move(app), {1280, 900});
    h.settle();
    EXPECT_TRUE(h.find("Output volume"));
    EXPECT_TRUE(h.find("Speakers"));  // the output choice shows the default device
    // Pictures are written only when this variable is set; an ordinary run just checks that the
    // pane is built. The second file takes its name from the first: "a.png" gives "a-streams.png".
    if (const char* path = std::getenv("SOUND_PANE_SCREENSHOT")) {
        std::string error;
        EXPECT_TRUE(h.screenshot(path, &error)) << error;
        // And scrolled to the application streams.
        h.wheel({800, 500}, 2000);
        h.settle();
        EXPECT_TRUE(
            h.screenshot(fs::path(path).replace_extension("").string() + "-streams.png", &error))
            << error;
    }
}

// ---- On a real PipeWire server
// -----------------------------------------------------------------------

class SoundPanePipeWire : public prefs_test::ConfigDir {
  protected:
    // wpctl's reading of a node, waiting a little for the server to settle.
    static std::optional<media::testing::VolumeReading> reading_near(
        const media::testing::PipeWireServer& pw, std::uint32_t id, float volume, bool muted) {
        std::optional<media::testing::VolumeReading> r;
        // Tries for about two seconds. The last reading is returned even when it does not match,
        // so the assertions that follow show the value the server really had; it is empty only if
        // the last attempt could not be read.
        for (int i = 0; i < 40; ++i) {
            r = pw.get_volume(id);
            if (r && std::fabs(r->volume - volume) <= 0.02f && r->muted == muted) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return r;
    }
    static void click_at(vyrn_ui::testing::Harness& h, const vyrn_ui::AccessibilityEntry& slider,
                         double fraction) {
        // The same 9-wide inset at both ends of the track as in the slider test over the simulated
        // device.
        const auto& r = slider.rect;
        h.click({r.x0 + 9 + (r.x1 - r.x0 - 18) * fraction, (r.y0 + r.y1) / 2});
        h.settle();
    }
};

// The same controls as over the simulated device, now checked against a real server through
// readings the pane has no part in.
TEST_F(SoundPanePipeWire, ListsTheNullDevicesAndItsControlsChangeTheServer) {
    media::testing::PipeWireServer pw;
    if (!pw.available()) GTEST_SKIP() << pw.reason();
    auto env = pw.use();
    // Checked before the pane is built, so the test cannot pass against some other backend.
    ASSERT_EQ(media::audio::backend(), media::audio::Backend::PipeWire);

    auto owned = AudioPane::new_();
    AudioPane* pane = owned.get();
    // The null device must be listed and also be the default, since the sliders act on the default
    // devices.
    auto listed = [](const std::vector<AudioDeviceEntry>& v, std::uint32_t id) {
        return std::any_of(v.begin(), v.end(),
                           [&](const auto& e) { return e.id == id && e.is_default; });
    };
    EXPECT_TRUE(listed(pane->directory().sinks, pw.sink_id()));
    EXPECT_TRUE(listed(pane->directory().sources, pw.source_id()));

    vyrn_ui::testing::Harness h(std::move(owned));
    h.settle();
    auto volume = h.find("Output volume");
    ASSERT_TRUE(volume);
    click_at(h, *volume, 0.4);
    finish_calls(h, *pane);
    // An empty status line means that no failure was noted on the way.
    EXPECT_EQ(pane->status_line(), std::nullopt);
    auto r = reading_near(pw, pw.sink_id(), 0.4f, false);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->volume, 0.4f, 0.02f);

    auto mute = h.find("Mute output");
    ASSERT_TRUE(mute);
    h.click(h.centre_of(*mute));
    h.settle();
    finish_calls(h, *pane);
    // The volume must still read 0.4 while muted: muting is a separate flag and must not set the
    // level to zero.
    r = reading_near(pw, pw.sink_id(), 0.4f, true);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->muted);

    auto input = h.find("audio.input_volume");
    ASSERT_TRUE(input);
    click_at(h, *input, 0.25);
    finish_calls(h, *pane);
    r = reading_near(pw, pw.source_id(), 0.25f, false);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->volume, 0.25f, 0.02f);
    EXPECT_EQ(pane->status_line(), std::nullopt);
}

TEST_F(SoundPanePipeWire, SetOutputVolumeThroughTheRootWidget) {
    media::testing::PipeWireServer pw;
    if (!pw.available()) GTEST_SKIP() << pw.reason();
    auto env = pw.use();
    auto owned = SettingsApp::new_();
    SettingsApp& app = *owned;
    app.select_section(Section::Sound);
    vyrn_ui::testing::Harness h(std::move(owned));
    h.settle();
    EXPECT_EQ(through_root(h, app, R"({"SetOutputVolume":{"value":0.55}})", 1),
              "completed: Output volume set to 55%.");
    auto r = reading_near(pw, pw.sink_id(), 0.55f, false);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->volume, 0.55f, 0.02f);
    EXPECT_EQ(through_root(h, app, R"({"SetOutputVolume":{"value":-0.1}})", 2),
              "refused: output volume must be between 0 and 1");
}

TEST_F(SoundPanePipeWire, HandedOverVolumeReportsAndAStoppedServerIsReported) {
    media::testing::PipeWireServer pw;
    if (!pw.available()) GTEST_SKIP() << pw.reason();
    auto env = pw.use();

    OperationStatusCell status{DeviceLocalStatus{DeviceLocalStatus::Idle{}}};
    PaneInboxCell inbox{std::nullopt};
    auto pane = AudioPane::new_();
    pane->with_operation_inbox(inbox).with_operation_status(status);
    vyrn_ui::SyncContext ctx;
    pane->sync(ctx);
    // Publishes Running, then the operation, and syncs for about five seconds at most until the
    // status is no longer Running. If it never ends, the text returned is "Running", which matches
    // none of the expected outcomes.
    auto run = [&](const AudioOperation& op) {
        status.publish(DeviceLocalStatus{
            DeviceLocalStatus::Running{operation_status_key("settings.audio-operation", op)}});
        inbox.publish(PaneOperation{op});
        for (int i = 0; i < 200; ++i) {
            pane->sync(ctx);
            if (!std::holds_alternative<DeviceLocalStatus::Running>(status.get().value)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return outcome_text(status.get());
    };
    EXPECT_EQ(run(A::SetOutputVolume{0.3}), "Succeeded: Output volume set to 30%.");
    auto r = reading_near(pw, pw.sink_id(), 0.3f, false);
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->volume, 0.3f, 0.02f);
    EXPECT_EQ(run(A::SetOutputVolume{0.3}), "Succeeded: Output volume is already 30%.");

    pw.stop();
    // 0.7 differs from the applied 0.3, so the pane must try the call against the stopped server.
    // Only the beginning of both messages is compared, because the rest is the error text of the
    // failed call.
    const std::string failed = run(A::SetOutputVolume{0.7});
    EXPECT_TRUE(failed.starts_with("Failed: Output volume could not be changed: ")) << failed;
    ASSERT_TRUE(pane->status_line());
    EXPECT_TRUE(pane->status_line()->starts_with("Volume could not be changed: "))
        << *pane->status_line();
}

}  // namespace
