// Joining, the hotspot and IPv4 of a profile on NetworkManager: python3-dbusmock's template on
// a private bus (never the machine's), with what a test needs added to it (a join that refuses a
// wrong password, an Ethernet profile).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "backends/testing/private_bus.hpp"
#include "sysbridge/modem.hpp"
#include "sysbridge/network.hpp"
#include "sysbridge/networkmanager.hpp"
#include "sysbridge/testing/modemmanager_mock.hpp"
#include "sysbridge/testing/networkmanager_mock.hpp"

namespace {

using backends::testing::PrivateBus;
namespace net = sysbridge::network;
namespace nm = sysbridge::networkmanager;

// The uuid that kSetUp gives the profile "Wired connection 1". The script spells it out again
// inside its raw string, so the two must be changed together; otherwise the tests that look the
// profile up by this id no longer find it.
constexpr const char* kWiredId = "2f6c1a0e-7d61-4b8a-9d5e-1c0b6f3a9e01";

// NetworkManager asks its agents for a secret and gets none when the password is wrong: the
// join is replaced by one that refuses any other password than the network's.
constexpr const char* kSetUp = R"PY(
import dbus
NM = 'org.freedesktop.NetworkManager'
bus = dbus.SystemBus()
manager = dbus.Interface(bus.get_object(NM, '/org/freedesktop/NetworkManager'),
                         'org.freedesktop.DBus.Mock')
manager.AddMethod(NM, 'AddAndActivateConnection', 'a{sa{sv}}oo', 'oo',
    "psk = args[0].get('802-11-wireless-security', {}).get('psk', '')\n"
    "home = '/org/freedesktop/NetworkManager/Settings/home'\n"
    "if '802-1x' in args[0]:\n"
    "    ret = (dbus.ObjectPath(home), self.activate_connection(self, home, args[1], args[2]))\n"
    "elif psk != 'lighthouse-42':\n"
    "    raise dbus.exceptions.DBusException('Secrets were required, but not provided',"
    " name='org.freedesktop.NetworkManager.AgentManager.NoSecrets')\n"
    "else:\n"
    "    ret = self.add_and_activate_connection(self, args[0], args[1], args[2])")
manager.AddObject('/org/freedesktop/NetworkManager/DnsManager', NM + '.DnsManager', {
    'Mode': 'default', 'RcManager': 'file',
    'Configuration': dbus.Array([
        {'nameservers': dbus.Array(['192.168.1.1', '9.9.9.9'], signature='s'),
         'interface': 'eth0', 'priority': dbus.Int32(100)},
        {'nameservers': dbus.Array(['9.9.9.9'], signature='s'), 'interface': 'wlan0',
         'priority': dbus.Int32(600)}], signature='a{sv}')}, [])
manager.AddAccessPoint('/org/freedesktop/NetworkManager/Devices/wlan0', 'ap3', 'Northwind Corp',
                       '00:11:22:33:44:58', 2, 2412, 54000, 55, 0x200)
settings = dbus.Interface(bus.get_object(NM, '/org/freedesktop/NetworkManager/Settings'),
                          NM + '.Settings')
settings.AddConnection({'connection': {'id': 'Wired connection 1', 'type': '802-3-ethernet',
                                       'uuid': '2f6c1a0e-7d61-4b8a-9d5e-1c0b6f3a9e01'},
                        'ipv4': {'method': 'auto'}})
)PY";

// The 802-1x group the enterprise join was given, as "key=value" lines.
constexpr const char* kEnterpriseGroup = R"PY(
import dbus
bus = dbus.SystemBus()
manager = dbus.Interface(bus.get_object('org.freedesktop.NetworkManager',
                                        '/org/freedesktop/NetworkManager'),
                         'org.freedesktop.DBus.Mock')
for _, args in manager.GetMethodCalls('AddAndActivateConnection'):
    if '802-1x' not in args[0]:
        continue
    print('key-mgmt=' + args[0]['802-11-wireless-security']['key-mgmt'])
    for k, v in sorted(args[0]['802-1x'].items()):
        if isinstance(v, dbus.Array) and v and isinstance(v[0], dbus.Byte):
            v = bytes(v).decode()
        elif isinstance(v, dbus.Array):
            v = ','.join(v)
        print(k + '=' + str(v).replace('\0', '<NUL>'))
)PY";

