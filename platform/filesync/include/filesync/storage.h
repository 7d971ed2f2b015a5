#pragma once
// Client of the synced-storage service. One request per connection, one JSON
// line each way:
//   -> {"op":"snapshot"}
//   <- {"ok":true,"online":true,"files":[{"path":"…","reclaimable":N}],
//       "summaries":[{"total":N,"on_this_device":N,"only_on_other_devices":N,"safe_to_free":N}]}
//   -> {"op":"evict","files":["…", …]}
//   <- {"ok":true,"freed_bytes":N,"freed_files":N,"queued_files":N}
//   <- {"ok":false,"error":"text"}            (any request the service refuses)

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace filesync::storage {

inline constexpr const char* kDefaultSocketPath = "/run/vyrn/fs-storage.sock";
inline constexpr const char* kNotRunning = "sync storage service is not running";

// $VYRN_FS_STORAGE_SOCK when set, else kDefaultSocketPath.
std::filesystem::path socket_path();

struct SyncedFileState {
    std::string path;
    std::uint64_t reclaimable = 0;
};

struct StorageSummary {
    std::uint64_t total = 0;
    std::uint64_t on_this_device = 0;
    std::uint64_t only_on_other_devices = 0;
    std::uint64_t safe_to_free = 0;
};

struct StorageSnapshot {
    std::vector<SyncedFileState> files;
    std::vector<StorageSummary> summaries;
    bool online = false;
};

struct EvictionSelection {
    std::string path;
    static EvictionSelection from(const SyncedFileState& file) { return {file.path}; }
};

struct EvictionReport {
    std::uint64_t freed_bytes = 0;
    std::uint64_t freed_files = 0;
    std::uint64_t queued_files = 0;
};

struct StorageError {
    enum class Kind { NotRunning, Connection, Protocol, Service };
    Kind kind = Kind::Connection;
    std::string message;
    const std::string& display() const { return message; }
};

class StorageClient {
  public:
    // Connects to the service. A missing socket, or one nobody listens on,
    // gives Kind::NotRunning with kNotRunning. The peer must run as root or as
    // this user; any other peer is refused.
    static std::expected<StorageClient, StorageError> connect(
        const std::filesystem::path& path = socket_path());

    // Takes ownership of a connected Unix stream socket.
    explicit StorageClient(int fd, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    StorageClient(StorageClient&& other) noexcept;
    StorageClient& operator=(StorageClient&& other) noexcept;
    StorageClient(const StorageClient&) = delete;
    StorageClient& operator=(const StorageClient&) = delete;
    ~StorageClient();

    // Each performs the connection's one request; a second call is an error.
    std::expected<StorageSnapshot, StorageError> snapshot();
    std::expected<EvictionReport, StorageError> evict(
        const std::vector<EvictionSelection>& selection);

  private:
    std::expected<std::string, StorageError> exchange(const std::string& request_line);
    int fd_ = -1;
    std::chrono::milliseconds timeout_;
};

}  // namespace filesync::storage
