#pragma once
// Which backend serves a hardware-facing component: the simulated device (the device state
// file) or the machine's real service. One rule for every component:
//
//   1. VYRN_<COMPONENT>_BACKEND = "simulated" or the component's real-service name ("pipewire",
//      "networkmanager", "bluez", "upower", "timedated", "cups", "systemd") chooses outright;
//      any other value is warned about once and ignored;
//   2. else a set (non-empty) VYRN_DEVICE_STATE chooses the simulated device, so tests and
//      demos keep their device file without a real service being asked;
//   3. else the real service when the component's probe answers, else the simulated device.
//
// The probe is the component's own quick check, bounded in time by the component. It runs at
// most once per process and component, and its answer is kept. A component whose probe reaches
// a different server when some variables change (PIPEWIRE_RUNTIME_DIR, DBUS_SYSTEM_BUS_ADDRESS)
// names them, and the answer is kept per set of their values: a running program still asks
// once, while a test that points the process at a private server gets a fresh answer.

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

enum class Backend { Simulated, Real };

// Which step of the rule decided.
enum class Reason {
    Forced,         // VYRN_<COMPONENT>_BACKEND named the backend
    DeviceState,    // VYRN_DEVICE_STATE is set
    ProbeAnswered,  // the real service answered its probe
    ProbeSilent,    // the real service did not answer
};

struct Choice {
    Backend backend = Backend::Simulated;
    Reason reason = Reason::ProbeSilent;
    // "simulated" or the real-service name.
    std::string name;
    // One line for the log and for tests, e.g. "VYRN_AUDIO_BACKEND=pipewire",
    // "VYRN_DEVICE_STATE is set", "pipewire answered", "pipewire did not answer".
    std::string why;
    bool real() const { return backend == Backend::Real; }
};

// The component's probe: true when its real service answers.
using Probe = std::function<bool()>;

// "VYRN_AUDIO_BACKEND" for "audio"; letters upper-cased, '-' and '.' become '_'.
std::string variable_for(std::string_view component);

// The rule with its own memory of probe answers and warnings. The process has one (used by
// choose()); tests make their own with a made-up environment.
class Chooser {
  public:
    // Looks one environment variable up; nothing when it is not set.
    using Lookup = std::function<std::optional<std::string>(std::string_view name)>;
    // Receives each warning and each first choice of a component, for the log.
    struct Reporter {
        std::function<void(std::string_view component, std::string_view message)> warn;
        std::function<void(std::string_view component, const Choice& choice)> chosen;
    };

    // The process environment, and the process log.
    Chooser();
    Chooser(Lookup lookup, Reporter reporter);
    Chooser(const Chooser&) = delete;
    Chooser& operator=(const Chooser&) = delete;

    // `probe_env`: the variables whose values decide which server the probe reaches.
    Choice choose(std::string_view component, std::string_view real_name, const Probe& probe,
                  std::initializer_list<std::string_view> probe_env = {});

  private:
    struct Answer {
        std::once_flag once;
        bool answered = false;
    };
    bool probe_once(const std::string& key, const Probe& probe);
    void report(std::string_view component, const Choice& choice);

    Lookup lookup_;
    Reporter reporter_;
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<Answer>> answers_;
    std::set<std::string> warned_;
    std::map<std::string, std::string, std::less<>> reported_;
};

// The rule for this process (see the top of this file).
Choice choose(std::string_view component, std::string_view real_name, const Probe& probe,
              std::initializer_list<std::string_view> probe_env = {});

}  // namespace backends