// The passwords the join was given, one per line.
constexpr const char* kJoinPasswords = R"PY(
import dbus
bus = dbus.SystemBus()
manager = dbus.Interface(bus.get_object('org.freedesktop.NetworkManager',
                                        '/org/freedesktop/NetworkManager'),
                         'org.freedesktop.DBus.Mock')
for _, args in manager.GetMethodCalls('AddAndActivateConnection'):
    print(args[0].get('802-11-wireless-security', {}).get('psk', '(none)'))
)PY";

// State carries over from test to test: profiles, the log of join calls, the hotspot and the SIM
// lock all live in the shared mocks. JoinWithATypedPassword compares the whole join log, so it has
// to run before EnterpriseJoinAndMobileProfile, whose call has no psk and would add a "(none)"
// line. A new test that joins a network belongs after the first one and must not add calls ahead
// of the second.
class NetworkManagerChanges : public ::testing::Test {
  protected:
    // One bus and one mock for the whole suite.
    static void SetUpTestSuite() {
        // Each missing prerequisite puts its reason in why_ and ends the setup. SetUp then skips
        // the tests with that text, so a machine without a bus or dbusmock reports skips and not
        // failures.
        bus_ = std::make_unique<PrivateBus>();
        if (!bus_->available()) {
            why_ = bus_->reason();
            return;
        }
        // An empty string means that dbusmock can be used; any other text is the reason why not.
        if (auto d = PrivateBus::dbusmock_unavailable(); !d.empty()) {
            why_ = d;
            return;
        }
        // This comes before kSetUp, because that script fetches the manager object from the
        // running mock and adds methods, an access point and a profile to it.
        if (auto e = sysbridge::testing::start_networkmanager_mock(*bus_); !e.empty()) {
            why_ = e;
            return;
        }
        // A failure here does not return. The ModemManager mock is still started, and if that
        // fails too its message replaces this one; either way why_ is no longer empty and the
        // tests are skipped.
        auto made = bus_->run({PrivateBus::kPython, "-c", kSetUp}, std::chrono::seconds(20));
        if (!made.ok()) why_ = "the mock could not be extended: " + made.out + made.err;
        if (auto e = sysbridge::testing::start_modemmanager_mock(*bus_); !e.empty()) why_ = e;
    }
    // The bus ends with the suite, not when static objects are destroyed at program exit.
    static void TearDownTestSuite() { bus_.reset(); }
    // The skip comes before bus_ is used, so a test without a working bus never gets an
    // environment and env_ stays empty. Otherwise the environment is in place before the test body
    // makes its first net:: call.
    void SetUp() override {
        if (!why_.empty()) GTEST_SKIP() << why_;
        env_.emplace(bus_->use());
        env_->set("VYRN_NETWORK_BACKEND", std::string("networkmanager"));
    }

    // Returns standard output alone. A script that fails gives empty or shortened text, which
    // shows up as a mismatch in the caller's comparison and not as an error of its own.
    static std::string run_python(const char* code) {
        return bus_->run({PrivateBus::kPython, "-c", code}, std::chrono::seconds(20)).out;
    }
    // Reads the mock's log of calls, so a password whose join was refused is listed as well as one
    // that was accepted.
    static std::string join_passwords() {
        auto r = bus_->run({PrivateBus::kPython, "-c", kJoinPasswords}, std::chrono::seconds(20));
        return r.out;
    }

    static std::unique_ptr<PrivateBus> bus_;
    // Empty while the suite can run; otherwise the reason that SetUp gives for skipping.
    static std::string why_;
    // Optional because it can be filled only once the bus is known to work. GoogleTest builds a
    // new fixture object for each test, so the scoped environment ends with the test that set it.
    std::optional<backends::testing::ScopedEnv> env_;
};

std::unique_ptr<PrivateBus> NetworkManagerChanges::bus_;
std::string NetworkManagerChanges::why_;

