#include <gtest/gtest.h>

#include <atomic>
#include <backends/backends.hpp>
#include <backends/testing/private_bus.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace backends {
namespace {

using namespace std::chrono_literals;

// A watcher the test speaks for: it keeps what was asked and calls the watches when told.
struct FakeWatcher final : Watcher {
    bool can_watch = true;
    std::vector<Announce> asked;
    std::vector<Changed> watches;
    bool watch(const Announce& announce, Changed changed) override {
        asked.push_back(announce);
        if (!can_watch) return false;
        watches.push_back(std::move(changed));
        return true;
    }
    void announce(bool still_watching = true) {
        auto now = watches;
        if (!still_watching) watches.clear();
        for (auto& w : now) w(still_watching);
    }

    bool can_follow = true;
    std::vector<std::vector<std::string>> followed;
    std::vector<Changed> followers;
    bool follow(const std::vector<std::string>& senders, Changed said) override {
        followed.push_back(senders);
        if (!can_follow) return false;
        followers.push_back(std::move(said));
        return true;
    }
    // A signal of a followed service; with `bus_gone`, the end of every follow.
    void signal(bool bus_gone = false) {
        auto now = followers;
        if (bus_gone) followers.clear();
        for (auto& f : now) f(!bus_gone);
    }
};

// A made-up environment and clock, a probe that counts its calls, and the warnings and choices
// reported.
struct Fake {
    std::map<std::string, std::string> env;
    std::optional<std::string> missing;  // what the probe says is missing; nothing: it answers
    int probes = 0;
    std::vector<std::string> warnings;
    std::vector<std::string> chosen;
    std::shared_ptr<FakeWatcher> watcher = std::make_shared<FakeWatcher>();
    Chooser::Clock::time_point now{};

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
        },
        watcher, Chooser::Options{3000ms, [this] { return now; }}};

    Probe probe() {
        return [this] {
            ++probes;
            return missing;
        };
    }
    Choice choose(std::string_view component = "audio", std::string_view real = "pipewire",
                  const Announce& announce = {}) {
        return chooser.choose(component, real, probe(), {}, announce);
    }
};

