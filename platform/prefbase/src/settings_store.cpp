#include "prefbase/settings_store.h"

#include <basedirs/basedirs.h>
#include <fcntl.h>
#include <records/records.h>
#include <unistd.h>
#include <vyrn_rt/log.h>

#include <cerrno>
#include <mutex>
#include <textutil/textutil.hpp>

namespace prefbase {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

namespace {

std::mutex& writer_lock() {
    static std::mutex m;
    return m;
}

}  // namespace

std::optional<fs::path> settings_path() { return config_path("settings.json"); }

std::optional<fs::path> config_path(std::string_view name) {
    auto dir = basedirs::config_dir();
    if (!dir) return std::nullopt;
    return *dir / "vyrn" / fs::path(name);
}

std::expected<std::string, IoError> read_text(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::from_errno(errno, "could not read", path));
    std::string out;
    char buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            int err = errno;
            ::close(fd);
            return std::unexpected(IoError::from_errno(err, "could not read", path));
        }
        if (n == 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::expected<json, IoError> load_at(const fs::path& path) {
    auto text = read_text(path);
    if (!text) return std::unexpected(text.error());
    auto value = records::parse_value<json>(*text);
    if (!value)
        return std::unexpected(IoError::other(path.string() + ": " + value.error().message));
    return std::move(*value);
}

json load_section(std::string_view name) {
    auto path = settings_path();
    if (!path) return json::object();
    auto doc = load_at(*path);
    if (!doc || !doc->is_object()) return json::object();
    auto it = doc->find(std::string(name));
    if (it == doc->end() || !it->is_object()) return json::object();
    return *it;
}

Status edit_document_at(const fs::path& path, const DocumentEdit& edit) {
    std::lock_guard lock(writer_lock());
    if (auto s = safewrite::create_parent_dirs(path.parent_path()); !s) return s;

    std::string current;
    if (auto text = read_text(path)) {
        current = std::move(*text);
    } else if (text.error().code != std::errc::no_such_file_or_directory) {
        return std::unexpected(text.error());
    }

    auto parsed = records::parse_value<json>(current);
    json doc = parsed ? std::move(*parsed) : json(nullptr);
    if (!doc.is_object()) {
        if (!textutil::is_blank(current)) {
            auto aside = safewrite::aside_path(path);
            if (auto s = safewrite::write_with_mode(aside, current, 0600); !s) return s;
            vyrn_rt::log::warn(
                "vyrn::prefbase", "settings document is damaged; kept aside and started afresh",
                {{"path", path.string()},
                 {"error", parsed ? std::string("not a JSON object") : parsed.error().message},
                 {"kept_as", aside.string()}});
        }
        doc = json::object();
    }

    if (auto s = edit(doc); !s) return s;

    std::string text;
    try {
        text = doc.dump(2, ' ', false, json::error_handler_t::strict);
    } catch (const std::exception& e) {
        return std::unexpected(
            IoError::other(std::string("could not serialise the settings document: ") + e.what()));
    }
    return safewrite::write(path, text);
}

std::expected<std::optional<fs::path>, IoError> set_aside_if_damaged(const fs::path& path) {
    std::lock_guard lock(writer_lock());
    auto text = read_text(path);
    if (!text) {
        if (text.error().code == std::errc::no_such_file_or_directory)
            return std::optional<fs::path>{};
        return std::unexpected(text.error());
    }
    if (textutil::is_blank(*text)) return std::optional<fs::path>{};
    auto parsed = records::parse_value<json>(*text);
    if (parsed && parsed->is_object()) return std::optional<fs::path>{};
    auto aside = safewrite::move_aside(path);
    if (!aside) return std::unexpected(aside.error());
    vyrn_rt::log::warn(
        "vyrn::prefbase", "settings document is damaged; kept aside and started from the defaults",
        {{"path", path.string()},
         {"error", parsed ? std::string("not a JSON object") : parsed.error().message},
         {"kept_as", aside->string()}});
    return std::optional<fs::path>(*aside);
}

Status update_section(std::string_view name, const json& object) {
    auto path = settings_path();
    if (!path) return std::unexpected(IoError::other("no config dir"));
    return edit_document_at(*path, [&](json& doc) -> Status {
        json& section = doc[std::string(name)];
        if (!section.is_object()) section = json::object();
        if (object.is_object())
            for (auto it = object.begin(); it != object.end(); ++it) section[it.key()] = it.value();
        return {};
    });
}

Status update_section_at(const fs::path& path, std::string_view name, const json& object) {
    return edit_document_at(path, [&](json& doc) -> Status {
        doc[std::string(name)] = object;
        return {};
    });
}

}  // namespace prefbase
