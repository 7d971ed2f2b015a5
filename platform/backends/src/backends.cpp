#include "backends/backends.hpp"

#include <cstdlib>
#include <utility>

#include "vyrn_rt/log.h"

namespace backends {

namespace {

constexpr std::string_view kSimulated = "simulated";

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

Chooser::Chooser() : Chooser(process_env, process_log()) {}

Chooser::Chooser(Lookup lookup, Reporter reporter)
    : lookup_(std::move(lookup)), reporter_(std::move(reporter)) {}

bool Chooser::probe_once(const std::string& key, const Probe& probe) {
    std::shared_ptr<Answer> answer;
    {
        std::lock_guard lock(mu_);
        auto& slot = answers_[key];
        if (!slot) slot = std::make_shared<Answer>();
        answer = slot;
    }
    // Outside the lock: a slow probe of one component never holds up another.
    std::call_once(answer->once, [&] {
        try {
            answer->answered = probe && probe();
        } catch (...) {
            answer->answered = false;  // a probe that cannot even ask has no answer
        }
    });
    return answer->answered;
}

void Chooser::report(std::string_view component, const Choice& choice) {
    const std::string line = choice.name + '\n' + choice.why;
    {
        std::lock_guard lock(mu_);
        auto it = reported_.find(component);
        if (it != reported_.end() && it->second == line) return;
        reported_.insert_or_assign(std::string(component), line);
    }
    if (reporter_.chosen) reporter_.chosen(component, choice);
}

Choice Chooser::choose(std::string_view component, std::string_view real_name, const Probe& probe,
                       std::initializer_list<std::string_view> probe_env) {
    const std::string variable = variable_for(component);
    Choice c;
    if (auto forced = lookup_(variable); forced && !forced->empty()) {
        if (*forced == kSimulated || *forced == real_name) {
            c.backend = *forced == kSimulated ? Backend::Simulated : Backend::Real;
            c.reason = Reason::Forced;
            c.name = *forced;
            c.why = variable + "=" + *forced;
            report(component, c);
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
    if (probe_once(key, probe)) {
        c.backend = Backend::Real;
        c.reason = Reason::ProbeAnswered;
        c.name = real_name;
        c.why = std::string(real_name) + " answered";
    } else {
        c.backend = Backend::Simulated;
        c.reason = Reason::ProbeSilent;
        c.name = kSimulated;
        c.why = std::string(real_name) + " did not answer";
    }
    report(component, c);
    return c;
}

Choice choose(std::string_view component, std::string_view real_name, const Probe& probe,
              std::initializer_list<std::string_view> probe_env) {
    // Never destroyed: a detached worker may still read it while the process exits.
    static Chooser& process = *new Chooser;
    return process.choose(component, real_name, probe, probe_env);
}

}  // namespace backends