// Diagnostics read the device, its address and gateway from its IPv4 configuration and the
// name servers from the DNS manager. First in the suite: the joins below change which devices
// the shared mock reports connected.
TEST_F(NetworkManagerChanges, DiagnosticsReadGatewayAndDns) {
    auto d = net::connection_diagnostics();
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->device, "eth0");
    EXPECT_EQ(d->address, "192.168.1.40");
    EXPECT_EQ(d->gateway, "192.168.1.1");
    EXPECT_EQ(d->dns, (std::vector<std::string>{"192.168.1.1", "9.9.9.9"}));
    EXPECT_TRUE(d->notes.empty());
}

// A WPA2 network: the template cannot store a profile for a WPA3-only access point.
TEST_F(NetworkManagerChanges, JoinWithATypedPassword) {
    auto wrong = net::connect_wifi("Harbor Home", std::string_view("harbor-wrong"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), "the password for \"Harbor Home\" was not accepted");

    auto right = net::connect_wifi("Harbor Home", std::string_view("lighthouse-42"));
    ASSERT_TRUE(right) << right.error();
    // An exact, ordered comparison: the wrong password did reach NetworkManager, and each attempt
    // made a single call, with no silent retry.
    EXPECT_EQ(join_passwords(), "harbor-wrong\nlighthouse-42\n");

    // No access point of the mock has this name, so the join fails on range, not on the password
    // that was left out.
    auto gone = net::connect_wifi("Nowhere", std::nullopt);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "Wi-Fi network \"Nowhere\" is not in range");
}

// Goes through refused input, start, stop and restart. It ends with the hotspot stopped, but its
// profile may remain in the shared mock for the tests that follow.
TEST_F(NetworkManagerChanges, HotspotStartsAndStops) {
    // "short" has 5 characters, under the minimum of 8. The next call's "harbor-light" has 12 and
    // passes.
    auto bad = net::configure_hotspot({"Vyrn Hotspot", "short", 0});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "the hotspot password needs at least 8 characters");

    ASSERT_TRUE(net::configure_hotspot({"Vyrn Hotspot", "harbor-light", 2}));
    // No set_hotspot call has been made yet: configuring the hotspot also starts it.
    auto radio = net::get_radio_state();
    ASSERT_TRUE(radio) << radio.error();
    EXPECT_EQ(radio->hotspot_active, 1);
    // The hotspot's profile is no network to join.
    auto profiles = net::list_saved_network_profiles();
    ASSERT_TRUE(profiles);
    for (const auto& p : *profiles) EXPECT_NE(p.name, "Vyrn Hotspot");
    // The hotspot is running at this point, so the error is about what NetworkManager can report
    // and not about a hotspot that is off.
    auto clients = net::list_hotspot_clients();
    ASSERT_FALSE(clients);
    EXPECT_EQ(clients.error(),
              "NetworkManager does not report the devices connected to the hotspot");

    ASSERT_TRUE(net::set_hotspot(false));
    EXPECT_EQ(net::get_radio_state()->hotspot_active, 0);
    // Starting again takes no name or password, so stopping must have kept the profile.
    ASSERT_TRUE(net::set_hotspot(true));
    EXPECT_EQ(net::get_radio_state()->hotspot_active, 1);
    ASSERT_TRUE(net::set_hotspot(false));
}

