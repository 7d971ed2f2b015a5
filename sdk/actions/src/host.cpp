// Paths, peer checks and request parsing of the action host.
#include "vyrn_actions/host.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "records/records.h"

namespace vyrn_actions::host {

// Only the user id decides; pid and gid are not looked at. Root gets no exception: with own_uid
// 1000, a peer with uid 0 is refused.
std::expected<void, std::string> check_peer(const PeerCredentials& peer, uid_t own_uid) {
    if (peer.uid == own_uid) return {};
    return std::unexpected(fmt::format("caller {} belongs to another user (uid {}, ours {})",
                                       describe_peer(peer), peer.uid, own_uid));
}

std::string describe_peer(const PeerCredentials& peer) {
    std::string name;
    if (peer.pid > 0) {
        std::ifstream in(fmt::format("/proc/{}/comm", peer.pid));
        std::getline(in, name);
        // Command names are at most 15 bytes; keep only printable ASCII so a name cannot forge
        // lines in a log or on the confirmation card.
        std::erase_if(name, [](char c) { return c < 0x20 || c > 0x7e; });
    }
    // Reached without a positive pid, when the comm entry cannot be read, or when the filter left
    // nothing. Pid 0 and uid 1000 give "unknown program (pid 0, uid 1000)".
    if (name.empty()) name = "unknown program";
    return fmt::format("{} (pid {}, uid {})", name, peer.pid, peer.uid);
}

namespace {

// Creates one level only, so parents come first. A directory that exists already is accepted if it
// belongs to uid, and its mode is then corrected.
std::expected<void, std::string> ensure_private_dir(const std::filesystem::path& dir, uid_t uid) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(
            fmt::format("cannot create {}: {}", dir.string(), std::strerror(errno)));
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link under this name fails the directory test
    // below instead of leading elsewhere.
    if (::lstat(dir.c_str(), &st) != 0) {
        return std::unexpected(
            fmt::format("cannot inspect {}: {}", dir.string(), std::strerror(errno)));
    }
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(fmt::format("{} is not a directory", dir.string()));
    if (st.st_uid != uid)
        return std::unexpected(fmt::format("{} belongs to another user", dir.string()));
    // Mode 0755 becomes 0700. Bits above 0777, such as setgid, are masked out of the comparison
    // and do not trigger a change by themselves.
    if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
        return std::unexpected(
            fmt::format("cannot make {} private: {}", dir.string(), std::strerror(errno)));
    }
    return {};
}

// Keeps the name a single path component, so joining it cannot leave the directory. A zero byte
// would end the path early once it is passed as a C string.
bool plain_file_name(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

std::expected<std::filesystem::path, std::string> prepare_socket_path(
    const std::string& runtime_dir, std::string_view app_id, uid_t uid) {
    if (runtime_dir.empty()) return std::unexpected("XDG_RUNTIME_DIR is not set");
    if (!plain_file_name(app_id))
        return std::unexpected(fmt::format("app id `{}` is not a plain name", app_id));
    struct stat st {};
    // stat follows links here, unlike the check of the two directories below: the runtime
    // directory itself may be reached through a symbolic link.
    if (::stat(runtime_dir.c_str(), &st) != 0) {
        return std::unexpected(fmt::format("XDG_RUNTIME_DIR {} cannot be used: {}", runtime_dir,
                                           std::strerror(errno)));
    }
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(fmt::format("XDG_RUNTIME_DIR {} is not a directory", runtime_dir));
    if (st.st_uid != uid) {
        return std::unexpected(fmt::format("XDG_RUNTIME_DIR {} belongs to another user (uid {})",
                                           runtime_dir, st.st_uid));
    }
    std::filesystem::path vyrn = std::filesystem::path(runtime_dir) / "vyrn";
    if (auto r = ensure_private_dir(vyrn, uid); !r) return std::unexpected(r.error());
    std::filesystem::path actions = vyrn / "actions";
    if (auto r = ensure_private_dir(actions, uid); !r) return std::unexpected(r.error());
    auto path = actions / (std::string(app_id) + ".sock");
    // The path needs room for its terminating zero, hence >=. With the 108 bytes Linux gives
    // sun_path, 107 bytes fit and 108 are refused.
    if (path.native().size() >= sizeof(sockaddr_un{}.sun_path)) {
        return std::unexpected(
            fmt::format("socket path {} is too long for a Unix socket", path.string()));
    }
    return path;
}

std::expected<std::filesystem::path, std::string> default_socket_path(std::string_view app_id) {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    return prepare_socket_path(dir ? dir : "", app_id, ::geteuid());
}

// Must build the same layout as prepare_socket_path, or clients look for the host in the wrong
// place. It creates and inspects nothing; a missing socket shows up only on connecting.
std::expected<std::filesystem::path, std::string> client_socket_path(std::string_view app_id) {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || !*dir) return std::unexpected("XDG_RUNTIME_DIR is not set; pass --socket PATH");
    return std::filesystem::path(dir) / "vyrn" / "actions" / (std::string(app_id) + ".sock");
}

