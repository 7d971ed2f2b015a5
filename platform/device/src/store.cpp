#include <fcntl.h>
#include <fmt/format.h>
#include <records/records.h>
#include <safewrite/read.h>
#include <safewrite/safewrite.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vyrn_rt/log.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <device/store.hpp>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

namespace device {

namespace fs = std::filesystem;

struct Store::Cached {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long long mtime_ns = 0;
    // File timestamps are coarse (a few ms): a file changed in place just before we
    // read it could change again with the same size and mtime. Such an entry is not
    // trusted until it is read again later (as git does with racily clean files).
    bool racy = false;
    std::shared_ptr<const Json> doc;

    bool matches(const struct stat& st) const {
        return !racy && st.st_dev == dev && st.st_ino == ino && st.st_size == size &&
               static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec ==
                   mtime_ns;
    }
};

namespace {

std::string sys_error(std::string_view what, const fs::path& p, int err) {
    return fmt::format("device state: could not {} {}: {}", what, p.string(), std::strerror(err));
}

class FileLock {
  public:
    static std::expected<FileLock, std::string> take(const fs::path& lock_path, bool exclusive) {
        int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0 && errno == ENOENT) {
            std::error_code ec;
            fs::create_directories(lock_path.parent_path(), ec);
            if (ec)
                return std::unexpected(sys_error("create the folder of", lock_path, ec.value()));
            fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        }
        if (fd < 0) return std::unexpected(sys_error("open", lock_path, errno));
        while (::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(sys_error("lock", lock_path, err));
        }
        return FileLock(fd);
    }
    FileLock(FileLock&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    FileLock& operator=(FileLock&&) = delete;
    ~FileLock() {
        if (fd_ >= 0) ::close(fd_);  // closing releases the flock
    }

  private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_;
};

enum class LoadState { Ok, Missing, Bad };

constexpr long long kRacyWindowNs = 20'000'000;

long long mtime_ns(const struct stat& st) {
    return static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
}

}  // namespace

fs::path default_path() {
    if (const char* p = std::getenv("VYRN_DEVICE_STATE"); p && *p) return fs::path(p);
    fs::path base;
    if (const char* x = std::getenv("XDG_STATE_HOME"); x && *x == '/') {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        base = fs::path(h) / ".local" / "state";
    } else {
        base = fs::path(".local") / "state";
    }
    return base / "vyrn" / "device.json";
}

bool chosen() {
    if (const char* p = std::getenv("VYRN_DEVICE_STATE"); p && *p) return true;
    constexpr std::string_view kPrefix = "VYRN_", kSuffix = "_BACKEND=simulated";
    for (char** e = environ; e && *e; ++e) {
        const std::string_view v(*e);
        if (v.starts_with(kPrefix) && v.ends_with(kSuffix) &&
            v.size() > kPrefix.size() + kSuffix.size())
            return true;
    }
    return false;
}

Store::Store(fs::path path, bool only_when_chosen)
    : path_(std::move(path)), lock_path_(path_), only_when_chosen_(only_when_chosen) {
    lock_path_ += ".lock";
}

namespace {
struct LoadResult {
    LoadState state = LoadState::Ok;
    std::string detail;
};

// Reads and parses the file under a lock the caller holds. Returns the cached
// entry when the file is unchanged; nullptr with `res.state` set when it is
// missing or not a JSON object.
std::expected<std::shared_ptr<const Store::Cached>, std::string> load_file(
    const fs::path& path, const std::shared_ptr<const Store::Cached>& cache, LoadResult& res) {
    // The look comes before the read: a file replaced in between is newer than its stamp, so
    // the next look reads it again (never the other way round, which would pin an old copy).
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            res.state = LoadState::Missing;
            return nullptr;
        }
        return std::unexpected(sys_error("inspect", path, errno));
    }
    if (cache && cache->matches(st)) return cache;
    auto text = safewrite::read_file(path);
    if (!text) {
        if (safewrite::is_missing(text.error())) {
            res.state = LoadState::Missing;
            return nullptr;
        }
        if (safewrite::is_damaged(text.error())) {
            // Too large or not a file at all: damaged, never read whole or waited on.
            res.state = LoadState::Bad;
            res.detail = text.error().message;
            return nullptr;
        }
        return std::unexpected("device state: " + text.error().message);
    }
    // Bounded: a document nested without end would break every later copy and comparison.
    auto parsed = records::parse_value<Json>(*text);
    if (!parsed || !parsed->is_object()) {
        res.state = LoadState::Bad;
        res.detail = parsed ? "not a JSON object" : parsed.error().message;
        return nullptr;
    }
    auto doc = std::make_shared<Json>(std::move(*parsed));
    auto c = std::make_shared<Store::Cached>();
    c->dev = st.st_dev;
    c->ino = st.st_ino;
    c->size = st.st_size;
    c->mtime_ns = mtime_ns(st);
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    long long now_ns = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    c->racy = now_ns - c->mtime_ns < kRacyWindowNs;
    c->doc = std::move(doc);
    res.state = LoadState::Ok;
    return std::shared_ptr<const Store::Cached>(std::move(c));
}

// Writes `doc` and returns the cache entry describing the new file.
std::expected<std::shared_ptr<const Store::Cached>, std::string> write_doc(
    const fs::path& path, std::shared_ptr<const Json> doc) {
    std::string text = doc->dump(2);
    text.push_back('\n');
    // Private to the user: the file holds network secrets of the simulated machine.
    if (auto w = safewrite::write_creating_parent_with_mode(path, text, 0600); !w)
        return std::unexpected(
            fmt::format("device state: could not save {}: {}", path.string(), w.error().message));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::unexpected(sys_error("inspect", path, errno));
    auto c = std::make_shared<Store::Cached>();
    c->dev = st.st_dev;
    c->ino = st.st_ino;
    c->size = st.st_size;
    c->mtime_ns = mtime_ns(st);
    c->doc = std::move(doc);
    return std::shared_ptr<const Store::Cached>(std::move(c));
}

