#include "vyrn_rt/durable.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace vyrn_rt {

namespace {
thread_local DeferredDirectorySyncs* deferred_here = nullptr;
}  // namespace

DeferredDirectorySyncs::DeferredDirectorySyncs() : outer_(deferred_here) { deferred_here = this; }

DeferredDirectorySyncs::~DeferredDirectorySyncs() {
    deferred_here = outer_;
    sync_directories(dirs_);
}

std::vector<std::filesystem::path> DeferredDirectorySyncs::take() {
    return std::exchange(dirs_, {});
}

std::vector<DeferredDirectorySyncs::WriteWait> DeferredDirectorySyncs::take_writes() {
    return std::exchange(writes_, {});
}

bool defer_write_wait(DeferredDirectorySyncs::WriteWait wait) {
    if (!deferred_here) return false;
    deferred_here->writes_.push_back(std::move(wait));
    return true;
}

bool defer_directory_sync(const std::filesystem::path& dir) {
    if (!deferred_here) return false;
    auto& dirs = deferred_here->dirs_;
    if (std::find(dirs.begin(), dirs.end(), dir) == dirs.end()) dirs.push_back(dir);
    return true;
}

void sync_directories(const std::vector<std::filesystem::path>& dirs) {
    for (const auto& dir : dirs) {
        int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace vyrn_rt
