#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <textutil/textutil.hpp>
#include <utility>
#include <vector>

#include "safewrite/stamp.h"
#include "timedexec/timedexec.hpp"

namespace timedexec {

namespace {

bool executable(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// What one stat call tells of a directory of PATH or of a file looked at in one. A directory's
// modification time moves when an entry is added, removed or renamed; its change time also when
// its own permissions change. A file's change time moves with its permissions.
struct Stamp {
    std::uint64_t dev = 0, ino = 0;
    std::uint32_t mode = 0;
    std::int64_t mtime_ns = -1, ctime_ns = -1;  // -1: missing
    bool operator==(const Stamp&) const = default;
};

std::int64_t ns(const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

Stamp stamp_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    return {std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), std::uint32_t(st.st_mode),
            ns(st.st_mtim), ns(st.st_ctim)};
}

// Modified so recently that a next change may leave the same stamp.
bool racy(const Stamp& s) { return safewrite::changed_too_recently(s.mtime_ns); }

// One program's answer and the entries named like it that were looked at on the way (the
// program found, and those passed over: not executable, a directory, a link to nothing): a
// change of one of them that leaves its directory as it was (a permission, a link's target)
// still shows in their stamps.
struct Answer {
    std::optional<std::filesystem::path> found;
    std::vector<std::pair<std::string, Stamp>> looked_at;
};

// PATH as last read, its directories' stamps and the programs looked up since. An entry added
// to or removed from a directory changes its stamp, so while every stamp stands each answer
// stands.
struct Reading {
    std::string path_variable;
    std::vector<std::string> dirs;
    std::vector<Stamp> stamps;
    bool trusted = false;
    std::uint64_t generation = 0;
    std::map<std::string, Answer, std::less<>> answers;
};

std::mutex g_mutex;
Reading g_reading;
std::uint64_t g_generations = 0;

thread_local PathPin* t_pin = nullptr;

Answer search(const std::vector<std::string>& dirs, std::string_view program, bool& trusted) {
    Answer a;
    for (const auto& dir : dirs) {
        std::string candidate = dir;
        candidate += '/';
        candidate += program;
        struct stat link {};
        if (::lstat(candidate.c_str(), &link) != 0) continue;  // absent: the directory tells
        const Stamp s = stamp_of(candidate);
        if (racy(s)) trusted = false;
        a.looked_at.emplace_back(candidate, s);
        if (executable(candidate)) {
            a.found = std::filesystem::path(std::move(candidate));
            break;
        }
    }
    return a;
}

bool still_current(const Answer& a) {
    for (const auto& [path, stamp] : a.looked_at)
        if (!(stamp_of(path) == stamp)) return false;
    return true;
}

}  // namespace

PathPin::PathPin() : outer_(t_pin) { t_pin = this; }
PathPin::~PathPin() { t_pin = outer_; }

std::optional<std::filesystem::path> find_program(std::string_view program) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string_view::npos) {
        std::filesystem::path p(program);
        if (executable(p)) return p;
        return std::nullopt;
    }
    const char* env = std::getenv("PATH");
    const std::string path_variable = env ? env : "/usr/local/bin:/usr/bin:/bin";

    // The outermost pin on this thread: its first look stamps the directories for them all.
    PathPin* pin = t_pin;
    while (pin && pin->outer_) pin = pin->outer_;

    std::lock_guard lock(g_mutex);
    Reading& r = g_reading;
    const bool pinned = pin && pin->generation_ == r.generation && r.generation != 0 &&
                        r.path_variable == path_variable;
    if (!pinned) {
        std::vector<Stamp> stamps;
        bool same = r.generation != 0 && r.trusted && r.path_variable == path_variable;
        if (same) {
            stamps.reserve(r.dirs.size());
            for (const auto& dir : r.dirs) stamps.push_back(stamp_of(dir));
            same = stamps == r.stamps;
        }
        if (!same) {
            r = Reading{};
            r.path_variable = path_variable;
            for (const auto& dir : textutil::split(path_variable, ':'))
                if (!dir.empty()) r.dirs.emplace_back(dir);  // empty: the working directory
            r.trusted = true;
            for (const auto& dir : r.dirs) {
                r.stamps.push_back(stamp_of(dir));
                if (racy(r.stamps.back())) r.trusted = false;
            }
            r.generation = ++g_generations;
        }
        if (pin) pin->generation_ = r.generation;
    }
    if (auto it = r.answers.find(program); it != r.answers.end()) {
        if (still_current(it->second)) return it->second.found;
        r.answers.erase(it);
    }
    bool trusted = r.trusted;
    Answer a = search(r.dirs, program, trusted);
    auto found = a.found;
    // A directory or an entry changed a moment ago is looked at again next time.
    if (trusted) r.answers.emplace(std::string(program), std::move(a));
    return found;
}

}  // namespace timedexec