Json error_answer(std::string_view code, std::string_view message) {
    Json j = Json::object();
    j["ok"] = false;
    j["error"] = std::string(message);
    j["code"] = std::string(code);
    return j;
}

// A success is an object whose "op" is one of kRequestNames, which later code reads without
// checking again. A failure is an answer ready to send; it repeats the request's "id" once an
// object could be read, so the first two refusals carry none.
std::expected<Json, Json> parse_request_line(std::string_view line) {
    // Lets clients end their lines with CR LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Bounded before anything is built: the request is copied, compared and written back later.
    // Repeated keys are kept so that they are refused here, before anything reads a member
    // (a re-encoded payload would otherwise carry only one of them).
    auto parsed = records::parse(line);
    if (!parsed) {
        return std::unexpected(error_answer(
            "malformed", fmt::format("malformed request: {}", parsed.error().message)));
    }
    Json j = std::move(*parsed);
    if (!j.is_object())
        return std::unexpected(error_answer("malformed", "malformed request: not a JSON object"));
    if (auto repeated = records::refuse_repeated_keys(j); !repeated) {
        // Inside the arguments or the payload the answer is the one their decoding gives.
        const char* code = "malformed";
        std::string message = "malformed request: " + repeated.error().message;
        // Finds where the repeat lies, to choose the code; the arguments are looked at before the
        // payload. With {"op":"invoke","args":{"a":1,"a":2}} the code is invalid_arguments, while
        // a repeated "op" alone matches neither member and stays malformed.
        for (const auto& [member, member_code] :
             {std::pair{"args", "invalid_arguments"}, std::pair{"payload", "operation_refused"}}) {
            auto it = j.find(member);
            if (it == j.end()) continue;
            if (auto inner = records::refuse_repeated_keys(*it); !inner) {
                code = member_code;
                message = inner.error().message;
                break;
            }
        }
        auto answer = error_answer(code, message);
        if (auto id = j.find("id"); id != j.end()) answer["id"] = *id;
        return std::unexpected(std::move(answer));
    }
    auto op = j.find("op");
    if (op == j.end() || !op->is_string()) {
        auto answer = error_answer("malformed", "malformed request: no \"op\" text");
        if (auto id = j.find("id"); id != j.end()) answer["id"] = *id;
        return std::unexpected(std::move(answer));
    }
    const auto& name = op->get_ref<const std::string&>();
    if (std::find(std::begin(kRequestNames), std::end(kRequestNames), name) ==
        std::end(kRequestNames)) {
        // Cut and stripped because the text goes back to the caller. The cast keeps bytes from
        // 0x80 up, which as signed chars would count as below 0x20 and take non-ASCII letters with
        // them.
        std::string shown = name.substr(0, 64);
        std::erase_if(shown, [](char c) { return static_cast<unsigned char>(c) < 0x20; });
        auto answer =
            error_answer("unknown_request",
                         fmt::format("unknown request `{}`; known requests: list, show, describe, "
                                     "invoke, operation, poll, search, present",
                                     shown));
        if (auto id = j.find("id"); id != j.end()) answer["id"] = *id;
        return std::unexpected(std::move(answer));
    }
    return j;
}

}  // namespace vyrn_actions::host
