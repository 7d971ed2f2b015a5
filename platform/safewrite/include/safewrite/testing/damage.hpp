#pragma once
// For the stores' tests: things put in a stored file's place, and a child process with a bounded
// address space, so each store can show it keeps a damaged file aside without hanging on it or
// reading it whole.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace safewrite::testing {

// A FIFO in place of `path`. Should anything block on it (an open or a read waiting for a
// writer), the guard lets it go after `patience` by opening the other end and closing it, and
// remembers that it had to: a test then fails instead of hanging.
class FifoInPlace {
  public:
    explicit FifoInPlace(std::filesystem::path path,
                         std::chrono::seconds patience = std::chrono::seconds(20))
        : path_(std::move(path)) {
        std::filesystem::create_directories(path_.parent_path());
        made_ = ::mkfifo(path_.c_str(), 0600) == 0;
        guard_ = std::thread([this, patience] {
            std::unique_lock lock(mu_);
            if (cv_.wait_for(lock, patience, [this] { return stop_; })) return;
            // Only a reader that is there makes a non-blocking open for writing succeed.
            int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                waited_on_ = true;
                ::close(fd);
            }
        });
    }
    FifoInPlace(const FifoInPlace&) = delete;
    FifoInPlace& operator=(const FifoInPlace&) = delete;
    ~FifoInPlace() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        guard_.join();
    }
    bool made() const { return made_; }
    bool was_waited_on() const {
        std::lock_guard lock(mu_);
        return waited_on_;
    }

  private:
    std::filesystem::path path_;
    bool made_ = false;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool waited_on_ = false;
    std::thread guard_;
};

// A sparse file of `bytes` at `path`: it takes no room on disk, but reading it whole would take
// that much memory.
inline bool make_sparse(const std::filesystem::path& path, std::uintmax_t bytes) {
    std::filesystem::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    bool ok = ::ftruncate(fd, static_cast<off_t>(bytes)) == 0 &&
              ::pwrite(fd, "{", 1, 0) == 1;  // begins like a document
    ::close(fd);
    return ok;
}

// AddressSanitizer reserves terabytes of address space for its shadow: a limit on the address
// space cannot apply to a sanitized build.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSpaceCanBeLimited = false;
#else
inline constexpr bool kAddressSpaceCanBeLimited = true;
#endif

struct BoundedRun {
    int status = -2;    // the exit status; -1 when killed by a signal (an abort on bad_alloc)
    long peak_kib = 0;  // the child's peak resident memory
};

// Runs `body` in a child process whose address space is limited to `limit` bytes (where that
// can apply). `body` answers the exit status; it must not use GoogleTest. The peak resident
// memory shows a whole read even where no limit applies.
inline BoundedRun run_in_bounded_child(std::uintmax_t limit, const std::function<int()>& body) {
    BoundedRun run;
    pid_t pid = ::fork();
    if (pid < 0) return run;
    if (pid == 0) {
        if (kAddressSpaceCanBeLimited) {
            struct rlimit rl {
                static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)
            };
            if (::setrlimit(RLIMIT_AS, &rl) != 0) ::_exit(120);
        }
        int status = 121;
        try {
            status = body();
        } catch (...) {
            status = 122;
        }
        ::_exit(status);
    }
    int st = 0;
    struct rusage usage {};
    while (::wait4(pid, &st, 0, &usage) < 0) {
        if (errno != EINTR) return run;
    }
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    run.peak_kib = usage.ru_maxrss;
    return run;
}

}  // namespace safewrite::testing
