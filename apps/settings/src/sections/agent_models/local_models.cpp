// The local model service's snapshot, as the Agent Models section reads it.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <textutil/textutil.hpp>
#include <utility>
#include <vector>

#include "settings/sections/agent_models/resources.h"
#include "timedexec/timedexec.hpp"

namespace settings::live {

namespace {

std::expected<LocalModelSnapshot::Package, std::string> read_package(const nlohmann::json& j) {
    if (!j.is_object()) return std::unexpected(std::string("package is not an object"));
    LocalModelSnapshot::Package p;
    for (auto [key, field] :
         {std::pair{"id", &p.id}, std::pair{"name", &p.name}, std::pair{"revision", &p.revision}}) {
        auto it = j.find(key);
        if (it == j.end() || !it->is_string())
            return std::unexpected("package: missing field `" + std::string(key) + "`");
        *field = it->get<std::string>();
    }
    return p;
}

const nlohmann::json* member(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace

std::expected<LocalModelSnapshot, std::string> parse_local_model_snapshot(std::string_view text) {
    nlohmann::json doc;
    try {
        doc = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    if (!doc.is_object()) return std::unexpected(std::string("snapshot is not an object"));
    LocalModelSnapshot snap;
    const auto* hw = member(doc, "hardware");
    const auto* fit = hw && hw->is_object() ? member(*hw, "fit") : nullptr;
    if (!fit || !fit->is_string())
        return std::unexpected(std::string("missing field `hardware.fit`"));
    snap.fit = fit->get<std::string>();
    static const std::vector<std::string> fits{"excellent", "good", "tight", "unsupported"};
    if (std::find(fits.begin(), fits.end(), snap.fit) == fits.end())
        return std::unexpected("unknown variant `" + snap.fit + "`");

    if (const auto* rec = member(doc, "recommendation")) {
        auto p = read_package(*rec);
        if (!p) return std::unexpected(p.error());
        snap.recommendation = std::move(*p);
    }
    if (const auto* models = member(doc, "models")) {
        if (!models->is_array()) return std::unexpected(std::string("`models` is not an array"));
        for (const auto& m : *models) {
            if (!m.is_object()) return std::unexpected(std::string("model is not an object"));
            const auto* pkg = member(m, "package");
            if (!pkg) return std::unexpected(std::string("model: missing field `package`"));
            auto p = read_package(*pkg);
            if (!p) return std::unexpected(p.error());
            const auto* phase = member(m, "phase");
            const auto* state = phase && phase->is_object() ? member(*phase, "state") : nullptr;
            if (!state || !state->is_string())
                return std::unexpected(std::string("model: missing field `phase`"));
            LocalModelSnapshot::Installed installed{std::move(*p), state->get<std::string>(),
                                                    false};
            if (installed.state == "ready") {
                const auto* running = member(*phase, "running");
                if (!running || !running->is_boolean())
                    return std::unexpected(std::string("phase: missing field `running`"));
                installed.running = running->get<bool>();
            } else if (installed.state != "downloading" && installed.state != "installing" &&
                       installed.state != "error") {
                return std::unexpected("unknown variant `" + installed.state + "`");
            }
            snap.models.push_back(std::move(installed));
        }
    }
    if (const auto* setup = member(doc, "accelerator_setup")) {
        const auto* status = setup->is_object() ? member(*setup, "status") : nullptr;
        const auto* state = status && status->is_object() ? member(*status, "state") : nullptr;
        if (!state || !state->is_string())
            return std::unexpected(std::string("accelerator_setup: missing `status`"));
        snap.accelerator_state = state->get<std::string>();
    }
    return snap;
}

namespace {

// The model manager the snapshot comes from: its path on PATH and what identifies this copy
// of it, so a replaced program is read afresh.
struct Program {
    std::string path;
    std::int64_t mtime_ns = 0;
    std::int64_t size = 0;
    std::uint64_t inode = 0;
    bool operator==(const Program&) const = default;
};

std::optional<Program> find_model_manager() {
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    for (const std::string& dir : textutil::split(path, ':')) {
        if (dir.empty()) continue;
        std::string candidate = dir + "/vyrn-model-manager";
        struct stat st {};
        if (::stat(candidate.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            ::access(candidate.c_str(), X_OK) != 0)
            continue;
        return Program{std::move(candidate),
                       std::int64_t(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                       std::int64_t(st.st_size), std::uint64_t(st.st_ino)};
    }
    return std::nullopt;
}

std::expected<LocalModelSnapshot, std::string> run_snapshot(const std::string& program) {
    const std::vector<std::string> args{"snapshot", "--format", "json"};
    auto out = timedexec::run(program, args, std::nullopt, 1u << 20, kModelSnapshotBoundSecs);
    if (!out) return std::unexpected("model service is unavailable: " + out.error().text());
    if (!out->success()) return std::unexpected(std::string("model service refused the snapshot"));
    auto snap = parse_local_model_snapshot(out->stdout);
    if (!snap) return std::unexpected("model service returned invalid status: " + snap.error());
    return snap;
}

}  // namespace

std::expected<LocalModelSnapshot, std::string> local_model_snapshot() {
    // Every published tree reads the snapshot; most machines have no model manager, and one
    // that has answers the same for a moment, so neither is asked again within that moment.
    static std::mutex mutex;
    static std::optional<Program> cached_program;
    static std::optional<std::expected<LocalModelSnapshot, std::string>> cached;
    static std::chrono::steady_clock::time_point read_at;
    constexpr auto kFresh = std::chrono::seconds(1);

    auto program = find_model_manager();
    if (!program)
        return std::unexpected(
            std::string("model service is unavailable: vyrn-model-manager "
                        "is not installed"));
    std::lock_guard lock(mutex);
    const auto now = std::chrono::steady_clock::now();
    if (cached && cached_program == program && now - read_at < kFresh) return *cached;
    cached = run_snapshot(program->path);
    cached_program = program;
    read_at = std::chrono::steady_clock::now();
    return *cached;
}

}  // namespace settings::live
