#pragma once
// Which backend serves a hardware-facing component: the machine's real service, the simulated
// device (the device state file), or none. One rule for every component:
//
//   1. VYRN_<COMPONENT>_BACKEND = "simulated" or the component's real-service name ("pipewire",
//      "networkmanager", "bluez", "upower", "timedated", "cups", "systemd") chooses outright;
//      any other value is warned about once and ignored;
//   2. else a set (non-empty) VYRN_DEVICE_STATE chooses the simulated device (tests and the
//      `--simulated` demonstration);
//   3. else the real service when the component's probe answers; otherwise the component is
//      unavailable, with the probe's sentence of what is missing ("NetworkManager is not
//      running"). The simulated device is never chosen because a service is missing.
//
// The probe is the component's own quick check, bounded in time by the component. Its answer is
// kept: a service that answered is asked again only when it announces a change (its name's owner
// changes on the system bus, its socket appears or goes) or a backend reports it lost; a missing
// one is asked again at most every few seconds, and at once when it announces itself (on a
// machine without the system bus, the bus's socket appearing is the news). A component
// whose probe reaches a different server when some variables change (PIPEWIRE_RUNTIME_DIR,
// DBUS_SYSTEM_BUS_ADDRESS) names them, and the answer is kept per set of their values.
//
// Probes ask services: call choose() from a worker, never from the window's thread. `last()`
// and `generation()` ask nothing.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace backends {

enum class Backend { Simulated, Real, Unavailable };

// Which step of the rule decided.
enum class Reason {
    Forced,         // VYRN_<COMPONENT>_BACKEND named the backend
    DeviceState,    // VYRN_DEVICE_STATE is set
    ProbeAnswered,  // the real service answered its probe
    ProbeSilent,    // the real service did not answer: unavailable
};

struct Choice {
    Backend backend = Backend::Unavailable;
    Reason reason = Reason::ProbeSilent;
    // "simulated", the real-service name, or "unavailable".
    std::string name;
    // One line for the log and for tests: "VYRN_AUDIO_BACKEND=pipewire", "VYRN_DEVICE_STATE is
    // set", "pipewire answered"; when unavailable, what is missing ("PipeWire is not running").
    std::string why;
    // When unavailable: the service's coming will be announced (its bus name or socket is
    // watched), so nobody needs to look for it on a timer.
    bool announced = false;
    // When unavailable just after an announcement (its socket came, its name got an owner):
    // until then it may still be starting, so readers look again soon without waiting for
    // another announcement, which may never come.
    std::chrono::steady_clock::time_point settling_until{};
    bool real() const { return backend == Backend::Real; }
    bool simulated() const { return backend == Backend::Simulated; }
    bool unavailable() const { return backend == Backend::Unavailable; }
    bool settling(std::chrono::steady_clock::time_point now) const {
        return unavailable() && now < settling_until;
    }
    // What is missing, in a person's words; empty unless unavailable.
    std::string missing() const { return unavailable() ? why : std::string(); }
};

// How long a reader of a settling service waits before its next look, after `looks` looks that
// found it still missing: 1, 2, then 4 s.
inline std::chrono::milliseconds settling_look_after(int looks) {
    return std::chrono::milliseconds(1000) * (1 << std::clamp(looks, 0, 2));
}

// The component's probe: nothing when its real service answers, else what is missing, as a
// sentence a person reads ("NetworkManager is not running", "no battery was found").
using Probe = std::function<std::optional<std::string>()>;

// How a real service says it came or went, and that what it holds changed.
struct Announce {
    // Well-known names on the system bus (DBUS_SYSTEM_BUS_ADDRESS): an owner change is news.
    std::vector<std::string> bus_names;
    // Files (sockets) whose appearing or going is news; one whose folder is not there yet is
    // awaited from the nearest folder that is.
    std::vector<std::string> files;
    // Well-known names on the system bus whose every signal (a property changed, an object
    // added or removed) says that what the service holds changed: news of the component's
    // state (see Chooser::news), heard while the real service is chosen.
    std::vector<std::string> state_from = {};
    // Whether there is anything to say whether the service is there.
    bool empty() const { return bus_names.empty() && files.empty(); }
};

// Whether a signal of a followed service (Announce::state_from, the well-known name `sender`)
// speaks of what it holds: its properties, its objects, or an interface of its own. Another
// kind (a test stand-in's report of each call it answered) says nothing of it, and would make
// every read of the service news.
bool speaks_of_state(std::string_view sender, std::string_view interface);

// Watches announcements. `changed(still_watching)` runs on the watcher's own thread for every
// announcement; false once the watch itself ended (its bus went away), after which nothing more
// is said for it.
class Watcher {
  public:
    using Changed = std::function<void(bool still_watching)>;
    virtual ~Watcher() = default;
    // False when it cannot watch (no bus, no folder): the caller asks again after a while.
    virtual bool watch(const Announce& announce, Changed changed) = 0;
    // Watches a folder's entries: each one's coming, going or being written is news. False when
    // it cannot watch (no such folder); a watcher of services alone watches no folder.
    virtual bool watch_folder(const std::string& /*folder*/, Changed /*changed*/) { return false; }
    // Watches only the coming and going of a folder's entries whose names begin with `prefix`
    // (all when empty), not their writes: a folder of device nodes is written all the time.
    virtual bool watch_entries(const std::string& /*folder*/, const std::string& /*prefix*/,
                               Changed /*changed*/) {
        return false;
    }
    // Watches one file: its coming, its going, and each write of it that ends (the file closed
    // after writing). False when it cannot watch (no such folder); `changed(false)` once its
    // folder went, after which nothing more is said for it.
    virtual bool watch_file(const std::string& /*file*/, Changed /*changed*/) { return false; }
    // Hears every signal the named services send on the system bus: `said(true)` for each,
    // `said(false)` once the bus went away. True once the bus has the subscription in place,
    // so a change made after the call returns is heard.
    virtual bool follow(const std::vector<std::string>& senders, Changed said) {
        (void)senders;
        (void)said;
        return false;
    }
    // Hears every signal of `interface` on the system bus, whoever sends it (a notifier with no
    // name of its own), as follow() does.
    virtual bool follow_interface(const std::string& interface, Changed said) {
        (void)interface;
        (void)said;
        return false;
    }
};

