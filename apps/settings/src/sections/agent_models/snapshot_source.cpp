// Where the published Agent Models resource takes the local model service's snapshot from.
#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>

#include "sections/agent_models/resources.h"
#include "settings/panes/live_snapshot.h"
#include "timedexec/timedexec.hpp"

namespace settings::sections::agent_models {

namespace {

using ModelSnapshotRead = std::expected<LocalModelSnapshot, std::string>;

// The model manager the snapshot comes from and what identifies this copy of it, so a
// replaced program is asked afresh.
struct Program {
    std::string path;
    std::int64_t mtime_ns = 0;
    std::int64_t size = 0;
    std::uint64_t inode = 0;
    bool operator==(const Program&) const = default;
};

std::optional<Program> find_model_manager() {
    auto path = timedexec::find_program("vyrn-model-manager");
    if (!path) return std::nullopt;
    struct stat st {};
    if (::stat(path->c_str(), &st) != 0) return std::nullopt;
    return Program{path->string(),
                   std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                   std::int64_t(st.st_size), std::uint64_t(st.st_ino)};
}

struct PaneBoard {
    std::mutex mutex;
    const void* owner = nullptr;
    std::optional<ModelSnapshotRead> read;
};

PaneBoard& board() {
    static PaneBoard b;
    return b;
}

}  // namespace

void publish_pane_snapshot(const void* owner, std::optional<ModelSnapshotRead> read) {
    auto& b = board();
    std::lock_guard lock(b.mutex);
    b.owner = owner;
    b.read = std::move(read);
}

void withdraw_pane_snapshot(const void* owner) {
    auto& b = board();
    std::lock_guard lock(b.mutex);
    if (b.owner != owner) return;
    b.owner = nullptr;
    b.read.reset();
}

ModelSnapshotRead local_model_snapshot() {
    {
        auto& b = board();
        std::lock_guard lock(b.mutex);
        if (b.owner) {
            if (b.read) return *b.read;
            return std::unexpected(std::string("the local model service has not answered yet"));
        }
    }
    // Read off the window's thread and kept (see panes::LiveSnapshot): most machines have no
    // model manager, and one that has answers the same for a moment, so neither is asked again
    // within that moment; a replaced program is asked afresh.
    static panes::LiveSnapshot<ModelSnapshotRead> kept(
        [] { return command_backend(kModelSnapshotBoundSecs)->snapshot(); },
        [] {
            panes::ReadSource source;
            if (auto program = find_model_manager())
                source.where = fmt::format("{}:{}:{}:{}", program->path, program->inode,
                                           program->size, program->mtime_ns);
            return source;
        });
    if (!find_model_manager())
        return std::unexpected(
            std::string("model service is unavailable: vyrn-model-manager is not installed"));
    using std::chrono::milliseconds;
    if (auto read =
            kept.get(milliseconds(1000), milliseconds(kModelSnapshotBoundSecs * 1000 + 500)))
        return *read;
    return std::unexpected(std::string("the local model service has not answered yet"));
}

}  // namespace settings::sections::agent_models