// The hotspot is one profile, changed in place: each "Apply and start" updates it, and the
// profiles older versions made on every start go, with the passwords they kept.
TEST_F(NetworkManagerChanges, TheHotspotIsOneProfileUpdatedInPlace) {
    // Adds two access point profiles straight through the settings service, without going through
    // net::. Mode "ap" and the shared IPv4 method are what set them apart from a network to join.
    const std::string add_old =
        "import dbus\n"
        "NM = 'org.freedesktop.NetworkManager'\n"
        "s = dbus.Interface(dbus.SystemBus().get_object(NM, "
        "'/org/freedesktop/NetworkManager/Settings'), NM + '.Settings')\n"
        "for name, psk in (('Old Spot', 'old-secret-1'), ('Older Spot', 'old-secret-2')):\n"
        "    s.AddConnection({'connection': {'id': name, 'type': '802-11-wireless',"
        " 'autoconnect': False},"
        " '802-11-wireless': {'ssid': dbus.ByteArray(name.encode()), 'mode': 'ap'},"
        " '802-11-wireless-security': {'key-mgmt': 'wpa-psk', 'psk': psk},"
        " 'ipv4': {'method': 'shared'}})\n";
    ASSERT_TRUE(bus_->run({PrivateBus::kPython, "-c", add_old}, std::chrono::seconds(20)).ok());
    // Asks the mock for its hotspot profiles afresh on each call, one string per output line. As
    // used below, a line is an identity, the name, the letter a and the password, separated by
    // spaces.
    auto lines = [] {
        std::vector<std::string> out;
        std::istringstream in(bus_->run({PrivateBus::kPython, "-c",
                                         sysbridge::testing::kNetworkManagerProfiles, "hotspots"},
                                        std::chrono::seconds(20))
                                  .out);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };
    // At least two and not exactly two, because HotspotStartsAndStops may have left its own
    // profile when the whole suite runs.
    ASSERT_GE(lines().size(), 2u);
    auto saved = net::list_saved_network_profiles();
    ASSERT_TRUE(saved);
    // Matches both "Old Spot" and "Older Spot". The search is case-sensitive, so the "Vyrn
    // Hotspot" of the earlier test would not be caught by it.
    for (const auto& p : *saved) EXPECT_EQ(p.name.find("Spot"), std::string::npos) << p.name;

    ASSERT_TRUE(net::configure_hotspot({"Harbor Spot", "harbor-light", 2}));
    auto first = lines();
    // However many hotspot profiles there were, one configure call leaves a single one.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_NE(first[0].find(" Harbor Spot a harbor-light"), std::string::npos) << first[0];
    // Everything ahead of the name, kept to tell an update from a replacement: a profile that was
    // deleted and made again would come back with another identity.
    const std::string identity = first[0].substr(0, first[0].find(" Harbor Spot"));

    ASSERT_TRUE(net::configure_hotspot({"Harbor Spot 2", "harbor-light-2", 2}));
    auto second = lines();
    ASSERT_EQ(second.size(), 1u);
    // Name and password have both changed while the identity is the same, which shows that the
    // existing profile was rewritten.
    EXPECT_EQ(second[0], identity + " Harbor Spot 2 a harbor-light-2");
    EXPECT_EQ(net::get_radio_state()->hotspot_active, 1);

    // What the form starts from: the name, the band and, where given, the password.
    auto unread = net::stored_hotspot();
    // Two levels to check: the outer value says whether the read worked, the inner one whether
    // there is a hotspot profile at all. The error text is taken only when the outer level failed,
    // since a successful result has none to give.
    ASSERT_TRUE(unread && *unread) << (unread ? "" : unread.error());
    EXPECT_EQ((*unread)->config.ssid, "Harbor Spot 2");
    EXPECT_EQ((*unread)->config.band, 2);
    // The mock does not hand out secrets yet. The flag tells a password that could not be read
    // from one that is really empty, which config.password alone cannot do.
    EXPECT_TRUE((*unread)->password_unread);
    EXPECT_EQ((*unread)->config.password, "");
    // After this run the mock answers requests for secrets, so the same read now returns the
    // password and clears the flag.
    ASSERT_TRUE(bus_->run({PrivateBus::kPython, "-c", sysbridge::testing::kNetworkManagerProfiles,
                           "secrets"},
                          std::chrono::seconds(20))
                    .ok());
    auto stored = net::stored_hotspot();
    ASSERT_TRUE(stored && *stored);
    EXPECT_FALSE((*stored)->password_unread);
    EXPECT_EQ((*stored)->config.password, "harbor-light-2");
    ASSERT_TRUE(net::set_hotspot(false));
}

