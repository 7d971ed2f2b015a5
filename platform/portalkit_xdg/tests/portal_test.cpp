/*
 * Checks the web address filter on its own, then runs the portal calls against a private session
 * bus with a fake portal on it. The fixture points DBUS_SESSION_BUS_ADDRESS at that bus, and since
 * the library connects anew for each call, the variable takes effect at once. Each test picks the
 * response code and URIs the fake sends back, then looks at the result and at what the fake
 * recorded.
 */
#include "portalkit_xdg/portal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <thread>

#include "portalkit_xdg/testing/fake_portal.hpp"

using namespace portalkit_xdg;
using namespace std::chrono_literals;

namespace {

using portalkit_xdg::testing::FakePortal;
using PrivateBus = portalkit_xdg::testing::PrivateSessionBus;

class Portal : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal assertion here also keeps the test body from running, so no test goes on without
        // its own bus.
        ASSERT_FALSE(bus_.address().empty()) << bus_.reason() << " (scripts/setup installs it)";
        setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
    }
    // Outlives the FakePortal that a test creates as a local, so the portal disconnects while the
    // bus is still running.
    PrivateBus bus_;
};

}  // namespace

TEST(WebAddress, OnlyHttpAndHttps) {
    struct Case {
        const char* uri;
        bool ok;
    };
    for (auto c : {Case{"https://example.org/a?b#c", true}, Case{"HTTP://example.org", true},
                   Case{"https://user@host:8443/", true}, Case{"file:///etc/passwd", false},
                   Case{"javascript:alert(1)", false}, Case{"ftp://example.org", false},
                   Case{"https:example.org", false}, Case{"https://", false},
                   Case{"https:///path", false}, Case{"https://exa mple.org", false},
                   Case{"https://a\n.org", false}, Case{"mailto:a@b", false}, Case{"", false}}) {
        EXPECT_EQ(is_openable_web_address(c.uri), c.ok) << c.uri;
    }
}

TEST_F(Portal, OpenUriReachesThePortal) {
    FakePortal portal(bus_.address(), 0, {});
    ASSERT_TRUE(portal.ready());
    auto r = open_uri("https://example.org/help", {5s});
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(portal.last_member(), "OpenURI");
    EXPECT_EQ(portal.last_text(), "https://example.org/help");
}

// The count of zero shows that the refusal comes from the address check and not from the portal.
TEST_F(Portal, RefusedAddressesNeverReachTheBus) {
    FakePortal portal(bus_.address(), 0, {});
    auto r = open_uri("file:///etc/passwd", {5s});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, PortalError::Kind::Refused);
    EXPECT_EQ(portal.calls(), 0);
}

TEST_F(Portal, NonZeroResponseIsCancelled) {
    FakePortal portal(bus_.address(), 1, {});
    auto r = open_uri("https://example.org", {5s});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "the request was cancelled");
}

TEST_F(Portal, FileChooserGivesLocalPaths) {
    // The first URI has an escaped space to decode; the second is no file URI, so it must be
    // listed without a local path.
    FakePortal portal(bus_.address(), 0,
                      {"file:///home/me/My%20CA.pem", "https://example.org/x.pem"});
    auto files = FileChooser::open("Choose organization CA certificate", {5s});
    ASSERT_TRUE(files) << files.error().message;
    EXPECT_EQ(portal.last_member(), "OpenFile");
    EXPECT_EQ(portal.last_text(), "Choose organization CA certificate");
    ASSERT_EQ(files->size(), 2u);
    EXPECT_EQ((*files)[0].local_path, std::filesystem::path("/home/me/My CA.pem"));
    EXPECT_EQ((*files)[1].local_path, std::nullopt);
}

TEST_F(Portal, ResponsesFromOtherPeersAreIgnored) {
    // The forged response carries code 0 and is sent before the real one with code 1, so accepting
    // it would make the call succeed.
    FakePortal portal(bus_.address(), 1, {}, /*spoof=*/true);
    auto files = FileChooser::open("t", {5s});
    ASSERT_FALSE(files);  // the forged success was not taken
    EXPECT_EQ(files.error().kind, PortalError::Kind::Cancelled);
}

TEST_F(Portal, NoPortalOrNoBusIsUnavailable) {
    // The bus runs, but no FakePortal was created, so nobody owns the portal's name.
    auto r = open_uri("https://example.org", {2s});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, "desktop portal is not available");

    // Now the connection itself fails, which must be reported as the same kind. The next SetUp
    // replaces the address.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/vyrn-test-bus", 1);
    auto f = FileChooser::open("t", {2s});
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().kind, PortalError::Kind::Unavailable);
}
