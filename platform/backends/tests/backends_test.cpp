#include <gtest/gtest.h>

#include <atomic>
#include <backends/backends.hpp>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace backends {
namespace {

// A made-up environment, a probe that counts its calls, and the warnings and choices reported.
struct Fake {
    std::map<std::string, std::string> env;
    bool answers = true;
    int probes = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> chosen;

    Chooser chooser{
        [this](std::string_view name) -> std::optional<std::string> {
            auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        },
        Chooser::Reporter{
            [this](std::string_view component, std::string_view message) {
                warnings.push_back(std::string(component) + ": " + std::string(message));
            },
            [this](std::string_view component, const Choice& c) {
                chosen.push_back(std::string(component) + ": " + c.name + " (" + c.why + ")");
            },
        }};

    Choice choose(std::string_view component = "audio", std::string_view real = "pipewire") {
        return chooser.choose(component, real, [this] {
            ++probes;
            return answers;
        });
    }
};

TEST(BackendRule, VariableNames) {
    EXPECT_EQ(variable_for("audio"), "VYRN_AUDIO_BACKEND");
    EXPECT_EQ(variable_for("network"), "VYRN_NETWORK_BACKEND");
    EXPECT_EQ(variable_for("power-profiles"), "VYRN_POWER_PROFILES_BACKEND");
}

TEST(BackendRule, EnvironmentCombinations) {
    struct Case {
        const char* what;
        std::optional<std::string> forced;  // VYRN_AUDIO_BACKEND
        std::optional<std::string> device;  // VYRN_DEVICE_STATE
        bool answers;
        Backend backend;
        Reason reason;
        const char* why;
        int probes;
        int warnings;
    };
    const Case cases[] = {
        {"forced real, even with a device file and a silent service", "pipewire",
         "/tmp/device.json", false, Backend::Real, Reason::Forced, "VYRN_AUDIO_BACKEND=pipewire", 0,
         0},
        {"forced simulated, even when the service answers", "simulated", std::nullopt, true,
         Backend::Simulated, Reason::Forced, "VYRN_AUDIO_BACKEND=simulated", 0, 0},
        {"a device file without a forced value", std::nullopt, "/tmp/device.json", true,
         Backend::Simulated, Reason::DeviceState, "VYRN_DEVICE_STATE is set", 0, 0},
        {"nothing set, the service answers", std::nullopt, std::nullopt, true, Backend::Real,
         Reason::ProbeAnswered, "pipewire answered", 1, 0},
        {"nothing set, the service is silent", std::nullopt, std::nullopt, false,
         Backend::Simulated, Reason::ProbeSilent, "pipewire did not answer", 1, 0},
        {"empty values count as unset", "", "", true, Backend::Real, Reason::ProbeAnswered,
         "pipewire answered", 1, 0},
        {"an unknown value is ignored: the device file decides", "jack", "/tmp/device.json", true,
         Backend::Simulated, Reason::DeviceState, "VYRN_DEVICE_STATE is set", 0, 1},
        {"an unknown value is ignored: the probe decides", "jack", std::nullopt, true,
         Backend::Real, Reason::ProbeAnswered, "pipewire answered", 1, 1},
        {"another component's real name is unknown here", "bluez", std::nullopt, false,
         Backend::Simulated, Reason::ProbeSilent, "pipewire did not answer", 1, 1},
        {"names are exact: no case folding", "PipeWire", std::nullopt, false, Backend::Simulated,
         Reason::ProbeSilent, "pipewire did not answer", 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fake f;
        if (c.forced) f.env["VYRN_AUDIO_BACKEND"] = *c.forced;
        if (c.device) f.env["VYRN_DEVICE_STATE"] = *c.device;
        f.answers = c.answers;
        for (int round = 0; round < 3; ++round) {
            Choice got = f.choose();
            EXPECT_EQ(got.backend, c.backend);
            EXPECT_EQ(got.reason, c.reason);
            EXPECT_EQ(got.why, c.why);
            EXPECT_EQ(got.name, got.real() ? "pipewire" : "simulated");
        }
        // Three choices: the probe at most once, each warning once, the choice logged once.
        EXPECT_EQ(f.probes, c.probes);
        EXPECT_EQ(static_cast<int>(f.warnings.size()), c.warnings);
        EXPECT_EQ(f.chosen.size(), 1u);
    }
}

TEST(BackendRule, WarningSaysWhatWasIgnored) {
    Fake f;
    f.env["VYRN_AUDIO_BACKEND"] = "jack";
    f.choose();
    ASSERT_EQ(f.warnings.size(), 1u);
    EXPECT_EQ(f.warnings[0],
              "audio: VYRN_AUDIO_BACKEND=jack is neither \"simulated\" nor \"pipewire\"; ignored");
    // A second unknown value is a new warning; the first is not repeated.
    f.env["VYRN_AUDIO_BACKEND"] = "alsa";
    f.choose();
    f.env["VYRN_AUDIO_BACKEND"] = "jack";
    f.choose();
    EXPECT_EQ(f.warnings.size(), 2u);
}

TEST(BackendRule, ProbeAnswerIsKeptPerComponent) {
    Fake f;
    f.answers = true;
    EXPECT_TRUE(f.choose("audio", "pipewire").real());
    f.answers = false;  // the service went away: the process keeps its first answer
    EXPECT_TRUE(f.choose("audio", "pipewire").real());
    EXPECT_EQ(f.probes, 1);
    // Another component asks its own service once.
    EXPECT_FALSE(f.choose("power", "upower").real());
    EXPECT_FALSE(f.choose("power", "upower").real());
    EXPECT_EQ(f.probes, 2);
    // Forcing does not probe, and dropping the force again reuses the kept answer.
    f.env["VYRN_AUDIO_BACKEND"] = "simulated";
    EXPECT_FALSE(f.choose("audio", "pipewire").real());
    f.env.erase("VYRN_AUDIO_BACKEND");
    EXPECT_TRUE(f.choose("audio", "pipewire").real());
    EXPECT_EQ(f.probes, 2);
    // Each change of a component's choice is logged; repeating it is not.
    EXPECT_EQ(f.chosen, (std::vector<std::string>{
                            "audio: pipewire (pipewire answered)",
                            "power: simulated (upower did not answer)",
                            "audio: simulated (VYRN_AUDIO_BACKEND=simulated)",
                            "audio: pipewire (pipewire answered)",
                        }));
}

TEST(BackendRule, ProbeIsAskedAgainOnlyForAnotherServer) {
    Fake f;
    auto choose = [&] {
        return f.chooser.choose("audio", "pipewire",
                                [&] {
                                    ++f.probes;
                                    return f.env["XDG_RUNTIME_DIR"] == "/run/a";
                                },
                                {"XDG_RUNTIME_DIR"});
    };
    f.env["XDG_RUNTIME_DIR"] = "/run/a";
    EXPECT_TRUE(choose().real());
    EXPECT_TRUE(choose().real());
    f.env["XDG_RUNTIME_DIR"] = "/run/b";
    EXPECT_FALSE(choose().real());
    f.env["XDG_RUNTIME_DIR"] = "/run/a";
    EXPECT_TRUE(choose().real());
    EXPECT_EQ(f.probes, 2);
}

TEST(BackendRule, ConcurrentFirstChoicesProbeOnce) {
    Fake f;
    std::atomic<int> probes = 0;
    std::vector<std::thread> threads;
    std::atomic<int> real = 0;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            auto c = f.chooser.choose("audio", "pipewire", [&] {
                ++probes;
                std::this_thread::yield();
                return true;
            });
            if (c.real()) ++real;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(probes.load(), 1);
    EXPECT_EQ(real.load(), 8);
}

TEST(BackendRule, ProbeThatThrowsCountsAsSilent) {
    Fake f;
    int calls = 0;
    auto c = f.chooser.choose("audio", "pipewire", [&]() -> bool {
        ++calls;
        throw std::runtime_error("no tool");
    });
    EXPECT_FALSE(c.real());
    EXPECT_EQ(c.reason, Reason::ProbeSilent);
    f.chooser.choose("audio", "pipewire", [&] { return ++calls > 0; });
    EXPECT_EQ(calls, 1);  // the failed probe's answer is kept too
}

}  // namespace
}  // namespace backends