// Both halves work on the profile from kSetUp, which starts with the method "auto". The refused
// change comes first so that the automatic setting is still there to compare with.
TEST_F(NetworkManagerChanges, Ipv4IsUpdatedAndABadAddressChangesNothing) {
    auto before = net::connection_profile_settings(kWiredId);
    ASSERT_TRUE(before) << before.error();
    ASSERT_TRUE(before->ipv4);
    EXPECT_TRUE(before->ipv4->automatic);

    // The fields are automatic, addresses, gateway and DNS servers. The address fails because its
    // last part, 300, is above 255, although the /24 prefix is valid.
    net::Ipv4Configuration bad{false, {"192.0.2.300/24"}, std::nullopt, {}};
    auto refused = net::configure_ipv4(kWiredId, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "\"192.0.2.300/24\" is not an IPv4 address with a prefix, such as 192.0.2.10/24");
    // Read back from NetworkManager, to show that the refusal came before anything was written.
    EXPECT_TRUE(net::connection_profile_settings(kWiredId)->ipv4->automatic);

    net::Ipv4Configuration manual{false, {"192.0.2.10/24"}, "192.0.2.1", {"192.0.2.53", "9.9.9.9"}};
    auto applied = net::configure_ipv4(kWiredId, manual);
    ASSERT_TRUE(applied) << applied.error();
    auto after = net::connection_profile_settings(kWiredId);
    ASSERT_TRUE(after && after->ipv4);
    EXPECT_FALSE(after->ipv4->automatic);
    EXPECT_EQ(after->ipv4->addresses, std::vector<std::string>{"192.0.2.10/24"});
    EXPECT_EQ(after->ipv4->gateway, "192.0.2.1");
    EXPECT_EQ(after->ipv4->dns, (std::vector<std::string>{"192.0.2.53", "9.9.9.9"}));
    // The rest of the profile is as it was.
    auto profiles = net::list_saved_network_profiles();
    ASSERT_TRUE(profiles);
    // Looks for one entry in which id, name and type all still match. The list also holds other
    // profiles, so its size or order proves nothing.
    bool kept = false;
    for (const auto& p : *profiles)
        kept = kept || (p.connection_id == kWiredId && p.name == "Wired connection 1" &&
                        p.connection_type == net::kEthernetType);
    EXPECT_TRUE(kept);
}

// Each patch names just the fields to change. The steps build on each other: set both values,
// clear the proxy, then try a field that does not fit an Ethernet profile.
TEST_F(NetworkManagerChanges, ConnectionPolicyIsUpdated) {
    auto before = net::connection_profile_settings(kWiredId);
    ASSERT_TRUE(before) << before.error();
    // The profile in kSetUp has neither a metered value nor a proxy, so these are the readings for
    // settings that are absent.
    EXPECT_EQ(before->metered, 0);  // NetworkManager's default: automatic
    EXPECT_EQ(before->proxy.kind, net::ProxySetting::Kind::None);

    net::ConnectionPolicyPatch patch;
    patch.metered = 1;
    patch.proxy = {net::ProxyPatch::Kind::Set, "http://wpad.example/wpad.dat"};
    auto applied = net::configure_connection_policy_patch(kWiredId, patch);
    ASSERT_TRUE(applied) << applied.error();
    auto after = net::connection_profile_settings(kWiredId);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->metered, 1);
    EXPECT_EQ(after->proxy.kind, net::ProxySetting::Kind::Url);
    EXPECT_EQ(after->proxy.url, "http://wpad.example/wpad.dat");
    EXPECT_TRUE(after->ipv4);  // the rest as it was

    // Emptied so that the metered value of the first patch is not sent again; the patch that
    // follows touches the proxy alone.
    patch = {};
    patch.proxy.kind = net::ProxyPatch::Kind::Clear;
    ASSERT_TRUE(net::configure_connection_policy_patch(kWiredId, patch));
    // Clear is a request of its own: a patch that leaves the proxy out means no change, not
    // removal.
    EXPECT_EQ(net::connection_profile_settings(kWiredId)->proxy.kind,
              net::ProxySetting::Kind::None);

    patch = {};
    // kWiredId is an Ethernet profile, so the whole patch is refused with a message and not
    // quietly ignored.
    patch.mac_policy = 1;
    auto wired_mac = net::configure_connection_policy_patch(kWiredId, patch);
    ASSERT_FALSE(wired_mac);
    EXPECT_EQ(wired_mac.error(), "the Wi-Fi address policy applies to Wi-Fi profiles only");
}