// Under the exclusive lock: makes sure the file holds a usable document,
// seeding a missing one and moving a broken one aside.
std::expected<std::shared_ptr<const Store::Cached>, std::string> load_or_repair(
    const fs::path& path, const std::shared_ptr<const Store::Cached>& cache) {
    LoadResult res;
    auto loaded = load_file(path, cache, res);
    if (!loaded) return loaded;
    if (res.state == LoadState::Ok) return loaded;
    if (res.state == LoadState::Bad) {
        // A tool or test that rewrites the file in place (without the lock) shows a
        // half-written file for a moment: look again before calling it broken.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        LoadResult again;
        auto second = load_file(path, cache, again);
        if (!second) return second;
        if (again.state == LoadState::Ok) return second;
        if (again.state == LoadState::Missing)
            return write_doc(path, std::make_shared<Json>(seed_document()));
    }
    if (res.state == LoadState::Bad) {
        // Numbered, so a second damaged file never replaces the first kept copy.
        auto bad = safewrite::move_aside(path);
        if (!bad)
            return std::unexpected(fmt::format("device state: could not move aside {}: {}",
                                               path.string(), bad.error().message));
        vyrn_rt::log::warn(
            "vyrn::device", "device state is damaged; kept aside and started from a fresh device",
            {{"path", path.string()}, {"error", res.detail}, {"kept_as", bad->string()}});
    }
    return write_doc(path, std::make_shared<Json>(seed_document()));
}
}  // namespace

std::expected<std::shared_ptr<const Json>, std::string> Store::snapshot() {
    if (only_when_chosen_ && !chosen()) return std::unexpected(std::string(kNotChosen));
    std::shared_ptr<const Cached> cache;
    {
        std::lock_guard g(mu_);
        cache = cache_;
    }
    // Files are only ever replaced by rename, so an unchanged inode, size and mtime
    // means unchanged content: no lock needed to reuse the parsed copy.
    struct stat st {};
    if (cache && ::stat(path_.c_str(), &st) == 0 && cache->matches(st)) return cache->doc;

    std::shared_ptr<const Cached> fresh;
    {
        auto lock = FileLock::take(lock_path_, /*exclusive=*/false);
        if (!lock) return std::unexpected(lock.error());
        LoadResult res;
        auto loaded = load_file(path_, cache, res);
        if (!loaded) return std::unexpected(loaded.error());
        fresh = *loaded;
    }
    if (!fresh) {
        auto lock = FileLock::take(lock_path_, /*exclusive=*/true);
        if (!lock) return std::unexpected(lock.error());
        auto loaded = load_or_repair(path_, cache);
        if (!loaded) return std::unexpected(loaded.error());
        fresh = *loaded;
    }
    {
        std::lock_guard g(mu_);
        cache_ = fresh;
    }
    return fresh->doc;
}

std::expected<void, std::string> Store::update_raw(
    const std::function<std::expected<void, std::string>(Json&)>& fn) {
    if (only_when_chosen_ && !chosen()) return std::unexpected(std::string(kNotChosen));
    std::shared_ptr<const Cached> cache;
    {
        std::lock_guard g(mu_);
        cache = cache_;
    }
    auto lock = FileLock::take(lock_path_, /*exclusive=*/true);
    if (!lock) return std::unexpected(lock.error());
    auto loaded = load_or_repair(path_, cache);
    if (!loaded) return std::unexpected(loaded.error());
    {
        std::lock_guard g(mu_);
        cache_ = *loaded;
    }
    auto doc = std::make_shared<Json>(*(*loaded)->doc);
    try {
        if (auto r = fn(*doc); !r) return r;
    } catch (const std::exception& e) {
        // A document edited by hand may lack a member the service expects.
        return std::unexpected(malformed(e));
    }
    if (*doc == *(*loaded)->doc) return {};
    auto written = write_doc(path_, std::move(doc));
    if (!written) return std::unexpected(written.error());
    std::lock_guard g(mu_);
    cache_ = *written;
    return {};
}

std::expected<void, std::string> Store::replace(const Json& doc) {
    if (!doc.is_object()) return std::unexpected(std::string("device state must be a JSON object"));
    return update_raw([&](Json& d) -> std::expected<void, std::string> {
        d = doc;
        return {};
    });
}

std::string Store::malformed(const std::exception& e) {
    return fmt::format("device state is missing or has a malformed entry: {}", e.what());
}

std::optional<std::string> Store::fault(std::string_view op) {
    auto snap = snapshot();
    if (!snap) return std::nullopt;  // the call itself will report the unreadable file
    const Json& d = **snap;
    auto f = d.find("faults");
    if (f == d.end() || !f->is_object()) return std::nullopt;
    auto it = f->find(std::string(op));
    if (it == f->end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    return it->dump();
}

Store& store() {
    // Never destroyed: a detached worker may still read it while the process exits.
    static auto& mu = *new std::mutex;
    static auto& stores = *new std::map<fs::path, std::unique_ptr<Store>>;
    fs::path p = default_path();
    std::lock_guard g(mu);
    auto& s = stores[p];
    if (!s) s = std::make_unique<Store>(p, /*only_when_chosen=*/true);
    return *s;
}

void simulate_delay(std::chrono::milliseconds ms) {
    if (const char* f = std::getenv("VYRN_DEVICE_FAST"); f && std::string_view(f) == "1") return;
    std::this_thread::sleep_for(ms);
}

}  // namespace device
