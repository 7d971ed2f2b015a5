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
// a private bus, and private config and state homes (WirePlumber stores volumes and routes
// there), and WirePlumber's hardware monitors are off so real sound cards are left alone.
// The fixture's own children get that environment explicitly; `use()` points this process at
// the server (and picks the PipeWire audio backend) only while its handle lives. The
// destructor stops every process group it started and removes the directory.
//
// Any failing step leaves the server unavailable with a reason, so tests can skip with it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace media::testing {

// The outcome of one short tool run against the private server.
struct ToolResult {
    int code = -1;  // exit code; -1 when it did not start, was killed or timed out
    std::string out;
    std::string err;
    bool timed_out = false;
    bool ok() const { return !timed_out && code == 0; }
};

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
            stop_all();
        }
    }
    ~PipeWireServer() {
        stop_all();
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
    const std::string& bus_address() const { return bus_; }
    // Global ids of the null output and input.
    std::uint32_t sink_id() const { return sink_id_; }
    std::uint32_t source_id() const { return source_id_; }

    // Runs a tool (wpctl, pw-dump, pw-cli, pw-metadata, ...) against the private server, stopped
    // after `bound`.
    ToolResult run(const std::vector<std::string>& argv,
                   std::chrono::milliseconds bound = std::chrono::seconds(5)) const {
        return run_with(child_env(), argv, bound);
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
            bool linked = poll_until(std::chrono::seconds(3), [&] {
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
        return wait_for_node(node_name);
    }

    // Stops the sound server and the session manager (the bus and directory stay), so a test
    // can see what happens when the server goes away.
    void stop() {
        for (auto it = extra_.rbegin(); it != extra_.rend(); ++it) stop_group(*it);
        extra_.clear();
        stop_group(wireplumber_);
        wireplumber_ = -1;
        stop_group(pipewire_);
        pipewire_ = -1;
    }

    // Points this process at the private server while the handle lives: the runtime
    // directory, the bus, and VYRN_AUDIO_BACKEND=pipewire; the earlier values come back after.
    class Environment {
      public:
        explicit Environment(const PipeWireServer& s) {
            set("XDG_RUNTIME_DIR", s.runtime_.string());
            set("PIPEWIRE_RUNTIME_DIR", s.runtime_.string());
            set("DBUS_SESSION_BUS_ADDRESS", s.bus_);
            set("PIPEWIRE_REMOTE", std::nullopt);
            set("VYRN_AUDIO_BACKEND", std::string("pipewire"));
        }
        ~Environment() {
            for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
                if (it->second)
                    ::setenv(it->first.c_str(), it->second->c_str(), 1);
                else
                    ::unsetenv(it->first.c_str());
            }
        }
        Environment(const Environment&) = delete;
        Environment& operator=(const Environment&) = delete;

      private:
        void set(const char* name, std::optional<std::string> value) {
            const char* old = std::getenv(name);
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            if (value)
                ::setenv(name, value->c_str(), 1);
            else
                ::unsetenv(name);
        }
        std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
    };
    [[nodiscard]] Environment use() const { return Environment(*this); }

  private:
    using Clock = std::chrono::steady_clock;

    static const nlohmann::json* props_of(const nlohmann::json& o) {
        auto info = o.find("info");
        if (info == o.end() || !info->is_object()) return nullptr;
        auto p = info->find("props");
        return p != info->end() && p->is_object() ? &*p : nullptr;
    }

    template <class F>
    static bool poll_until(std::chrono::milliseconds bound, F&& ready) {
        auto end = Clock::now() + bound;
        while (true) {
            if (ready()) return true;
            if (Clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    static std::string tail_of(const std::filesystem::path& log) {
        std::ifstream in(log);
        std::stringstream ss;
        ss << in.rdbuf();
        std::string s = ss.str();
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        if (s.size() > 400) s = "..." + s.substr(s.size() - 400);
        return s.empty() ? "no output" : s;
    }

    static bool on_path(const char* program) {
        const char* path = std::getenv("PATH");
        std::string_view rest = path ? path : "/usr/bin:/bin";
        while (true) {
            auto colon = rest.find(':');
            std::string dir(rest.substr(0, colon));
            if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
            if (colon == std::string_view::npos) return false;
            rest.remove_prefix(colon + 1);
        }
    }

    std::string start() {
        for (const char* tool :
             {"dbus-daemon", "pipewire", "wireplumber", "wpctl", "pw-cli", "pw-dump"})
            if (!on_path(tool)) return std::string(tool) + " is not installed";

        std::string tmpl =
            (std::filesystem::temp_directory_path() / "vyrn-pipewire-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            return std::string("no temporary directory: ") + std::strerror(errno);
        dir_ = tmpl;  // mkdtemp makes it 0700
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

        if (auto why = start_bus(); !why.empty()) return why;

        pipewire_ = spawn_background({"pipewire"}, dir_ / "pipewire.log");
        if (pipewire_ <= 0) return "could not start pipewire";
        if (!poll_until(std::chrono::seconds(5),
                        [&] {
                            return std::filesystem::exists(runtime_ / "pipewire-0") ||
                                   !alive(pipewire_);
                        }) ||
            !alive(pipewire_))
            return "pipewire did not start: " + tail_of(dir_ / "pipewire.log");

        wireplumber_ = spawn_background({"wireplumber"}, dir_ / "wireplumber.log");
        if (wireplumber_ <= 0) return "could not start wireplumber";
        // WirePlumber is ready once it is a client of the server (it offers the "default"
        // metadata only once there is a node, so that is waited for after the nodes exist).
        bool ready = poll_until(std::chrono::seconds(10), [&] {
            if (!alive(wireplumber_)) return true;
            ToolResult r = run({"wpctl", "status"}, std::chrono::seconds(2));
            return r.ok() && r.out.find("WirePlumber") != std::string::npos;
        });
        if (!alive(wireplumber_))
            return "wireplumber stopped: " + tail_of(dir_ / "wireplumber.log");
        if (!ready)
            return "wireplumber did not become ready within 10 s: " +
                   tail_of(dir_ / "wireplumber.log");

        auto sink = add_null_node(kSinkName, "Audio/Sink");
        if (!sink) return "could not create the null output through pw-cli";
        auto source = add_null_node(kSourceName, "Audio/Source");
        if (!source) return "could not create the null input through pw-cli";
        sink_id_ = *sink;
        source_id_ = *source;
        std::string last_error;
        if (!poll_until(std::chrono::seconds(10), [&] {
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

    std::string start_bus() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("no pipe: ") + std::strerror(errno);
        std::string address = "unix:path=" + (runtime_ / "bus").string();
        bus_daemon_ = spawn({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                             "--address=" + address, "--print-address=1"},
                            base_env(), fds[1], log_fd(dir_ / "dbus.log"));
        ::close(fds[1]);
        if (bus_daemon_ <= 0) {
            ::close(fds[0]);
            return "could not start dbus-daemon";
        }
        std::string line;
        auto end = Clock::now() + std::chrono::seconds(5);
        while (line.find('\n') == std::string::npos && Clock::now() < end) {
            pollfd p{fds[0], POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buf[512];
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            line.append(buf, static_cast<std::size_t>(n));
        }
        ::close(fds[0]);
        auto nl = line.find('\n');
        if (nl == std::string::npos)
            return "dbus-daemon gave no address: " + tail_of(dir_ / "dbus.log");
        bus_ = line.substr(0, nl);
        return {};
    }

    // The environment with everything that could reach the user's session replaced.
    std::vector<std::string> base_env() const {
        static const char* const dropped[] = {"XDG_RUNTIME_DIR=",   "PIPEWIRE_RUNTIME_DIR=",
                                              "PIPEWIRE_REMOTE=",   "DBUS_SESSION_BUS_ADDRESS=",
                                              "XDG_CONFIG_HOME=",   "XDG_STATE_HOME=",
                                              "XDG_DATA_HOME=",     "PULSE_SERVER=",
                                              "VYRN_AUDIO_BACKEND="};
        std::vector<std::string> env;
        for (char** e = environ; e && *e; ++e) {
            std::string_view kv = *e;
            bool drop = false;
            for (const char* d : dropped) drop = drop || kv.starts_with(d);
            if (!drop) env.emplace_back(kv);
        }
        env.push_back("XDG_RUNTIME_DIR=" + runtime_.string());
        env.push_back("PIPEWIRE_RUNTIME_DIR=" + runtime_.string());
        env.push_back("XDG_CONFIG_HOME=" + (dir_ / "config").string());
        env.push_back("XDG_STATE_HOME=" + (dir_ / "state").string());
        env.push_back("XDG_DATA_HOME=" + (dir_ / "data").string());
        return env;
    }
    std::vector<std::string> child_env() const {
        auto env = base_env();
        env.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_);
        return env;
    }

    static int log_fd(const std::filesystem::path& log) {
        return ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }

    // Starts argv in its own session (so its whole group can be stopped) with this environment.
    static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       int out_fd, int err_fd) {
        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&fa);
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        sigset_t none, all;
        sigemptyset(&none);
        sigfillset(&all);
        sigdelset(&all, SIGKILL);
        sigdelset(&all, SIGSTOP);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        if (out_fd >= 0)
            posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
        else
            posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        if (err_fd >= 0)
            posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
        else
            posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        int rc = ::posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        posix_spawnattr_destroy(&attr);
        if (err_fd >= 0 && err_fd != out_fd) ::close(err_fd);
        return rc == 0 ? pid : -1;
    }

    pid_t spawn_background(const std::vector<std::string>& argv, const std::filesystem::path& log) {
        int fd = log_fd(log);
        pid_t pid = spawn(argv, child_env(), fd, fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1);
        if (fd >= 0) ::close(fd);
        return pid;
    }

    static ToolResult run_with(const std::vector<std::string>& env,
                               const std::vector<std::string>& argv,
                               std::chrono::milliseconds bound) {
        ToolResult r;
        int out[2], err[2];
        if (::pipe2(out, O_CLOEXEC) != 0) return r;
        if (::pipe2(err, O_CLOEXEC) != 0) {
            ::close(out[0]);
            ::close(out[1]);
            return r;
        }
        pid_t pid = spawn(argv, env, out[1], err[1]);  // closes err[1]
        ::close(out[1]);
        if (pid <= 0) {
            ::close(out[0]);
            ::close(err[0]);
            r.err = "could not start " + argv.front();
            return r;
        }
        auto end = Clock::now() + bound;
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        std::string* sinks[2] = {&r.out, &r.err};
        int open_fds = 2;
        while (open_fds > 0) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left <= 0) {
                r.timed_out = true;
                break;
            }
            if (::poll(fds, 2, static_cast<int>(left)) < 0 && errno != EINTR) break;
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                char buf[65536];
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    if (sinks[i]->size() < (8u << 20))
                        sinks[i]->append(buf, static_cast<std::size_t>(n));
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open_fds;
                }
            }
        }
        for (auto& f : fds)
            if (f.fd >= 0) ::close(f.fd);
        if (r.timed_out) ::kill(-pid, SIGKILL);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!r.timed_out && WIFEXITED(status)) r.code = WEXITSTATUS(status);
        return r;
    }

    static bool alive(pid_t pid) {
        if (pid <= 0) return false;
        int status = 0;
        return ::waitpid(pid, &status, WNOHANG) == 0;
    }

    // SIGTERM to the group, SIGKILL after two seconds, then reaped.
    static void stop_group(pid_t pid) {
        if (pid <= 0) return;
        ::kill(-pid, SIGTERM);
        int status = 0;
        bool gone = poll_until(std::chrono::seconds(2),
                               [&] { return ::waitpid(pid, &status, WNOHANG) != 0; });
        if (!gone) {
            ::kill(-pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
    }

    void stop_all() {
        stop();
        stop_group(bus_daemon_);
        bus_daemon_ = -1;
    }

    std::optional<std::uint32_t> wait_for_node(const std::string& node_name) const {
        std::optional<std::uint32_t> id;
        poll_until(std::chrono::seconds(5), [&] { return (id = node_id(node_name)).has_value(); });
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

    std::filesystem::path dir_;
    std::filesystem::path runtime_;
    std::string bus_;
    std::string reason_;
    pid_t bus_daemon_ = -1;
    pid_t pipewire_ = -1;
    pid_t wireplumber_ = -1;
    std::vector<pid_t> extra_;
    std::uint32_t sink_id_ = 0;
    std::uint32_t source_id_ = 0;
};

}  // namespace media::testing
