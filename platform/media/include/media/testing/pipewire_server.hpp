#pragma once
// For tests: a private PipeWire sound server with WirePlumber and its own session bus, holding
// a null output "vyrn-test-sink" and a null input "vyrn-test-source", both made the defaults.
//
//   media::testing::PipeWireServer pw;
//   if (!pw.available()) GTEST_SKIP() << pw.reason();
//   auto env = pw.use();                     // this process now talks to the private server
//   auto g = media::audio::enumerate();      // sees vyrn-test-sink
//   auto v = pw.get_volume(pw.sink_id());    // what `wpctl get-volume` says
//
// Nothing touches the user's own session: every child gets a fresh 0700 runtime directory,
// a private bus (backends::testing::PrivateBus: no service directories, so nothing of the
// machine is ever activated; it is both the session and the system bus of the children), and
// private config and state homes (WirePlumber stores volumes and routes there), and
// WirePlumber's hardware monitors are off so real sound cards are left alone.
// The fixture's own children get that environment explicitly; `use()` points this process at
// the server (and picks the PipeWire audio backend) only while its handle lives. The
// destructor stops every process group it started and removes the directory.
//
// Any failing step leaves the server unavailable with a reason, so tests can skip with it.
//
// A test can make the server slow (every PipeWire tool the code under test runs starts after
// a delay) or silent (the server and the session manager stopped: tools connect and hang), to
// show that a program keeps its pace while the sound server is slow or hangs.

#include <signal.h>
#include <sys/stat.h>

#include <backends/testing/private_bus.hpp>
#include <backends/testing/process.hpp>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace media::testing {

// The outcome of one short tool run against the private server.
using backends::testing::ToolResult;

// `wpctl get-volume`: the user volume (cube root of the linear channel volume) and the mute mark.
struct VolumeReading {
    float volume = 0.0f;
    bool muted = false;
};

class PipeWireServer {
  public:
    static constexpr const char* kSinkName = "vyrn-test-sink";
    static constexpr const char* kSourceName = "vyrn-test-source";