// The machine's watcher: one thread, started with the first watch, with a connection to each
// system bus asked about (NameOwnerChanged, and the signals of the services followed) and
// inotify on the folders watched and on those of the files.
// `system_bus_address` is the address named by DBUS_SYSTEM_BUS_ADDRESS now, or the default.
std::shared_ptr<Watcher> system_watcher();
std::string system_bus_address();
// Where the PipeWire server listens, and so announces itself: PIPEWIRE_REMOTE (default
// "pipewire-0") in PIPEWIRE_RUNTIME_DIR, else in XDG_RUNTIME_DIR; an absolute PIPEWIRE_REMOTE
// as it is.
std::string pipewire_socket();

// "VYRN_AUDIO_BACKEND" for "audio"; letters upper-cased, '-' and '.' become '_'.
std::string variable_for(std::string_view component);

// The rule with its own memory of probe answers and warnings. The process has one (used by
// choose()); tests make their own with a made-up environment and watcher.
class Chooser {
  public:
    using Clock = std::chrono::steady_clock;
    // Looks one environment variable up; nothing when it is not set.
    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
    // Receives each warning and each change of a component's choice, for the log.
    struct Reporter {
        std::function<void(std::string_view component, std::string_view message)> warn;
        std::function<void(std::string_view component, const Choice& choice)> chosen;
    };
    struct Options {
        // A missing service is asked again after this long, announced or not.
        std::chrono::milliseconds recheck_missing{3000};
        std::function<Clock::time_point()> now = [] { return Clock::now(); };
        // A service still missing after an announcement of it may be on its way: for this
        // long it is settling, and asked again after `settle_recheck` in place of
        // `recheck_missing`.
        std::chrono::milliseconds settle{8000};
        std::chrono::milliseconds settle_recheck{500};
    };

    // The process environment, the process log and the machine's watcher.
    Chooser();
    Chooser(Lookup lookup, Reporter reporter, std::shared_ptr<Watcher> watcher, Options options);
    Chooser(const Chooser&) = delete;
    Chooser& operator=(const Chooser&) = delete;

    // `probe_env`: the variables whose values decide which server the probe reaches.
    Choice choose(std::string_view component, std::string_view real_name, const Probe& probe,
                  std::initializer_list<std::string_view> probe_env = {},
                  const Announce& announce = {});

    // The rule's first two steps alone, asking nothing: the backend the environment names for
    // `component` (forced, or simulated by VYRN_DEVICE_STATE), or nothing when the probe decides.
    std::optional<Backend> named(std::string_view component, std::string_view real_name) const;

    // The choice last made for `component`, asking nothing; nothing before the first.
    std::optional<Choice> last(std::string_view component) const;

    // A backend found `component`'s service gone (a call could not reach it): its next choice
    // asks again.
    void recheck(std::string_view component);

    // Counts the announcements seen and the choices that changed: a reader that read before
    // the count moved reads again.
    std::uint64_t generation() const { return generation_.load(); }
    // Counts the signals heard from `component`'s real service (its Announce::state_from) since
    // it was first chosen: a reader of what the service holds that read before the count moved
    // reads again. Asks nothing.
    std::uint64_t news(std::string_view component) const;
    // Called (from any thread, without locks held) each time the generation or a news count
    // moves.
    void on_change(std::function<void()> listener);
    // News of `component` that comes from this process rather than a bus (a display server
    // read in-process, a file a watch saw written): its news count moves and the listeners
    // are told.
    void tell(std::string_view component) { told(std::string(component)); }

  private:
    struct Answer;
    std::shared_ptr<Answer> answer_for(const std::string& key);
    void ask(const std::shared_ptr<Answer>& answer, const Probe& probe, const Announce& announce);
    void report(std::string_view component, const Choice& choice);
    void follow(std::string_view component, const Announce& announce);
    void changed();
    void told(const std::string& component);
    void tell_listeners();

    Lookup lookup_;
    Reporter reporter_;
    std::shared_ptr<Watcher> watcher_;
    Options options_;
    mutable std::mutex mu_;
    std::map<std::string, std::shared_ptr<Answer>> answers_;
    std::set<std::string> warned_;
    std::map<std::string, Choice, std::less<>> last_;
    // Per component and system bus: whether its service's signals are heard.
    std::map<std::string, std::shared_ptr<std::atomic<bool>>> following_;
    std::map<std::string, std::uint64_t, std::less<>> news_;
    std::vector<std::function<void()>> listeners_;
    std::atomic<std::uint64_t> generation_{0};
};

// The rule for this process (see the top of this file), and its memory.
Choice choose(std::string_view component, std::string_view real_name, const Probe& probe,
              std::initializer_list<std::string_view> probe_env = {},
              const Announce& announce = {});
std::optional<Backend> named(std::string_view component, std::string_view real_name);
std::optional<Choice> last(std::string_view component);
void recheck(std::string_view component);
std::uint64_t generation();
std::uint64_t news(std::string_view component);
void on_change(std::function<void()> listener);
void tell(std::string_view component);

}  // namespace backends