// For a join with an 802-1x group the mock activates its existing "home" profile and stores
// nothing new. What was sent can therefore be checked only in the call log, which kEnterpriseGroup
// prints.
TEST_F(NetworkManagerChanges, EnterpriseJoinAndMobileProfile) {
    net::EnterpriseWifiConfig c;
    c.profile = "Corp";
    c.ssid = "Northwind Corp";
    c.identity = "alex";
    c.ca_certificate = "/etc/hostname";  // readable everywhere
    c.phase2 = "mschapv2";
    auto joined = net::connect_enterprise_wifi(c, "corp-pass-9");
    ASSERT_TRUE(joined) << joined.error();
    EXPECT_EQ(run_python(kEnterpriseGroup),
              "key-mgmt=wpa-eap\n"
              "ca-cert=file:///etc/hostname<NUL>\n"
              "eap=peap\n"
              "identity=alex\n"
              "password=corp-pass-9\n"
              "phase2-auth=mschapv2\n");

    // A relative path counts as no certificate and gets the same message as a missing one.
    c.ca_certificate = "relative.pem";
    auto refused = net::connect_enterprise_wifi(c, "corp-pass-9");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "a CA certificate is required for enterprise Wi-Fi");

    ASSERT_TRUE(net::create_mobile_profile("Tidewave", "internet.tidewave"));
    auto profiles = net::list_saved_network_profiles();
    ASSERT_TRUE(profiles);
    // Name and type have to match in the same entry; "gsm" is NetworkManager's type for a mobile
    // broadband profile.
    bool gsm = false;
    for (const auto& p : *profiles)
        gsm = gsm || (p.name == "Tidewave" && p.connection_type == "gsm");
    EXPECT_TRUE(gsm);
    // An access point name cannot contain a space, so this is refused even though the profile name
    // was accepted just before.
    auto bad = net::create_mobile_profile("Tidewave", "two words");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), "\"two words\" is not a valid access point name");
}

// Answers one HTTP request on a loopback port with `reply`.
class OneShotHttp {
  public:
    // The address is zeroed, so the port is 0 and the kernel picks a free one, which getsockname
    // then reads back. The socket listens before the thread starts, so a client can connect as
    // soon as the constructor returns. If a step fails, port_ stays 0 and no thread is started.
    explicit OneShotHttp(std::string reply) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd_, 1) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        // The thread uses fd_ through this, so the object has to stay where it is until the join
        // in the destructor. The reply is moved into the thread, which owns it from then on.
        thread_ = std::thread([this, reply = std::move(reply)] {
            int c = ::accept(fd_, nullptr, nullptr);
            // Reached when the destructor shuts the socket down before any client has connected.
            if (c < 0) return;
            std::string in;
            char buf[1024];
            // A request may arrive in pieces, so they are collected until the blank line that ends
            // the headers. Replying and closing with request data still unread could reset the
            // connection and lose the reply. The loop also ends if the client closes early.
            while (in.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(c, buf, sizeof(buf), 0);
                if (n <= 0) break;
                in.append(buf, static_cast<size_t>(n));
            }
            (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        });
    }
    // The order matters. On Linux, shutdown wakes a thread still blocked in accept; without it the
    // join would wait forever when no request came. The descriptor is closed last, so that its
    // number cannot be reused while the thread still holds it.
    ~OneShotHttp() {
        ::shutdown(fd_, SHUT_RDWR);
        if (thread_.joinable()) thread_.join();
        ::close(fd_);
    }
    // Zero means that the server could not be set up, which callers must check before using the
    // port.
    int port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
};