    PipeWireServer() {
        if (auto why = start(); !why.empty()) {
            reason_ = "PipeWire cannot run here: " + why;
            stop();
        }
    }
    ~PipeWireServer() {
        stop();
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
        }
    }
    PipeWireServer(const PipeWireServer&) = delete;
    PipeWireServer& operator=(const PipeWireServer&) = delete;

    bool available() const { return reason_.empty(); }
    // Why the server is unavailable (empty when it is available).
    const std::string& reason() const { return reason_; }
    const std::filesystem::path& runtime_dir() const { return runtime_; }
    const std::string& bus_address() const { return bus_.address(); }
    // Global ids of the null output and input.
    std::uint32_t sink_id() const { return sink_id_; }
    std::uint32_t source_id() const { return source_id_; }

    // Runs a tool (wpctl, pw-dump, pw-cli, pw-metadata, ...) against the private server, stopped
    // after `bound`.
    ToolResult run(const std::vector<std::string>& argv,
                   std::chrono::milliseconds bound = std::chrono::seconds(5)) const {
        return backends::testing::run_bounded(child_env(), argv, bound);
    }

    // The parsed `pw-dump`, or null when it fails.
    nlohmann::json dump() const {
        ToolResult r = run({"pw-dump"});
        if (!r.ok()) return nullptr;
        auto j = nlohmann::json::parse(r.out, nullptr, false);
        return j.is_discarded() ? nlohmann::json(nullptr) : j;
    }

    // The global id of the node with this node.name.
    std::optional<std::uint32_t> node_id(std::string_view node_name) const {
        auto d = dump();
        if (!d.is_array()) return std::nullopt;
        for (const auto& o : d) {
            if (o.value("type", "") != "PipeWire:Interface:Node") continue;
            const auto* props = props_of(o);
            if (props && props->value("node.name", "") == node_name && o.contains("id"))
                return o["id"].get<std::uint32_t>();
        }
        return std::nullopt;
    }

    // The node.name the server's "default" metadata names for "default.audio.sink" or
    // "default.audio.source" (and their "default.configured." forms).
    std::optional<std::string> default_name(std::string_view key) const {
        auto d = dump();
        if (!d.is_array()) return std::nullopt;
        for (const auto& o : d) {
            if (!o.contains("metadata") || !o.contains("props")) continue;
            if (o["props"].value("metadata.name", "") != "default") continue;
            for (const auto& m : o["metadata"]) {
                if (m.value("key", "") != key) continue;
                const auto& v = m["value"];
                if (v.is_object()) return v.value("name", "");
                if (v.is_string()) {
                    auto inner = nlohmann::json::parse(v.get<std::string>(), nullptr, false);
                    if (inner.is_object()) return inner.value("name", "");
                    return v.get<std::string>();
                }
            }
        }
        return std::nullopt;
    }

    // `wpctl get-volume <id>`, parsed ("Volume: 0.40" or "Volume: 0.40 [MUTED]").
    std::optional<VolumeReading> get_volume(std::uint32_t id) const {
        ToolResult r = run({"wpctl", "get-volume", std::to_string(id)});
        if (!r.ok()) return std::nullopt;
        auto at = r.out.find("Volume:");
        if (at == std::string::npos) return std::nullopt;
        VolumeReading v;
        try {
            v.volume = std::stof(r.out.substr(at + 7));
        } catch (...) {
            return std::nullopt;
        }
        v.muted = r.out.find("[MUTED]") != std::string::npos;
        return v;
    }

    // Creates another null node ("Audio/Sink" or "Audio/Source") and waits for it; its global id.
    std::optional<std::uint32_t> add_null_node(const std::string& node_name,
                                               const std::string& media_class,
                                               const std::string& description = {}) {
        std::string props = "{ factory.name=support.null-audio-sink node.name=" + node_name +
                            " media.class=" + media_class +
                            " object.linger=true audio.position=[FL FR]";
        if (!description.empty()) props += " node.description=\"" + description + "\"";
        props += " }";
        if (!run({"pw-cli", "create-node", "adapter", props}).ok()) return std::nullopt;
        return wait_for_node(node_name);
    }

    // Starts a playback stream (pw-cat playing a long silent file) that WirePlumber links to
    // the default output; its global id once it shows up.
    std::optional<std::uint32_t> start_playback_stream(
        const std::string& node_name, const std::string& application = "Vyrn Test") {
        auto wav = dir_ / (node_name + ".wav");
        if (!write_wav(wav, 300, false)) return std::nullopt;
        std::string props =
            "{ node.name=" + node_name + " application.name=\"" + application + "\" }";
        pid_t pid = spawn_background(
            {"pw-cat", "--playback", "--media-role", "Music", "-P", props, wav.string()},
            dir_ / (node_name + ".log"));
        if (pid <= 0) return std::nullopt;
        extra_.push_back(pid);
        return wait_for_node(node_name);
    }

    // Plays a steady tone (about -8 dBFS, 440 Hz) straight into the input ports of `input_node`,
    // e.g. a null node of class "Audio/Source/Virtual", so that recording from it hears
    // something; WirePlumber is kept out of the linking. The tone stream's global id.
    std::optional<std::uint32_t> start_tone_into(const std::string& input_node,
                                                 const std::string& node_name = "vyrn-test-tone") {
        auto wav = dir_ / (node_name + ".wav");
        if (!write_wav(wav, 120, true)) return std::nullopt;
        std::string props = "{ node.name=" + node_name + " application.name=\"Vyrn Tone\" }";
        pid_t pid =
            spawn_background({"pw-cat", "--playback", "--target", "0", "-P", props, wav.string()},
                             dir_ / (node_name + ".log"));
        if (pid <= 0) return std::nullopt;
        extra_.push_back(pid);
        auto id = wait_for_node(node_name);
        if (!id) return std::nullopt;
        for (const char* ch : {"FL", "FR"}) {
            bool linked = backends::testing::poll_until(std::chrono::seconds(3), [&] {
                return run({"pw-link", node_name + ":output_" + ch, input_node + ":input_" + ch})
                    .ok();
            });
            if (!linked) return std::nullopt;
        }
        return id;
    }

    // Starts a recording stream (pw-cat recording into a file in the private directory) that
    // WirePlumber links to the default input; its global id once it shows up.
    std::optional<std::uint32_t> start_recording_stream(
        const std::string& node_name, const std::string& application = "Vyrn Recorder") {
        std::string props =
            "{ node.name=" + node_name + " application.name=\"" + application + "\" }";
        pid_t pid = spawn_background(
            {"pw-cat", "--record", "--media-role", "Communication", "--rate", "8000", "--channels",
             "1", "-P", props, (dir_ / (node_name + ".wav")).string()},
            dir_ / (node_name + ".log"));
        if (pid <= 0) return std::nullopt;
        extra_.push_back(pid);
        recordings_.emplace_back(node_name, pid);
        return wait_for_node(node_name);
    }

    // Ends the recording stream start_recording_stream started with this node name; false when
    // there is none.
    bool stop_recording_stream(const std::string& node_name) {
        for (auto it = recordings_.begin(); it != recordings_.end(); ++it) {
            if (it->first != node_name) continue;
            const pid_t pid = it->second;
            recordings_.erase(it);
            backends::testing::stop_group(pid);
            std::erase(extra_, pid);
            return true;
        }
        return false;
    }

    // Stops the sound server and the session manager (the bus and directory stay), so a test
    // can see what happens when the server goes away.
    void stop() {
        for (auto it = extra_.rbegin(); it != extra_.rend(); ++it)
            backends::testing::stop_group(*it);
        extra_.clear();
        recordings_.clear();
        backends::testing::stop_group(wireplumber_);
        wireplumber_ = -1;
        backends::testing::stop_group(pipewire_);
        pipewire_ = -1;
    }

    // Starts the server and the session manager again after stop(), where they were (the
    // same socket), with new null nodes. Empty once they run, else why not.
    std::string start_again() {
        stop();
        return launch();
    }

    // The PipeWire tools this process runs while use()'s handle lives start after `delay`
    // (zero: at once); the fixture's own runs are not delayed.
    void set_tool_delay(std::chrono::milliseconds delay) const {
        std::ofstream(dir_ / "tool-delay", std::ios::trunc)
            << delay.count() / 1000 << '.' << std::setw(3) << std::setfill('0')
            << delay.count() % 1000 << '\n';
    }
    // Stops or continues the server and the session manager: a tool run meanwhile connects and
    // waits for an answer that does not come.
    void silence(bool silent) const {
        for (pid_t pid : {pipewire_, wireplumber_})
            if (pid > 0) ::kill(-pid, silent ? SIGSTOP : SIGCONT);
    }

    // Points this process at the private server while the handle lives: the runtime
    // directory, the bus, VYRN_AUDIO_BACKEND=pipewire and the tools that honour
    // set_tool_delay first on PATH; the earlier values come back after.
    using Environment = backends::testing::ScopedEnv;
    [[nodiscard]] Environment use() const {
        Environment env;
        const char* path = std::getenv("PATH");
        env.set("PATH", (dir_ / "tools").string() + ":" + (path ? path : "/usr/bin:/bin"));
        env.set("XDG_RUNTIME_DIR", runtime_.string())
            .set("PIPEWIRE_RUNTIME_DIR", runtime_.string())
            .set("DBUS_SESSION_BUS_ADDRESS", bus_.address())
            .set("PIPEWIRE_REMOTE", std::nullopt)
            .set("VYRN_AUDIO_BACKEND", std::string("pipewire"));
        return env;
    }

  private:
    using Clock = backends::testing::Clock;

    static const nlohmann::json* props_of(const nlohmann::json& o) {
        auto info = o.find("info");
        if (info == o.end() || !info->is_object()) return nullptr;
        auto p = info->find("props");
        return p != info->end() && p->is_object() ? &*p : nullptr;
    }

    std::string start() {
        for (const char* tool : {"pipewire", "wireplumber", "wpctl", "pw-cli", "pw-dump"})
            if (!backends::testing::on_path(tool)) return std::string(tool) + " is not installed";
        if (!bus_.available()) return bus_.reason();

        auto dir = backends::testing::make_private_dir("vyrn-pipewire");
        if (!dir) return std::string("no temporary directory: ") + std::strerror(errno);
        dir_ = *dir;
        runtime_ = dir_ / "run";
        std::error_code ec;
        for (const char* sub : {"run", "config/wireplumber/main.lua.d",
                                "config/wireplumber/bluetooth.lua.d", "state", "data"})
            std::filesystem::create_directories(dir_ / sub, ec);
        if (ec) return "could not make the private directories: " + ec.message();
        ::chmod(runtime_.c_str(), 0700);
        // Only the null nodes made below: real cards, Bluetooth and cameras stay with the
        // user's own session. WirePlumber merges these fragments with its own by file name,
        // so they land after its "50-*-config" files and before "90-enable-all".
        std::ofstream(dir_ / "config/wireplumber/main.lua.d/51-vyrn-test.lua")
            << "alsa_monitor.enabled = false\nv4l2_monitor.enabled = "
               "false\nlibcamera_monitor.enabled = false\n";
        std::ofstream(dir_ / "config/wireplumber/bluetooth.lua.d/51-vyrn-test.lua")
            << "bluez_monitor.enabled = false\n";

        if (auto why = write_delayed_tools(); !why.empty()) return why;
        return launch();
    }

    // The server, the session manager, and the null nodes made the defaults.
    std::string launch() {
        pipewire_ = spawn_background({"pipewire"}, dir_ / "pipewire.log");
        if (pipewire_ <= 0) return "could not start pipewire";
        if (!backends::testing::poll_until(std::chrono::seconds(5),
                                           [&] {
                                               return std::filesystem::exists(runtime_ /
                                                                              "pipewire-0") ||
                                                      !backends::testing::alive(pipewire_);
                                           }) ||
            !backends::testing::alive(pipewire_))
            return "pipewire did not start: " + backends::testing::tail_of(dir_ / "pipewire.log");

        wireplumber_ = spawn_background({"wireplumber"}, dir_ / "wireplumber.log");
        if (wireplumber_ <= 0) return "could not start wireplumber";
        // WirePlumber is ready once it is a client of the server (it offers the "default"
        // metadata only once there is a node, so that is waited for after the nodes exist).
        bool ready = backends::testing::poll_until(std::chrono::seconds(10), [&] {
            if (!backends::testing::alive(wireplumber_)) return true;
            ToolResult r = run({"wpctl", "status"}, std::chrono::seconds(2));
            return r.ok() && r.out.find("WirePlumber") != std::string::npos;
        });
        if (!backends::testing::alive(wireplumber_))
            return "wireplumber stopped: " + backends::testing::tail_of(dir_ / "wireplumber.log");
        if (!ready)
            return "wireplumber did not become ready within 10 s: " +
                   backends::testing::tail_of(dir_ / "wireplumber.log");

        auto sink = add_null_node(kSinkName, "Audio/Sink");
        if (!sink) return "could not create the null output through pw-cli";
        auto source = add_null_node(kSourceName, "Audio/Source");
        if (!source) return "could not create the null input through pw-cli";
        sink_id_ = *sink;
        source_id_ = *source;
        std::string last_error;
        if (!backends::testing::poll_until(std::chrono::seconds(10), [&] {
                if (default_name("default.audio.sink") == kSinkName &&
                    default_name("default.audio.source") == kSourceName)
                    return true;
                for (std::uint32_t id : {sink_id_, source_id_}) {
                    ToolResult r = run({"wpctl", "set-default", std::to_string(id)});
                    if (!r.ok()) last_error = r.err;
                }
                return false;
            }))
            return "the null nodes did not become the defaults" +
                   (last_error.empty() ? "" : ": " + last_error);
        return {};
    }

    // One script per tool, in dir_/tools: waits what the file "tool-delay" says, then runs the
    // tool found on PATH now (so the scripts never find themselves).
    std::string write_delayed_tools() const {
        std::error_code ec;
        std::filesystem::create_directories(dir_ / "tools", ec);
        if (ec) return "could not make the tools directory: " + ec.message();
        for (const char* tool : {"pw-dump", "wpctl", "pw-cli", "pw-metadata"}) {
            auto real = real_tool(tool);
            if (real.empty()) continue;
            const auto script = dir_ / "tools" / tool;
            std::ofstream(script) << "#!/bin/sh\nd=$(cat '" << (dir_ / "tool-delay").string()
                                  << "' 2>/dev/null)\n[ -n \"$d\" ] && sleep \"$d\"\nexec '" << real
                                  << "' \"$@\"\n";
            if (::chmod(script.c_str(), 0700) != 0) return "could not write " + script.string();
        }
        return {};
    }

    // The tool's path on PATH as it is now, or nothing.
    static std::string real_tool(const char* tool) {
        const char* path = std::getenv("PATH");
        std::string dirs = path ? path : "/usr/bin:/bin";
        std::size_t at = 0;
        while (at <= dirs.size()) {
            const auto end = std::min(dirs.find(':', at), dirs.size());
            const std::string dir = dirs.substr(at, end - at);
            if (!dir.empty()) {
                const auto candidate = std::filesystem::path(dir) / tool;
                if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
            }
            at = end + 1;
        }
        return {};
    }

    // The environment of every child: the private bus, and everything else that could reach
    // the user's session replaced.
    backends::testing::Environment child_env() const {
        return bus_.child_env(
            {"XDG_RUNTIME_DIR=" + runtime_.string(), "PIPEWIRE_RUNTIME_DIR=" + runtime_.string(),
             "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
             "XDG_STATE_HOME=" + (dir_ / "state").string(),
             "XDG_DATA_HOME=" + (dir_ / "data").string()},
            {"XDG_RUNTIME_DIR", "PIPEWIRE_RUNTIME_DIR", "PIPEWIRE_REMOTE", "XDG_CONFIG_HOME",
             "XDG_STATE_HOME", "XDG_DATA_HOME", "PULSE_SERVER", "VYRN_AUDIO_BACKEND"});
    }

    pid_t spawn_background(const std::vector<std::string>& argv, const std::filesystem::path& log) {
        return backends::testing::spawn_logged(argv, child_env(), log);
    }

    std::optional<std::uint32_t> wait_for_node(const std::string& node_name) const {
        std::optional<std::uint32_t> id;
        backends::testing::poll_until(std::chrono::seconds(5),
                                      [&] { return (id = node_id(node_name)).has_value(); });
        return id;
    }

    // An 8 kHz stereo 8-bit WAV file of `seconds`: silence, or a 440 Hz tone.
    static bool write_wav(const std::filesystem::path& path, std::uint32_t seconds, bool tone) {
        const std::uint32_t rate = 8000, channels = 2, bytes = rate * channels * seconds;
        std::ofstream f(path, std::ios::binary);
        auto u32 = [&](std::uint32_t v) {
            for (int i = 0; i < 4; ++i) f.put(static_cast<char>((v >> (8 * i)) & 0xff));
        };
        auto u16 = [&](std::uint16_t v) {
            f.put(static_cast<char>(v & 0xff));
            f.put(static_cast<char>(v >> 8));
        };
        f.write("RIFF", 4);
        u32(36 + bytes);
        f.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(channels);
        u32(rate);
        u32(rate * channels);
        u16(channels);
        u16(8);
        f.write("data", 4);
        u32(bytes);
        std::string samples(bytes, static_cast<char>(128));
        if (tone) {
            // One 440 Hz period is 8000/440 samples; a table of 200 frames holds 11 periods.
            for (std::uint32_t i = 0; i < bytes / channels; ++i) {
                double phase = 2.0 * 3.14159265358979 * 440.0 * (i % 200) / rate;
                auto v = static_cast<char>(128 + static_cast<int>(50.0 * std::sin(phase)));
                samples[i * channels] = samples[i * channels + 1] = v;
            }
        }
        f.write(samples.data(), static_cast<std::streamsize>(samples.size()));
        return static_cast<bool>(f);
    }

    backends::testing::PrivateBus bus_;
    std::filesystem::path dir_;
    std::filesystem::path runtime_;
    std::string reason_;
    pid_t pipewire_ = -1;
    pid_t wireplumber_ = -1;
    std::vector<pid_t> extra_;
    std::vector<std::pair<std::string, pid_t>> recordings_;
    std::uint32_t sink_id_ = 0;
    std::uint32_t source_id_ = 0;
};

}  // namespace media::testing
