/*
 * Stores string values by key in one JSON file per app id. Nothing is cached: each get reads the
 * file afresh, and each set reads it, changes one key and writes the whole object back.
 */
#include "settings/window_state.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "basedirs/basedirs.h"
#include "records/records.h"
#include "safewrite/safewrite.h"
#include "safewrite/stored.h"
#include "vyrn_rt/log.h"

namespace settings::persist {

namespace {
// Anything but an object is refused, since the callers look up and assign by string key, which
// nlohmann::json does not allow on an array or a number.
std::expected<nlohmann::json, std::string> decode_store(std::string_view text) {
    auto j = records::parse_value<nlohmann::json>(text);
    if (!j) return std::unexpected(j.error().message);
    if (!j->is_object()) return std::unexpected(std::string("not a JSON object"));
    return std::move(*j);
}

// Mode 0600 limits the file to its owner.
bool write_store(const std::string& path, const nlohmann::json& j) {
    return safewrite::write_creating_parent_with_mode(path, j.dump(2), 0600).has_value();
}

// A damaged store is kept aside (numbered) and what can still be read of it goes on.
nlohmann::json read_store(const std::string& path) {
    const safewrite::Recovery<nlohmann::json> recovery{
        .salvage = [](std::string_view text) -> std::optional<nlohmann::json> {
            auto kept = records::salvage(text);
            // An empty result counts as nothing salvaged.
            if (!kept.is_object() || kept.empty()) return std::nullopt;
            return nlohmann::json::parse(kept.dump());
        },
        .write_back = [&](const nlohmann::json& j) -> std::expected<void, std::string> {
            if (!write_store(path, j)) return std::unexpected(std::string("could not write"));
            return {};
        },
    };
    auto found = safewrite::read_stored<nlohmann::json>(path, decode_store, recovery);
    // A failed read also ends as an empty object, so get and set have no error to handle.
    if (!found) return nlohmann::json::object();
    if (const auto& damage = found->damage)
        vyrn_rt::log::warn(
            "vyrn::settings", "window state is damaged; kept aside",
            {{"path", path}, {"error", damage->reason}, {"kept_as", damage->kept_as.string()}});
    return std::move(found->value).value_or(nlohmann::json::object());
}
}  // namespace

FileStore::FileStore(std::string path) : path_(std::move(path)) {}

std::optional<std::string> FileStore::get(const std::string& key) const {
    auto j = read_store(path_);
    auto it = j.find(key);
    // A value of another JSON type is treated like a missing key.
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool FileStore::set(const std::string& key, const std::string& value) {
    auto j = read_store(path_);
    j[key] = value;
    return write_store(path_, j);
}

std::unique_ptr<vyrn_ui::persist::Store> open(const std::string& app_id) {
    auto dir = basedirs::state_dir();
    // A slash would make the id name a file in another directory. The id "demo" gives
    // vyrn/ui/demo.json under the state directory.
    if (!dir || app_id.empty() || app_id.find('/') != std::string::npos) return nullptr;
    return std::make_unique<FileStore>((*dir / "vyrn" / "ui" / (app_id + ".json")).string());
}

}  // namespace settings::persist