// The portal's address is where it redirects NetworkManager's check, fetched once.
TEST_F(NetworkManagerChanges, CaptivePortalAddressIsTheCheckRedirect) {
    struct Case {
        const char* name;
        std::string reply;
        // A function of the port, since the kernel picks the port when the server starts and two
        // of the expected addresses contain it.
        std::function<std::string(int)> want;
    };
    const Case cases[] = {
        {"an absolute redirect",
         "HTTP/1.1 302 Found\r\nLocation: https://portal.example.net/login?r=1\r\n"
         "Content-Length: 0\r\n\r\n",
         [](int) { return std::string("https://portal.example.net/login?r=1"); }},
        {"a path on the same host",
         "HTTP/1.1 307 Temporary Redirect\r\nLocation: /splash\r\nContent-Length: 0\r\n\r\n",
         [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/splash"; }},
        {"the portal's own page", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello",
         [](int port) { return "http://127.0.0.1:" + std::to_string(port) + "/check"; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each row: after one request the thread is done, and a second fetch
        // would get no reply.
        OneShotHttp server(c.reply);
        ASSERT_NE(server.port(), 0);
        const std::string uri = "http://127.0.0.1:" + std::to_string(server.port()) + "/check";
        // Adding a property that already exists raises an error in the mock, as from the second
        // row on, so the script falls back to setting it. Connectivity 2 is NetworkManager's value
        // for a portal.
        const std::string set =
            "import dbus\n"
            "o = dbus.SystemBus().get_object('org.freedesktop.NetworkManager',"
            " '/org/freedesktop/NetworkManager')\n"
            "m = dbus.Interface(o, 'org.freedesktop.DBus.Mock')\n"
            "try:\n"
            "    m.AddProperty('org.freedesktop.NetworkManager', 'ConnectivityCheckUri', '" +
            uri +
            "')\n"
            "except dbus.exceptions.DBusException:\n"
            "    dbus.Interface(o, 'org.freedesktop.DBus.Properties').Set("
            "'org.freedesktop.NetworkManager', 'ConnectivityCheckUri', '" +
            uri +
            "')\n"
            "m.SetConnectivity(dbus.UInt32(2))\n";
        auto made = bus_->run({PrivateBus::kPython, "-c", set}, std::chrono::seconds(20));
        ASSERT_TRUE(made.ok()) << made.out << made.err;
        auto got = net::captive_portal_uri();
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(*got, c.want(server.port()));
    }
    // Puts connectivity back to 4, NetworkManager's value for full access, for the tests that
    // follow. The check address is left as the last row set it, with its server gone.
    auto reset = bus_->run({PrivateBus::kPython, "-c",
                            "import dbus\n"
                            "m = dbus.Interface(dbus.SystemBus().get_object("
                            "'org.freedesktop.NetworkManager', '/org/freedesktop/NetworkManager'),"
                            " 'org.freedesktop.DBus.Mock')\nm.SetConnectivity(dbus.UInt32(4))\n"},
                           std::chrono::seconds(20));
    ASSERT_TRUE(reset.ok());
    auto none = net::captive_portal_uri();
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "this network does not ask for a browser sign-in");
}

// The SIM beside NetworkManager is ModemManager's; its PIN goes to that SIM object alone.
TEST_F(NetworkManagerChanges, SimUnlockThroughModemManager) {
    namespace modem = sysbridge::modem;
    auto sims = modem::list_mobile_sims();
    ASSERT_TRUE(sims) << sims.error();
    // Exactly one SIM, so that the index 0 used below is sure to mean the mock's.
    ASSERT_EQ(sims->size(), 1u);
    EXPECT_EQ((*sims)[0].identifier, sysbridge::testing::kModemManagerSim);
    EXPECT_EQ((*sims)[0].label, "Tidewave Mobile");
    EXPECT_TRUE((*sims)[0].locked);
    EXPECT_EQ((*sims)[0].pin_attempts_left, 3u);

    struct Case {
        const char* identifier;
        const char* pin;
        // Empty when the unlock should succeed.
        std::optional<std::string> error;
    };
    // The rows share one SIM, so their order counts. The first sends the right PIN to an unknown
    // SIM, and must not unlock the real one. "12a4" is refused for its form without using up an
    // attempt: the count starts at 3, and "0000" then leaves 2, not 1. The right PIN comes last,
    // while attempts remain.
    const Case cases[] = {
        {"/org/freedesktop/ModemManager1/Modem/0", "1234",
         "SIM /org/freedesktop/ModemManager1/Modem/0 was not found"},
        {sysbridge::testing::kModemManagerSim, "12a4", "a SIM PIN has 4 to 8 digits"},
        {sysbridge::testing::kModemManagerSim, "0000", "wrong PIN; 2 attempts left"},
        {sysbridge::testing::kModemManagerSim, "1234", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.identifier) + " " + c.pin);
        auto r = modem::unlock_mobile_sim_on(c.identifier, c.pin);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), *c.error);
        } else {
            EXPECT_TRUE(r) << r.error();
        }
    }
    // Read again from ModemManager, so the lock state comes from the SIM and not from the result
    // of the unlock call.
    auto after = modem::list_mobile_sims();
    ASSERT_TRUE(after && after->size() == 1);
    EXPECT_FALSE((*after)[0].locked);
}

}  // namespace
