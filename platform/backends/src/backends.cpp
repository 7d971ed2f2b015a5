#include "backends/backends.hpp"

#include <cstdlib>
#include <utility>

#include "vyrn_rt/log.h"

namespace backends {

namespace {

constexpr std::string_view kSimulated = "simulated";
constexpr std::string_view kUnavailable = "unavailable";

std::optional<std::string> process_env(std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

Chooser::Reporter process_log() {
    return {
        [](std::string_view component, std::string_view message) {
            vyrn_rt::log::warn("backends", message, {{"component", component}});
        },
        [](std::string_view component, const Choice& c) {
            vyrn_rt::log::info("backends", "backend chosen",
                               {{"component", component}, {"backend", c.name}, {"why", c.why}});
        },
    };
}

}  // namespace

// One kept probe answer: of one component, for one set of the values of its probe's variables.
struct Chooser::Answer {
    std::string component;
    std::mutex probing;  // one probe at a time; the fields below are read and written under it
    bool known = false;
    std::optional<std::string> missing;
    Clock::time_point asked{};
    // Missing after an announcement that found it missing already: it may be starting.
    Clock::time_point settling_until{};
    // Set from the watcher's thread and by recheck().
    std::atomic<bool> stale{false};
    // Set from the watcher's thread: an announcement came since the last choice.
    std::atomic<bool> heard{false};
    std::atomic<bool> watched{false};
};

std::string variable_for(std::string_view component) {
    std::string out = "VYRN_";
    for (char c : component) {
        if (c >= 'a' && c <= 'z')
            out.push_back(static_cast<char>(c - 'a' + 'A'));
        else if (c == '-' || c == '.')
            out.push_back('_');
        else
            out.push_back(c);
    }
    out += "_BACKEND";
    return out;
}

Chooser::Chooser() : Chooser(process_env, process_log(), system_watcher(), Options{}) {}

Chooser::Chooser(Lookup lookup, Reporter reporter, std::shared_ptr<Watcher> watcher,
                 Options options)
    : lookup_(std::move(lookup)),
      reporter_(std::move(reporter)),
      watcher_(std::move(watcher)),
      options_(std::move(options)) {}

std::shared_ptr<Chooser::Answer> Chooser::answer_for(const std::string& key) {
    std::lock_guard lock(mu_);
    auto& slot = answers_[key];
    if (!slot) {
        slot = std::make_shared<Answer>();
        slot->component = key.substr(0, key.find('\0'));
    }
    return slot;
}

void Chooser::ask(const std::shared_ptr<Answer>& answer, const Probe& probe,
                  const Announce& announce) {
    // Watch before asking: a service that starts between the two is still seen.
    if (watcher_ && !announce.empty() && !answer->watched.load()) {
        std::weak_ptr<Answer> weak = answer;
        answer->watched = true;
        const bool watching = watcher_->watch(announce, [this, weak](bool still_watching) {
            auto a = weak.lock();
            if (!a) return;
            a->heard = true;
            a->stale = true;
            if (!still_watching) a->watched = false;
            changed();
        });
        if (!watching) answer->watched = false;
    }
    answer->known = true;
    answer->asked = options_.now();
    try {
        answer->missing =
            probe ? probe() : std::optional<std::string>("the service cannot be asked");
    } catch (const std::exception& e) {
        // A probe that cannot even ask has no answer.
        answer->missing = std::string("the service could not be asked: ") + e.what();
    } catch (...) {
        answer->missing = std::string("the service could not be asked");
    }
    if (answer->missing && answer->missing->empty()) answer->missing = "the service did not answer";
}

void Chooser::report(std::string_view component, const Choice& choice) {
    bool first = false, moved = false;
    {
        std::lock_guard lock(mu_);
        auto it = last_.find(component);
        if (it == last_.end()) {
            first = true;
            last_.emplace(std::string(component), choice);
        } else if (it->second.backend != choice.backend || it->second.why != choice.why) {
            moved = true;
            it->second = choice;
        } else {
            // Whether it is watched or settling is no news for readers, but later looks go
            // by it.
            it->second.announced = choice.announced;
            it->second.settling_until = choice.settling_until;
            return;
        }
    }
    if (reporter_.chosen) reporter_.chosen(component, choice);
    // A changed choice is news for every reader of the component; the first is not.
    if (moved && !first) changed();
}

void Chooser::changed() {
    ++generation_;
    tell_listeners();
}

void Chooser::told(const std::string& component) {
    {
        std::lock_guard lock(mu_);
        ++news_[component];
    }
    tell_listeners();
}

void Chooser::tell_listeners() {
    std::vector<std::function<void()>> listeners;
    {
        std::lock_guard lock(mu_);
        listeners = listeners_;
    }
    for (const auto& l : listeners) l();
}

std::uint64_t Chooser::news(std::string_view component) const {
    std::lock_guard lock(mu_);
    auto it = news_.find(component);
    return it == news_.end() ? 0 : it->second;
}

void Chooser::follow(std::string_view component, const Announce& announce) {
    if (!watcher_ || announce.state_from.empty()) return;
    // A test's private bus is another bus: its services are followed there too.
    std::string key(component);
    key += '\0';
    key += lookup_("DBUS_SYSTEM_BUS_ADDRESS").value_or("");
    std::shared_ptr<std::atomic<bool>> heard;
    {
        std::lock_guard lock(mu_);
        auto& slot = following_[key];
        if (!slot) slot = std::make_shared<std::atomic<bool>>(false);
        heard = slot;
    }
    if (heard->exchange(true)) return;
    std::weak_ptr<std::atomic<bool>> weak = heard;
    const bool ok = watcher_->follow(
        announce.state_from, [this, weak, name = std::string(component)](bool still) {
            if (still) {
                told(name);
            } else if (auto h = weak.lock()) {
                *h = false;  // the bus went: the next choice follows again
            }
        });
    // Not heard (no bus yet): the next choice tries again.
    if (!ok) *heard = false;
}

void Chooser::on_change(std::function<void()> listener) {
    std::lock_guard lock(mu_);
    listeners_.push_back(std::move(listener));
}

std::optional<Backend> Chooser::named(std::string_view component,
                                      std::string_view real_name) const {
    if (auto forced = lookup_(variable_for(component)); forced && !forced->empty()) {
        if (*forced == kSimulated) return Backend::Simulated;
        if (*forced == real_name) return Backend::Real;
    }
    if (auto state = lookup_("VYRN_DEVICE_STATE"); state && !state->empty())
        return Backend::Simulated;
    return std::nullopt;
}

std::optional<Choice> Chooser::last(std::string_view component) const {
    std::lock_guard lock(mu_);
    auto it = last_.find(component);
    if (it == last_.end()) return std::nullopt;
    return it->second;
}

void Chooser::recheck(std::string_view component) {
    // Only marks: the next choice asks, and moves the generation should the answer change, so a
    // backend that keeps failing cannot keep every reader busy.
    std::lock_guard lock(mu_);
    for (auto& [key, answer] : answers_)
        if (answer->component == component) answer->stale = true;
}

Choice Chooser::choose(std::string_view component, std::string_view real_name, const Probe& probe,
                       std::initializer_list<std::string_view> probe_env,
                       const Announce& announce) {
    const std::string variable = variable_for(component);
    Choice c;
    if (auto forced = lookup_(variable); forced && !forced->empty()) {
        if (*forced == kSimulated || *forced == real_name) {
            c.backend = *forced == kSimulated ? Backend::Simulated : Backend::Real;
            c.reason = Reason::Forced;
            c.name = *forced;
            c.why = variable + "=" + *forced;
            report(component, c);
            if (c.real()) follow(component, announce);
            return c;
        }
        bool first = false;
        {
            std::lock_guard lock(mu_);
            first = warned_.insert(variable + "=" + *forced).second;
        }
        if (first && reporter_.warn)
            reporter_.warn(component, variable + "=" + *forced + " is neither \"" +
                                          std::string(kSimulated) + "\" nor \"" +
                                          std::string(real_name) + "\"; ignored");
    }
    if (auto state = lookup_("VYRN_DEVICE_STATE"); state && !state->empty()) {
        c.backend = Backend::Simulated;
        c.reason = Reason::DeviceState;
        c.name = kSimulated;
        c.why = "VYRN_DEVICE_STATE is set";
        report(component, c);
        return c;
    }
    std::string key(component);
    for (std::string_view name : probe_env) {
        key += '\0';
        key += name;
        key += '=';
        key += lookup_(name).value_or("");
    }
    auto answer = answer_for(key);
    std::optional<std::string> missing;
    Clock::time_point settling_until{};
    {
        // Outside the chooser's lock: a slow probe of one component never holds up another.
        std::lock_guard probing(answer->probing);
        const auto now = options_.now();
        // A service that was missing before an announcement and still is (its socket comes a
        // moment before it answers) is settling; one that went is not awaited so.
        const bool heard = answer->heard.exchange(false);
        const bool was_missing = answer->known && answer->missing;
        const bool settling = answer->missing && now < answer->settling_until;
        const auto recheck = settling ? options_.settle_recheck : options_.recheck_missing;
        const bool again = !answer->known || answer->stale.exchange(false) ||
                           (answer->missing && now - answer->asked >= recheck);
        if (again) ask(answer, probe, announce);
        if (!answer->missing)
            answer->settling_until = {};
        else if (heard && was_missing)
            answer->settling_until = now + options_.settle;
        missing = answer->missing;
        settling_until = answer->settling_until;
    }
    if (!missing) {
        c.backend = Backend::Real;
        c.reason = Reason::ProbeAnswered;
        c.name = real_name;
        c.why = std::string(real_name) + " answered";
    } else {
        c.backend = Backend::Unavailable;
        c.reason = Reason::ProbeSilent;
        c.name = kUnavailable;
        c.why = *missing;
        c.announced = answer->watched.load();
        c.settling_until = settling_until;
    }
    report(component, c);
    if (c.real()) follow(component, announce);
    return c;
}

namespace {
// Never destroyed: a detached worker may still read it while the process exits.
Chooser& process_chooser() {
    static Chooser& process = *new Chooser;
    return process;
}
}  // namespace

Choice choose(std::string_view component, std::string_view real_name, const Probe& probe,
              std::initializer_list<std::string_view> probe_env, const Announce& announce) {
    return process_chooser().choose(component, real_name, probe, probe_env, announce);
}

std::optional<Backend> named(std::string_view component, std::string_view real_name) {
    return process_chooser().named(component, real_name);
}
std::optional<Choice> last(std::string_view component) { return process_chooser().last(component); }
void recheck(std::string_view component) { process_chooser().recheck(component); }
std::uint64_t generation() { return process_chooser().generation(); }
std::uint64_t news(std::string_view component) { return process_chooser().news(component); }
void on_change(std::function<void()> listener) { process_chooser().on_change(std::move(listener)); }
void tell(std::string_view component) { process_chooser().tell(component); }

}  // namespace backends
