/*
 * Checks that PrivateBus gives a test a D-Bus daemon of its own, cut off from the machine's
 * services, and that it clears up after itself. The tests each build a fresh bus and skip when it
 * is not available, so a machine without the tools does not report failures. Those that talk to a
 * mock service start it first with start_template, then hold the result of use(), and only then
 * open an sd-bus connection, because sd-bus takes the address from the environment at the moment
 * of opening. The helpers at the top read files and /proc, so that results can be checked from
 * outside the bus class.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>

#include <backends/testing/private_bus.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace backends::testing {
namespace {

// A file that cannot be opened gives an empty string, not an error. The /proc checks depend on
// this: a process that has gone reads as an empty command line and matches nothing.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& piece) {
    std::size_t n = 0;
    for (auto at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Processes whose command line mentions `text`.
std::size_t processes_mentioning(const std::string& text) {
    // Arguments in a cmdline file are separated by NUL bytes, so `text` has to lie within a single
    // argument to be found. Entries of /proc that are not processes have no cmdline below them and
    // read as empty.
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        std::string cmdline = read_file(entry.path() / "cmdline");
        if (cmdline.find(text) != std::string::npos) ++n;
    }
    return n;
}

TEST(PrivateBus, AnswersAndCanActivateNothing) {
    PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << bus.reason();

    struct stat st {};
    ASSERT_EQ(::stat(bus.dir().c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions: the owner has full
    // access, group and others none.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_TRUE(std::filesystem::exists(bus.socket_path()));
    // rfind with position 0 can match only at the start, which makes this a prefix test. The
    // address may go on after the path, for instance with a guid.
    EXPECT_EQ(bus.address().rfind("unix:path=" + bus.socket_path().string(), 0), 0u)
        << bus.address();

    const std::string conf = read_file(bus.config_path());
    EXPECT_NE(conf.find("<type>session</type>"), std::string::npos);
    EXPECT_NE(conf.find("<allow user=\"" + std::to_string(::getuid()) + "\"/>"), std::string::npos);
    // Service directories and included files are the ways a bus configuration could bring in
    // activatable services, so none of them may appear in it.
    for (const char* absent : {"servicedir", "standard_session_servicedirs", "<include"})
        EXPECT_EQ(conf.find(absent), std::string::npos) << absent;

    // Only the bus itself: no service file of the machine is known to it.
    ToolResult names = bus.call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus.ListActivatableNames");
    ASSERT_TRUE(names.ok()) << names.err;
    EXPECT_NE(names.out.find("string \"org.freedesktop.DBus\""), std::string::npos) << names.out;
    // Each name in the printed array starts with `string "`, so one hit means that the name
    // checked above is the only one.
    EXPECT_EQ(count_of(names.out, "string \""), 1u) << names.out;

    // Asking for a service that the user's session would start fails at once.
    ToolResult portal =
        bus.call("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                 "org.freedesktop.DBus.Peer.Ping");
    EXPECT_FALSE(portal.ok());
    // ServiceUnknown is the daemon's answer for a name that has no owner and cannot be activated.
    // Checking it rules out other failures, such as a time-out.
    EXPECT_NE(portal.err.find("ServiceUnknown"), std::string::npos) << portal.err;
}

TEST(PrivateBus, UsePointsThisProcessAtTheBusOnlyWhileHeld) {
    PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << bus.reason();
    ScopedEnv outer;
    // Both variables get known values first, so the result does not depend on the environment the
    // test was started from. The session address must survive the first block and return after the
    // second; the system one must be unset again.
    outer.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session")
        .set("DBUS_SYSTEM_BUS_ADDRESS", std::nullopt);
    {
        // The returned object has to be kept in a variable: the change lasts as long as it lives,
        // and a discarded temporary would undo it at once.
        auto env = bus.use(PrivateBus::As::System);
        EXPECT_EQ(std::string(std::getenv("DBUS_SYSTEM_BUS_ADDRESS")), bus.address());
        EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/nonexistent/session");
    }
    EXPECT_EQ(std::getenv("DBUS_SYSTEM_BUS_ADDRESS"), nullptr);
    {
        auto env = bus.use();
        EXPECT_EQ(std::string(std::getenv("DBUS_SYSTEM_BUS_ADDRESS")), bus.address());
        EXPECT_EQ(std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS")), bus.address());
    }
    EXPECT_STREQ(std::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/nonexistent/session");

    // Children reach the private bus whatever this process holds.
    bool session = false, system = false;
    // No use() is held here and `outer` still names the dead session address, so the list must
    // replace that entry. An old entry left beside the new one would fail the check in the loop.
    for (const auto& kv : bus.child_env()) {
        session = session || kv == "DBUS_SESSION_BUS_ADDRESS=" + bus.address();
        system = system || kv == "DBUS_SYSTEM_BUS_ADDRESS=" + bus.address();
        EXPECT_NE(kv, "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/session");
    }
    EXPECT_TRUE(session && system);
}

// The system-bus service of a template, reached through sd-bus the way the program's own D-Bus
// backends reach it.
TEST(PrivateBus, DbusmockTemplateAnswersThroughSdBus) {
    PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << bus.reason();
    if (auto why = PrivateBus::dbusmock_unavailable(); !why.empty()) GTEST_SKIP() << why;
    // An empty string means that the template started; otherwise the text is the reason and gtest
    // prints it. The JSON sets the property that is read back below.
    ASSERT_EQ(bus.start_template("timedated", "org.freedesktop.timedate1",
                                 R"({"Timezone": "Europe/Lisbon"})"),
              "");

    auto env = bus.use();
    sd_bus* raw = nullptr;
    ASSERT_GE(sd_bus_open_system(&raw), 0);
    // Declared after `env` and `bus`, the connection is destroyed before both, so it is flushed
    // and closed while the daemon still runs.
    std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> conn(raw,
                                                                      sd_bus_flush_close_unref);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    char* zone = nullptr;
    // On success sd-bus allocates the string and the caller frees it. A negative result is an
    // errno value, with the details in `error`.
    int r = sd_bus_get_property_string(conn.get(), "org.freedesktop.timedate1",
                                       "/org/freedesktop/timedate1", "org.freedesktop.timedate1",
                                       "Timezone", &error, &zone);
    ASSERT_GE(r, 0) << (error.message ? error.message : "");
    EXPECT_STREQ(zone, "Europe/Lisbon");
    std::free(zone);

    // A method of the template changes what it reports.
    sd_bus_message* reply = nullptr;
    // The signature "sb" stands for a string and a boolean: the new zone, and 0 to ask for no
    // interactive authorization.
    r = sd_bus_call_method(conn.get(), "org.freedesktop.timedate1", "/org/freedesktop/timedate1",
                           "org.freedesktop.timedate1", "SetTimezone", &error, &reply, "sb",
                           "Asia/Tokyo", 0);
    ASSERT_GE(r, 0) << (error.message ? error.message : "");
    sd_bus_message_unref(reply);
    // Read back outside the sd-bus connection, to show that the change is held by the service and
    // seen by another client.
    ToolResult after = bus.call("org.freedesktop.timedate1", "/org/freedesktop/timedate1",
                                "org.freedesktop.DBus.Properties.Get",
                                {"string:org.freedesktop.timedate1", "string:Timezone"});
    ASSERT_TRUE(after.ok()) << after.err;
    EXPECT_NE(after.out.find("Asia/Tokyo"), std::string::npos) << after.out;
    sd_bus_error_free(&error);

    // Once stopped, the service is gone from the bus.
    bus.stop_mocks();
    EXPECT_FALSE(bus.name_has_owner("org.freedesktop.timedate1"));
}

TEST(PrivateBus, MocksCanBeMadeSlowOrSilent) {
    PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << bus.reason();
    if (auto why = PrivateBus::dbusmock_unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(bus.start_template("timedated", "org.freedesktop.timedate1"), "");
    auto env = bus.use();
    sd_bus* raw = nullptr;
    ASSERT_GE(sd_bus_open_system(&raw), 0);
    std::unique_ptr<sd_bus, decltype(&sd_bus_flush_close_unref)> conn(raw,
                                                                      sd_bus_flush_close_unref);
    // How long a property read takes, and whether it answered within `limit`.
    auto timed_read = [&](std::chrono::milliseconds limit) {
        // sd-bus counts this time-out in microseconds, hence the factor: 300 ms becomes 300000.
        sd_bus_set_method_call_timeout(conn.get(), static_cast<uint64_t>(limit.count()) * 1000);
        sd_bus_error error = SD_BUS_ERROR_NULL;
        char* zone = nullptr;
        const auto start = std::chrono::steady_clock::now();
        int r = sd_bus_get_property_string(conn.get(), "org.freedesktop.timedate1",
                                           "/org/freedesktop/timedate1",
                                           "org.freedesktop.timedate1", "Timezone", &error, &zone);
        const auto took = std::chrono::steady_clock::now() - start;
        std::free(zone);
        sd_bus_error_free(&error);
        return std::pair{r >= 0, took};
    };
    using namespace std::chrono_literals;

    bus.set_answer_delay(400ms);
    auto [slow_ok, slow_took] = timed_read(5s);
    EXPECT_TRUE(slow_ok);
    // Only a lower bound is checked, since a loaded machine may add any amount of time on top of
    // the delay.
    EXPECT_GE(slow_took, 400ms);

    // Silent: the name is still owned and the call runs into its time-out.
    bus.set_answer_delay(0ms);
    // The delay is cleared before this. Left at 400 ms, it would outlast the 300 ms limit below by
    // itself, and the time-out would prove nothing about silence.
    bus.silence_mocks(true);
    EXPECT_TRUE(bus.name_has_owner("org.freedesktop.timedate1"));
    auto [silent_ok, silent_took] = timed_read(300ms);
    EXPECT_FALSE(silent_ok);
    EXPECT_GE(silent_took, 300ms);

    bus.silence_mocks(false);
    EXPECT_TRUE(timed_read(5s).first);
}

TEST(PrivateBus, TemplateThatCannotStartSaysWhy) {
    PrivateBus bus;
    if (!bus.available()) GTEST_SKIP() << bus.reason();
    if (auto why = PrivateBus::dbusmock_unavailable(); !why.empty()) GTEST_SKIP() << why;
    std::string why = bus.start_template("no-such-template", "org.example.Nothing");
    // The reason has to name both the template and the bus name, so that a failed start can be
    // understood from the test output alone.
    EXPECT_NE(why.find("no-such-template"), std::string::npos) << why;
    EXPECT_NE(why.find("org.example.Nothing"), std::string::npos) << why;
}

TEST(PrivateBus, TeardownLeavesNothingBehind) {
    // These outlive the inner block, whose closing brace destroys the bus; the checks after it
    // work on copies of what the bus reported.
    std::filesystem::path dir, socket;
    std::string address;
    // Stays -1 when dbusmock is unavailable. The bus itself is still tested then, and the check on
    // the mock process is passed over.
    pid_t mock = -1;
    {
        PrivateBus bus;
        if (!bus.available()) GTEST_SKIP() << bus.reason();
        if (PrivateBus::dbusmock_unavailable().empty()) {
            ASSERT_EQ(bus.start_template("upower", "org.freedesktop.UPower"), "");
            ASSERT_EQ(bus.mock_pids().size(), 1u);
            mock = bus.mock_pids().front();
        }
        dir = bus.dir();
        socket = bus.socket_path();
        address = bus.address();
        EXPECT_EQ(processes_mentioning(bus.config_path().string()), 1u);  // the dbus-daemon
    }
    // Searching for the directory is wider than for the configuration file: it finds a process
    // started with any path below it.
    EXPECT_EQ(processes_mentioning(dir.string()), 0u);
    if (mock > 0) {
        // The kernel may have given the pid to another process by now, so the test looks for
        // dbusmock in its command line instead of asking whether the pid exists.
        EXPECT_EQ(read_file("/proc/" + std::to_string(mock) + "/cmdline").find("dbusmock"),
                  std::string::npos);
    }
    EXPECT_FALSE(std::filesystem::exists(dir));
    EXPECT_FALSE(std::filesystem::exists(socket));
    // Nobody serves the address any more.
    ToolResult r = run_bounded(
        environment_without({}),
        {"dbus-send", "--bus=" + address, "--print-reply", "--dest=org.freedesktop.DBus",
         "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"},
        std::chrono::seconds(5));
    EXPECT_FALSE(r.ok());
}

}  // namespace
}  // namespace backends::testing