const std::optional<std::string> kNoPipeWire = "PipeWire is not running";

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
        std::optional<std::string> missing;
        Backend backend;
        Reason reason;
        const char* name;
        const char* why;
        int probes;
        int warnings;
    };
    const Case cases[] = {
        {"forced real, even with a device file and a silent service", "pipewire",
         "/tmp/device.json", kNoPipeWire, Backend::Real, Reason::Forced, "pipewire",
         "VYRN_AUDIO_BACKEND=pipewire", 0, 0},
        {"forced simulated, even when the service answers", "simulated", std::nullopt, std::nullopt,
         Backend::Simulated, Reason::Forced, "simulated", "VYRN_AUDIO_BACKEND=simulated", 0, 0},
        {"a device file without a forced value", std::nullopt, "/tmp/device.json", std::nullopt,
         Backend::Simulated, Reason::DeviceState, "simulated", "VYRN_DEVICE_STATE is set", 0, 0},
        {"nothing set, the service answers", std::nullopt, std::nullopt, std::nullopt,
         Backend::Real, Reason::ProbeAnswered, "pipewire", "pipewire answered", 1, 0},
        {"nothing set, the service is silent: unavailable, never simulated", std::nullopt,
         std::nullopt, kNoPipeWire, Backend::Unavailable, Reason::ProbeSilent, "unavailable",
         "PipeWire is not running", 1, 0},
        {"empty values count as unset", "", "", std::nullopt, Backend::Real, Reason::ProbeAnswered,
         "pipewire", "pipewire answered", 1, 0},
        {"an unknown value is ignored: the device file decides", "jack", "/tmp/device.json",
         std::nullopt, Backend::Simulated, Reason::DeviceState, "simulated",
         "VYRN_DEVICE_STATE is set", 0, 1},
        {"an unknown value is ignored: the probe decides", "jack", std::nullopt, std::nullopt,
         Backend::Real, Reason::ProbeAnswered, "pipewire", "pipewire answered", 1, 1},
        {"another component's real name is unknown here", "bluez", std::nullopt, kNoPipeWire,
         Backend::Unavailable, Reason::ProbeSilent, "unavailable", "PipeWire is not running", 1, 1},
        {"names are exact: no case folding", "PipeWire", std::nullopt, kNoPipeWire,
         Backend::Unavailable, Reason::ProbeSilent, "unavailable", "PipeWire is not running", 1, 1},
        {"a probe without words still says something", std::nullopt, std::nullopt, "",
         Backend::Unavailable, Reason::ProbeSilent, "unavailable", "the service did not answer", 1,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fake f;
        if (c.forced) f.env["VYRN_AUDIO_BACKEND"] = *c.forced;
        if (c.device) f.env["VYRN_DEVICE_STATE"] = *c.device;
        f.missing = c.missing;
        for (int round = 0; round < 3; ++round) {
            Choice got = f.choose();
            EXPECT_EQ(got.backend, c.backend);
            EXPECT_EQ(got.reason, c.reason);
            EXPECT_EQ(got.name, c.name);
            EXPECT_EQ(got.why, c.why);
            EXPECT_EQ(got.missing(), got.unavailable() ? c.why : "");
        }
        // Three choices in the same instant: the probe at most once, each warning once, the
        // choice logged once.
        EXPECT_EQ(f.probes, c.probes);
        EXPECT_EQ(static_cast<int>(f.warnings.size()), c.warnings);
        EXPECT_EQ(f.chosen.size(), 1u);
        ASSERT_TRUE(f.chooser.last("audio"));
        EXPECT_EQ(f.chooser.last("audio")->backend, c.backend);
        // What the environment alone says, without a probe.
        const bool by_environment = c.reason == Reason::Forced || c.reason == Reason::DeviceState;
        EXPECT_EQ(f.chooser.named("audio", "pipewire"),
                  by_environment ? std::optional<Backend>(c.backend) : std::nullopt);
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

TEST(BackendRule, AnsweredServiceIsKeptUntilItSaysOtherwise) {
    Fake f;
    const Announce announce{{"org.example.Audio"}, {}};
    EXPECT_TRUE(f.choose("audio", "pipewire", announce).real());
    f.missing = kNoPipeWire;  // gone, but it has not said so yet
    f.now += 1h;
    EXPECT_TRUE(f.choose("audio", "pipewire", announce).real());
    EXPECT_EQ(f.probes, 1);
    ASSERT_EQ(f.watcher->asked.size(), 1u);
    EXPECT_EQ(f.watcher->asked[0].bus_names, announce.bus_names);

    const auto before = f.chooser.generation();
    int heard = 0;
    f.chooser.on_change([&] { ++heard; });
    f.watcher->announce();
    EXPECT_GT(f.chooser.generation(), before);
    EXPECT_GE(heard, 1);
    const Choice gone = f.choose("audio", "pipewire", announce);
    EXPECT_TRUE(gone.unavailable());
    EXPECT_EQ(gone.missing(), "PipeWire is not running");
    EXPECT_EQ(f.probes, 2);
    // One watch is enough while it lasts.
    EXPECT_EQ(f.watcher->asked.size(), 1u);

    // Back again: announced, so asked at once.
    f.missing.reset();
    f.watcher->announce();
    EXPECT_TRUE(f.choose("audio", "pipewire", announce).real());
    EXPECT_EQ(f.chosen, (std::vector<std::string>{
                            "audio: pipewire (pipewire answered)",
                            "audio: unavailable (PipeWire is not running)",
                            "audio: pipewire (pipewire answered)",
                        }));
}

// A socket comes a moment before its server answers: the choice made on the announcement finds
// the service missing, and no other announcement follows. Readers must look again soon.
TEST(BackendRule, AServiceStillMissingAfterItsAnnouncementIsSettling) {
    Fake f;
    const Announce announce{{}, {"/run/user/1/pipewire-0"}};
    f.missing = kNoPipeWire;
    auto c = f.choose("audio", "pipewire", announce);
    EXPECT_TRUE(c.announced);
    EXPECT_FALSE(c.settling(f.now)) << "nothing was announced yet";

    f.watcher->announce();  // the socket came; the server does not answer yet
    c = f.choose("audio", "pipewire", announce);
    EXPECT_EQ(f.probes, 2);
    ASSERT_TRUE(c.unavailable());
    EXPECT_TRUE(c.settling(f.now));
    EXPECT_TRUE(f.chooser.last("audio")->settling(f.now));
    // Asked again sooner than a missing service is, within the settling time only.
    f.now += 499ms;
    EXPECT_TRUE(f.choose("audio", "pipewire", announce).settling(f.now));
    EXPECT_EQ(f.probes, 2);
    f.now += 1ms;
    EXPECT_TRUE(f.choose("audio", "pipewire", announce).unavailable());
    EXPECT_EQ(f.probes, 3);
    f.now += 7500ms;
    c = f.choose("audio", "pipewire", announce);
    EXPECT_FALSE(c.settling(f.now)) << "the announcement is old: its coming is awaited again";
    EXPECT_EQ(f.probes, 4);
    f.now += 500ms;
    f.choose("audio", "pipewire", announce);
    EXPECT_EQ(f.probes, 4);

    // It answers: nothing settles any more, and its going is no coming.
    f.watcher->announce();
    f.choose("audio", "pipewire", announce);
    f.now += 500ms;
    f.missing.reset();
    EXPECT_TRUE(f.choose("audio", "pipewire", announce).real());
    f.missing = kNoPipeWire;
    f.watcher->announce();
    c = f.choose("audio", "pipewire", announce);
    ASSERT_TRUE(c.unavailable());
    EXPECT_FALSE(c.settling(f.now));
    EXPECT_TRUE(c.announced);
}

TEST(BackendRule, MissingServiceIsAskedAgainAfterAWhile) {
    Fake f;
    f.missing = kNoPipeWire;
    EXPECT_TRUE(f.choose().unavailable());
    f.now += 2999ms;
    EXPECT_TRUE(f.choose().unavailable());
    EXPECT_EQ(f.probes, 1);
    // Started meanwhile without a word: seen on the first choice after the wait.
    f.missing.reset();
    const auto before = f.chooser.generation();
    f.now += 1ms;
    EXPECT_TRUE(f.choose().real());
    EXPECT_EQ(f.probes, 2);
    // The choice changed: readers that read before read again.
    EXPECT_GT(f.chooser.generation(), before);
}

TEST(BackendRule, RecheckAsksAgainWithoutStirringReaders) {
    Fake f;
    EXPECT_TRUE(f.choose().real());
    f.missing = kNoPipeWire;
    const auto before = f.chooser.generation();
    f.chooser.recheck("audio");
    f.chooser.recheck("power");  // another component's: no effect here
    EXPECT_EQ(f.chooser.generation(), before);
    EXPECT_TRUE(f.choose().unavailable());
    EXPECT_EQ(f.probes, 2);
    EXPECT_EQ(f.chooser.generation(), before + 1);  // the changed choice, once
    // A backend that keeps failing with the same answer moves nothing.
    f.chooser.recheck("audio");
    EXPECT_TRUE(f.choose().unavailable());
    EXPECT_EQ(f.chooser.generation(), before + 1);
}

TEST(BackendRule, EndedWatchIsTakenUpAgain) {
    Fake f;
    const Announce announce{{}, {"/run/user/1/pipewire-0"}};
    f.watcher->can_watch = false;
    f.missing = kNoPipeWire;
    auto c = f.choose("audio", "pipewire", announce);
    EXPECT_TRUE(c.unavailable());
    EXPECT_FALSE(c.announced) << "nothing watches for its coming: readers look on a timer";
    f.now += 3s;
    f.watcher->can_watch = true;
    c = f.choose("audio", "pipewire", announce);
    EXPECT_TRUE(c.unavailable());
    EXPECT_TRUE(c.announced);
    ASSERT_TRUE(f.chooser.last("audio"));
    EXPECT_TRUE(f.chooser.last("audio")->announced) << "the same answer, now watched";
    EXPECT_EQ(f.watcher->asked.size(), 2u);  // could not watch at first: tried again
    // The watch ends (its bus or folder went): the answer is asked for and watched again.
    f.watcher->announce(false);
    f.missing.reset();
    EXPECT_TRUE(f.choose("audio", "pipewire", announce).real());
    EXPECT_EQ(f.watcher->asked.size(), 3u);
    EXPECT_EQ(f.probes, 3);
}

TEST(BackendRule, ProbeIsAskedAgainOnlyForAnotherServer) {
    Fake f;
    auto choose = [&] {
        return f.chooser.choose("audio", "pipewire",
                                [&]() -> std::optional<std::string> {
                                    ++f.probes;
                                    if (f.env["XDG_RUNTIME_DIR"] == "/run/a") return std::nullopt;
                                    return "PipeWire is not running";
                                },
                                {"XDG_RUNTIME_DIR"});
    };
    f.env["XDG_RUNTIME_DIR"] = "/run/a";
    EXPECT_TRUE(choose().real());
    EXPECT_TRUE(choose().real());
    f.env["XDG_RUNTIME_DIR"] = "/run/b";
    EXPECT_TRUE(choose().unavailable());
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
            auto c = f.chooser.choose("audio", "pipewire", [&]() -> std::optional<std::string> {
                ++probes;
                std::this_thread::yield();
                return std::nullopt;
            });
            if (c.real()) ++real;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(probes.load(), 1);
    EXPECT_EQ(real.load(), 8);
}

TEST(BackendRule, ProbeThatThrowsLeavesTheComponentUnavailable) {
    Fake f;
    int calls = 0;
    auto c = f.chooser.choose("audio", "pipewire", [&]() -> std::optional<std::string> {
        ++calls;
        throw std::runtime_error("no tool");
    });
    EXPECT_TRUE(c.unavailable());
    EXPECT_EQ(c.missing(), "the service could not be asked: no tool");
    f.chooser.choose("audio", "pipewire", [&]() -> std::optional<std::string> {
        ++calls;
        return std::nullopt;
    });
    EXPECT_EQ(calls, 1);  // the failed probe's answer is kept for a while too
}

// A real service's signals are news of its component's state; they never count as the
// service coming or going, so nothing is probed again for them.
TEST(BackendRule, SignalsOfTheChosenServiceAreNewsOfItsState) {
    const Announce announce{{"org.example.Power"}, {}, {"org.example.Power", "org.example.Cap"}};
    Fake f;
    int woken = 0;
    f.chooser.on_change([&] { ++woken; });
    f.choose("power", "upower", announce);
    ASSERT_EQ(f.watcher->followed.size(), 1u);
    EXPECT_EQ(f.watcher->followed[0], announce.state_from);
    const auto generation = f.chooser.generation();
    f.watcher->signal();
    f.watcher->signal();
    EXPECT_EQ(f.chooser.news("power"), 2u);
    EXPECT_EQ(f.chooser.news("network"), 0u);
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(f.chooser.generation(), generation);
    f.choose("power", "upower", announce);
    EXPECT_EQ(f.probes, 1);
    EXPECT_EQ(f.watcher->followed.size(), 1u) << "one follow per component and bus";

    // Another bus (a test's private one) is followed apart.
    f.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=/tmp/other-bus";
    f.choose("power", "upower", announce);
    EXPECT_EQ(f.watcher->followed.size(), 2u);

    // The bus went away: nothing is news, and the next choice follows again.
    f.watcher->signal(true);
    EXPECT_EQ(f.chooser.news("power"), 2u);
    f.choose("power", "upower", announce);
    EXPECT_EQ(f.watcher->followed.size(), 3u);
}

// What a followed service says of what it holds is news; what else it sends is not.
TEST(BackendRule, OnlySignalsOfTheServicesStateAreNews) {
    const struct {
        const char* sender;
        const char* interface;
        bool news;
    } cases[] = {
        {"org.freedesktop.UPower", "org.freedesktop.DBus.Properties", true},
        {"org.bluez", "org.freedesktop.DBus.ObjectManager", true},
        {"org.freedesktop.NetworkManager", "org.freedesktop.NetworkManager", true},
        {"org.freedesktop.UPower", "org.freedesktop.UPower.Device", true},
        // A stand-in's report of a call it answered: every read would be news.
        {"org.freedesktop.UPower", "org.freedesktop.DBus.Mock", false},
        {"org.freedesktop.UPower", "org.freedesktop.UPowerX", false},
        {"org.freedesktop.UPower", "org.freedesktop", false},
        {"org.bluez", "org.freedesktop.DBus.Introspectable", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(backends::speaks_of_state(c.sender, c.interface), c.news)
            << c.sender << " " << c.interface;
}

TEST(BackendRule, OnlyARealServiceIsFollowed) {
    const Announce announce{{}, {}, {"org.example.Power"}};
    struct Case {
        const char* what;
        std::optional<std::string> forced;
        std::optional<std::string> missing;
        bool can_follow;
        std::size_t follows;  // after three choices
    };
    const Case cases[] = {
        {"forced real: followed without a probe", "upower", kNoPipeWire, true, 1},
        {"the probe answered", std::nullopt, std::nullopt, true, 1},
        {"simulated", "simulated", std::nullopt, true, 0},
        {"unavailable", std::nullopt, kNoPipeWire, true, 0},
        {"a follow that failed is tried again by each choice", std::nullopt, std::nullopt, false,
         3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fake f;
        if (c.forced) f.env["VYRN_POWER_BACKEND"] = *c.forced;
        f.missing = c.missing;
        f.watcher->can_follow = c.can_follow;
        for (int i = 0; i < 3; ++i) f.choose("power", "upower", announce);
        EXPECT_EQ(f.watcher->followed.size(), c.follows);
    }
    // Nothing to follow: nothing asked.
    Fake f;
    f.choose("power", "upower", Announce{{"org.example.Power"}, {}});
    EXPECT_TRUE(f.watcher->followed.empty());
}

// Waits until `count` reaches `want` or a few seconds passed.
bool wait_for(const std::atomic<int>& count, int want) {
    const auto end = std::chrono::steady_clock::now() + 10s;
    while (count.load() < want && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    return count.load() >= want;
}

TEST(SystemWatcher, HearsANameComeAndGoOnTheSystemBus) {
    testing::PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << bus.reason();
    if (auto why = testing::PrivateBus::dbusmock_unavailable(); !why.empty()) GTEST_SKIP() << why;
    auto env = bus.use(testing::PrivateBus::As::System);
    EXPECT_EQ(system_bus_address(), bus.address());

    std::atomic<int> heard = 0, other = 0;
    ASSERT_TRUE(system_watcher()->watch(Announce{{"org.example.Watched"}, {}},
                                        [&](bool still) { heard += still ? 1 : 100; }));
    ASSERT_TRUE(
        system_watcher()->watch(Announce{{"org.example.Other"}, {}}, [&](bool) { ++other; }));
    ASSERT_EQ(bus.start_plain_mock("org.example.Watched", "/org/example", "org.example.I"), "");
    EXPECT_TRUE(wait_for(heard, 1)) << "the name's arrival was not heard";
    bus.stop_mocks();
    EXPECT_TRUE(wait_for(heard, 2)) << "the name's going was not heard";
    EXPECT_LT(heard.load(), 100);
    EXPECT_EQ(other.load(), 0);  // a name nobody took says nothing
}

// Every signal of a followed service's own interface is heard, from whichever process owns its
// name (it may restart), and no other service's.
TEST(SystemWatcher, HearsTheSignalsOfAFollowedService) {
    testing::PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << bus.reason();
    if (auto why = testing::PrivateBus::dbusmock_unavailable(); !why.empty()) GTEST_SKIP() << why;
    auto env = bus.use(testing::PrivateBus::As::System);
    ASSERT_EQ(bus.start_plain_mock("org.example.Followed", "/org/example", "org.example.I"), "");
    ASSERT_EQ(bus.start_plain_mock("org.example.Other", "/org/example", "org.example.I"), "");
    std::atomic<int> heard = 0, ended = 0, other = 0;
    ASSERT_TRUE(system_watcher()->follow({"org.example.Followed"},
                                         [&](bool still) { (still ? heard : ended) += 1; }));
    ASSERT_TRUE(system_watcher()->follow({"org.example.Other"}, [&](bool) { ++other; }));
    auto emit = [&](const std::string& service, std::string interface = {}) {
        if (interface.empty()) interface = service;
        return bus
            .call(service, "/org/example", "org.freedesktop.DBus.Mock.EmitSignal",
                  {"string:" + interface, "string:Changed", "string:", "array:string:"})
            .ok();
    };
    // Answered only once the subscription is in place: the first signal after it is heard.
    ASSERT_TRUE(emit("org.example.Followed"));
    EXPECT_TRUE(wait_for(heard, 1)) << "the service's signal was not heard";
    // One thread hears both in order: once the other's signal is through, it was not ours.
    ASSERT_TRUE(emit("org.example.Other"));
    EXPECT_TRUE(wait_for(other, 1));
    EXPECT_EQ(heard.load(), 1) << "another service's signal was heard";

    bus.stop_mocks();
    ASSERT_EQ(bus.start_plain_mock("org.example.Followed", "/org/example", "org.example.I"), "");
    ASSERT_TRUE(emit("org.example.Followed"));
    EXPECT_TRUE(wait_for(heard, 2)) << "the restarted service was not heard";
    EXPECT_EQ(ended.load(), 0);

    // A notifier with no name of its own: every signal of its interface, whoever sends it,
    // and nothing else.
    std::atomic<int> notified = 0;
    ASSERT_TRUE(system_watcher()->follow_interface("org.example.Notifier",
                                                   [&](bool still) { notified += still; }));
    ASSERT_TRUE(emit("org.example.Followed", "org.example.Notifier"));
    EXPECT_TRUE(wait_for(notified, 1)) << "the interface's signal was not heard";
    ASSERT_TRUE(emit("org.example.Followed"));
    EXPECT_TRUE(wait_for(heard, 3));
    EXPECT_EQ(notified.load(), 1) << "another interface's signal was heard";
}

TEST(SystemWatcher, WatchOfABusThatIsNotThereFails) {
    const auto dir = std::filesystem::temp_directory_path() / "vyrn-no-bus";
    testing::ScopedEnv env;
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + (dir / "nothing").string());
    EXPECT_FALSE(system_watcher()->watch(Announce{{"org.example.Watched"}, {}}, [](bool) {}));
    EXPECT_FALSE(system_watcher()->follow({"org.example.Watched"}, [](bool) {}));
}

// A machine without the system bus (or before its daemon starts): the bus socket's coming is
// watched instead, and ends the watch so that the names are watched on the bus that came.
TEST(SystemWatcher, BusNotYetThereIsWatchedByItsSocket) {
    char tmpl[] = "/tmp/vyrn-watch-bus-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    testing::ScopedEnv env;
    // The address's escapes name the file: %2d is '-'.
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=" + dir.string() + "/system%2dbus,guid=0");
    std::atomic<int> heard = 0, ended = 0;
    ASSERT_TRUE(system_watcher()->watch(Announce{{"org.example.Watched"}, {}},
                                        [&](bool still) { (still ? heard : ended) += 1; }));
    std::ofstream(dir / "system%2dbus") << "";  // another name says nothing
    std::ofstream(dir / "system-bus") << "";
    EXPECT_TRUE(wait_for(ended, 1)) << "the socket's coming was not heard";
    EXPECT_EQ(heard.load(), 0);
    // A socket file nobody answers on announces nothing: that bus cannot be watched.
    EXPECT_FALSE(system_watcher()->watch(Announce{{"org.example.Watched"}, {}}, [](bool) {}));
    // Nor can an address that names no file.
    env.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:abstract=" + dir.filename().string());
    EXPECT_FALSE(system_watcher()->watch(Announce{{"org.example.Watched"}, {}}, [](bool) {}));
    std::filesystem::remove_all(dir);
}

TEST(SystemWatcher, HearsASocketFileAppearAndGo) {
    char tmpl[] = "/tmp/vyrn-watch-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    std::atomic<int> heard = 0, ended = 0;
    ASSERT_TRUE(system_watcher()->watch(Announce{{}, {(dir / "pipewire-0").string()}},
                                        [&](bool still) { (still ? heard : ended) += 1; }));
    std::ofstream(dir / "pipewire-0.lock") << "";  // another file says nothing
    std::ofstream(dir / "pipewire-0") << "";
    EXPECT_TRUE(wait_for(heard, 1));
    std::filesystem::remove(dir / "pipewire-0");
    EXPECT_TRUE(wait_for(heard, 2));
    std::filesystem::remove_all(dir);
    EXPECT_TRUE(wait_for(ended, 1)) << "the folder's going ends the watch";
    EXPECT_GE(heard.load(), 2);
}

// A socket whose folder is not there yet (a stopped service's run folder) is awaited from the
// nearest folder that is: the folders' coming is no news, the socket's is, and so is a folder
// that comes with its socket already in it.
TEST(SystemWatcher, AwaitsASocketWhoseFolderIsNotThereYet) {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/vyrn-watch-XXXXXX";
    const fs::path dir = ::mkdtemp(tmpl);
    std::atomic<int> heard = 0, ended = 0, moved_in = 0;
    const fs::path socket = dir / "run" / "cups" / "cups.sock";
    ASSERT_TRUE(system_watcher()->watch(Announce{{}, {socket.string()}},
                                        [&](bool still) { (still ? heard : ended) += 1; }));
    ASSERT_TRUE(system_watcher()->watch(Announce{{}, {(dir / "user" / "pipewire-0").string()}},
                                        [&](bool still) { moved_in += still ? 1 : 100; }));
    fs::create_directory(dir / "run");
    fs::create_directory(dir / "run" / "cups");
    std::ofstream(dir / "run" / "cups" / "other") << "";
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(heard.load(), 0) << "a folder's coming or another file is no news";
    std::ofstream(socket) << "";
    EXPECT_TRUE(wait_for(heard, 1)) << "the socket's coming was not heard";

    fs::create_directory(dir / "staging");
    std::ofstream(dir / "staging" / "pipewire-0") << "";
    fs::rename(dir / "staging", dir / "user");
    EXPECT_TRUE(wait_for(moved_in, 1)) << "a folder that came with the socket was not heard";
    EXPECT_EQ(moved_in.load(), 1);
    fs::remove_all(dir);
    EXPECT_TRUE(wait_for(ended, 1)) << "the folder's going ends the watch";
}

// A folder watched for its entries: each coming, going or write of one is news, the folder's
// own going ends the watch.
TEST(SystemWatcher, HearsEveryEntryOfAFolderChange) {
    using Path = std::filesystem::path;
    struct Case {
        const char* what;
        std::function<void(const Path&)> before, change;
    };
    const auto file = [](const Path& p) { std::ofstream(p) << "[Desktop Entry]\n"; };
    const Case cases[] = {
        {"an entry comes", [](const Path&) {}, [&](const Path& d) { file(d / "a.desktop"); }},
        {"an entry is renamed", [&](const Path& d) { file(d / "a.desktop"); },
         [](const Path& d) { std::filesystem::rename(d / "a.desktop", d / "b.desktop"); }},
        {"an entry is written in place", [&](const Path& d) { file(d / "a.desktop"); },
         [](const Path& d) { std::ofstream(d / "a.desktop", std::ios::app) << "Name=A\n"; }},
        {"an entry goes", [&](const Path& d) { file(d / "a.desktop"); },
         [](const Path& d) { std::filesystem::remove(d / "a.desktop"); }},
        {"a sub-folder comes", [](const Path&) {},
         [](const Path& d) { std::filesystem::create_directory(d / "sub"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char tmpl[] = "/tmp/vyrn-watch-folder-XXXXXX";
        const Path dir = ::mkdtemp(tmpl);
        c.before(dir);
        // Shared with the watcher's thread, which may outlive this pass.
        auto heard = std::make_shared<std::atomic<int>>(0);
        auto ended = std::make_shared<std::atomic<int>>(0);
        ASSERT_TRUE(system_watcher()->watch_folder(
            dir.string(), [heard, ended](bool still) { (still ? *heard : *ended) += 1; }));
        EXPECT_EQ(heard->load(), 0);
        c.change(dir);
        EXPECT_TRUE(wait_for(*heard, 1));
        std::filesystem::remove_all(dir);
        EXPECT_TRUE(wait_for(*ended, 1)) << "the folder's going ends the watch";
        EXPECT_FALSE(system_watcher()->watch_folder(dir.string(), [](bool) {}));
    }
}

// One file watched with its writes: its being written in place, replaced by a rename or removed
// is news; another file of its folder, even renamed away, is not.
TEST(SystemWatcher, HearsOneFileWrittenReplacedOrRemoved) {
    using Path = std::filesystem::path;
    struct Case {
        const char* what;
        std::function<void(const Path&)> change;
        bool news;
    };
    const auto write = [](const Path& p, const char* text) { std::ofstream(p) << text; };
    const Case cases[] = {
        {"written in place", [&](const Path& d) { write(d / "settings.json", "{\"a\":2}"); }, true},
        {"replaced by a rename",
         [&](const Path& d) {
             write(d / "settings.json.tmp", "{}");
             std::filesystem::rename(d / "settings.json.tmp", d / "settings.json");
         },
         true},
        {"removed", [](const Path& d) { std::filesystem::remove(d / "settings.json"); }, true},
        {"another file written", [&](const Path& d) { write(d / "theme.json", "{}"); }, false},
        {"another file renamed",
         [&](const Path& d) {
             write(d / "a.tmp", "{}");
             std::filesystem::rename(d / "a.tmp", d / "b.json");
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char tmpl[] = "/tmp/vyrn-watch-file-XXXXXX";
        const Path dir = ::mkdtemp(tmpl);
        write(dir / "settings.json", "{}");
        auto heard = std::make_shared<std::atomic<int>>(0);
        auto ended = std::make_shared<std::atomic<int>>(0);
        ASSERT_TRUE(system_watcher()->watch_file(
            (dir / "settings.json").string(),
            [heard, ended](bool still) { (still ? *heard : *ended) += 1; }));
        c.change(dir);
        // A write of the watched file after the change: the watcher's thread has taken the
        // change by the time it tells of this one.
        write(dir / "settings.json", "{\"last\":true}");
        if (c.news)
            EXPECT_TRUE(wait_for(*heard, 2));
        else
            EXPECT_TRUE(wait_for(*heard, 1) && heard->load() == 1) << "only the last write is news";
        std::filesystem::remove_all(dir);
        EXPECT_TRUE(wait_for(*ended, 1)) << "the folder's going ends the watch";
    }
}

// A folder of device nodes watched for its entries of one kind: their coming, going or renaming
// is news; their writes are not, nor other names, even while another watch hears the writes.
TEST(SystemWatcher, HearsOnlyTheComingAndGoingOfEntriesOfOneKind) {
    using Path = std::filesystem::path;
    struct Case {
        const char* what;
        std::function<void(const Path&)> change;
        bool news;
        bool writes_heard_too = false;  // the folder is watched for its writes besides
    };
    const auto write = [](const Path& p) { std::ofstream(p, std::ios::app) << "x"; };
    const Case cases[] = {
        {"an entry comes", [&](const Path& d) { write(d / "video0"); }, true},
        {"an entry goes", [](const Path& d) { std::filesystem::remove(d / "video1"); }, true},
        {"an entry renamed to the kind",
         [](const Path& d) { std::filesystem::rename(d / "tty1", d / "video2"); }, true},
        {"an entry written", [&](const Path& d) { write(d / "video1"); }, false},
        {"an entry written, watched with writes elsewhere",
         [&](const Path& d) { write(d / "video1"); }, false, true},
        {"another kind comes", [&](const Path& d) { write(d / "tty5"); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        char tmpl[] = "/tmp/vyrn-watch-entries-XXXXXX";
        const Path dir = ::mkdtemp(tmpl);
        write(dir / "video1");
        write(dir / "tty1");
        auto heard = std::make_shared<std::atomic<int>>(0);
        auto ended = std::make_shared<std::atomic<int>>(0);
        ASSERT_TRUE(system_watcher()->watch_entries(
            dir.string(), "video", [heard, ended](bool still) { (still ? *heard : *ended) += 1; }));
        if (c.writes_heard_too) {
            ASSERT_TRUE(system_watcher()->watch_folder(dir.string(), [](bool) {}));
        }
        c.change(dir);
        // An entry of the kind coming after the change: the watcher's thread has taken the change
        // by the time it tells of this one.
        write(dir / "video9");
        EXPECT_TRUE(wait_for(*heard, c.news ? 2 : 1));
        EXPECT_EQ(heard->load(), c.news ? 2 : 1);
        std::filesystem::remove_all(dir);
        EXPECT_TRUE(wait_for(*ended, 1)) << "the folder's going ends the watch";
    }
}

}  // namespace
}  // namespace backends
