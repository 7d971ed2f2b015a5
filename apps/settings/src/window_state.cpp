#include "settings/window_state.h"

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <utility>

#include "basedirs/basedirs.h"
#include "records/records.h"
#include "safewrite/safewrite.h"

namespace settings::persist {

namespace {
nlohmann::json read_store(const std::string& path) {
    std::ifstream in(path);
    if (!in) return nlohmann::json::object();
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    auto j = records::parse_value<nlohmann::json>(text);
    return j && j->is_object() ? std::move(*j) : nlohmann::json::object();
}
}  // namespace

FileStore::FileStore(std::string path) : path_(std::move(path)) {}

std::optional<std::string> FileStore::get(const std::string& key) const {
    auto j = read_store(path_);
    auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool FileStore::set(const std::string& key, const std::string& value) {
    auto j = read_store(path_);
    j[key] = value;
    return safewrite::write_creating_parent_with_mode(path_, j.dump(2), 0600).has_value();
}

std::unique_ptr<vyrn_ui::persist::Store> open(const std::string& app_id) {
    auto dir = basedirs::state_dir();
    if (!dir || app_id.empty() || app_id.find('/') != std::string::npos) return nullptr;
    return std::make_unique<FileStore>((*dir / "vyrn" / "ui" / (app_id + ".json")).string());
}

}  // namespace settings::persist
