/*
 * Runs StorageClient against a fake service that gives a prepared answer, and checks both what the
 * client sent and what it made of the reply. The cases cover a full snapshot, an eviction, refused
 * or malformed answers, an absent service and one that stays silent. The fake serves one
 * connection, as the client makes one request per connection, so each exchange gets a fake of its
 * own. The silent case uses a socket pair instead, because there the other end must stay open
 * without answering.
 */
#include "filesync/storage.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "filesync/testing/fake_service.h"

namespace fs = std::filesystem;
using namespace filesync::storage;

namespace {

// The one-connection fake service, with its request as JSON.
class FakeService : public filesync::testing::FakeService {
  public:
    using filesync::testing::FakeService::FakeService;
    // Hides the base method of the same name and parses its text, so tests compare JSON values and
    // spacing or member order does not matter.
    nlohmann::json request() {
        return nlohmann::json::parse(filesync::testing::FakeService::request());
    }
};

}  // namespace

TEST(StorageClient, SnapshotRoundTrip) {
    FakeService svc(R"({"ok":true,"online":true,"files":[{"path":"Docs/a.pdf","reclaimable":4096},)"
                    R"({"path":"b","reclaimable":0}],"summaries":[{"total":10,"on_this_device":6,)"
                    R"("only_on_other_devices":4,"safe_to_free":3}]})"
                    "\n");
    // connect() is called without a path below, so this also covers finding the socket through the
    // environment.
    setenv("VYRN_FS_STORAGE_SOCK", svc.path().c_str(), 1);
    auto client = StorageClient::connect();
    ASSERT_TRUE(client) << client.error().message;
    auto snap = client->snapshot();
    ASSERT_TRUE(snap) << snap.error().message;
    EXPECT_TRUE(snap->online);
    ASSERT_EQ(snap->files.size(), 2u);
    EXPECT_EQ(snap->files[0].path, "Docs/a.pdf");
    EXPECT_EQ(snap->files[0].reclaimable, 4096u);
    ASSERT_EQ(snap->summaries.size(), 1u);
    EXPECT_EQ(snap->summaries[0].only_on_other_devices, 4u);
    EXPECT_EQ(svc.request(), nlohmann::json::parse(R"({"op":"snapshot"})"));

    // One request per connection.
    auto again = client->snapshot();
    // The first call gave up the descriptor, so this one fails before anything is sent.
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind, StorageError::Kind::Connection);
    unsetenv("VYRN_FS_STORAGE_SOCK");
}

TEST(StorageClient, EvictSendsTheSelection) {
    // The reply has no newline, so the client must accept the end of the stream as the end of the
    // line.
    FakeService svc(
        R"({"ok":true,"freed_bytes":4096,"freed_files":1,"queued_files":2})");  // no newline
    auto client = StorageClient::connect(svc.path());
    ASSERT_TRUE(client);
    // The quotes check that paths are escaped as JSON and not pasted into the request.
    SyncedFileState f{"Docs/a \"quoted\".pdf", 4096};
    auto report = client->evict({EvictionSelection::from(f), EvictionSelection{"c"}});
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->freed_bytes, 4096u);
    EXPECT_EQ(report->freed_files, 1u);
    EXPECT_EQ(report->queued_files, 2u);
    EXPECT_EQ(svc.request(),
              nlohmann::json::parse(R"({"op":"evict","files":["Docs/a \"quoted\".pdf","c"]})"));
}

TEST(StorageClient, RefusalsAndBadAnswers) {
    struct Case {
        std::string reply;
        StorageError::Kind kind;
        // An empty message means that only the kind is compared.
        std::string message;
    };
    // In order: a refusal whose text is passed on, text that is not JSON, a snapshot without
    // "online", a negative count that is not unsigned, and a connection closed without a byte.
    for (const auto& c : std::vector<Case>{
             {"{\"ok\":false,\"error\":\"offline\"}\n", StorageError::Kind::Service, "offline"},
             {"not json\n", StorageError::Kind::Protocol, ""},
             {"{\"ok\":true,\"files\":[]}\n", StorageError::Kind::Protocol, ""},
             {"{\"ok\":true,\"online\":true,\"files\":[{\"path\":\"a\",\"reclaimable\":-1}]}\n",
              StorageError::Kind::Protocol, ""},
             {"", StorageError::Kind::Connection, ""}}) {
        FakeService svc(c.reply);
        auto client = StorageClient::connect(svc.path());
        ASSERT_TRUE(client);
        auto snap = client->snapshot();
        ASSERT_FALSE(snap) << c.reply;
        EXPECT_EQ(snap.error().kind, c.kind) << c.reply;
        if (!c.message.empty()) {
            EXPECT_EQ(snap.error().message, c.message);
        }
    }
}

TEST(StorageClient, NotRunning) {
    // The process id keeps test runs at the same time out of each other's folder.
    auto dir = fs::temp_directory_path() / ("fsync-nr-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    auto missing = StorageClient::connect(dir / "absent.sock");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, StorageError::Kind::NotRunning);
    EXPECT_EQ(missing.error().message, "sync storage service is not running");

    // A socket file left behind by a service that stopped.
    {
        // bind() creates the socket file and close() does not remove it. With no listener,
        // connecting gives ECONNREFUSED, where the absent file above gives ENOENT; both must map
        // to NotRunning.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, (dir / "stale.sock").c_str());
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
        ::close(fd);
    }
    auto stale = StorageClient::connect(dir / "stale.sock");
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().kind, StorageError::Kind::NotRunning);
    fs::remove_all(dir);
}

TEST(StorageClient, SilentServiceTimesOut) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    // The client takes over sv[0] and closes it during the exchange, so the test closes only
    // sv[1]. That end stays open until after the call: the short request fits in the socket
    // buffer, and the read then waits out the 100 ms instead of seeing the end of the stream.
    StorageClient client(sv[0], std::chrono::milliseconds(100));
    auto snap = client.snapshot();
    ASSERT_FALSE(snap);
    EXPECT_EQ(snap.error().message, "sync storage service did not answer in time");
    ::close(sv[1]);
}
