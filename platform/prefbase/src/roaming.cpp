#include "prefbase/roaming.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "hw_files.hpp"

namespace prefbase::roaming_provenance {

using Json = nlohmann::ordered_json;

namespace {

std::expected<ProvenanceEntry, std::string> entry_from(const Json& j, const std::string& where) {
    if (!j.is_object()) return std::unexpected(fmt::format("{}: expected an object", where));
    auto s = j.find("source");
    auto r = j.find("revision");
    if (s == j.end() || !s->is_string()) return std::unexpected(fmt::format("{}: missing source", where));
    if (r == j.end() || !r->is_number_unsigned())
        return std::unexpected(fmt::format("{}: revision must be a non-negative integer", where));
    return ProvenanceEntry{s->get<std::string>(), r->get<std::uint64_t>()};
}

Json entry_to(const ProvenanceEntry& e) { return Json{{"source", e.source}, {"revision", e.revision}}; }

template <class Rec>
std::expected<void, std::string> read_common(const Json& j, const std::string& where, Rec& rec) {
    auto name = j.find("name");
    if (name == j.end() || !name->is_string()) return std::unexpected(fmt::format("{}: missing name", where));
    rec.name = name->get<std::string>();
    auto resolved = j.find("resolved");
    if (resolved == j.end()) return std::unexpected(fmt::format("{}: missing resolved entry", where));
    auto e = entry_from(*resolved, where + ".resolved");
    if (!e) return std::unexpected(e.error());
    rec.resolved = *e;
    if (auto alts = j.find("alternatives"); alts != j.end() && !alts->is_null()) {
        if (!alts->is_array()) return std::unexpected(fmt::format("{}.alternatives: expected a list", where));
        for (std::size_t i = 0; i < alts->size(); ++i) {
            auto a = entry_from((*alts)[i], fmt::format("{}.alternatives[{}]", where, i));
            if (!a) return std::unexpected(a.error());
            rec.alternatives.push_back(*a);
        }
    }
    return {};
}

template <class Rec>
Json write_common(const Rec& rec) {
    Json alts = Json::array();
    for (const auto& a : rec.alternatives) alts.push_back(entry_to(a));
    return Json{{"name", rec.name}, {"resolved", entry_to(rec.resolved)}, {"alternatives", std::move(alts)}};
}

}  // namespace

std::optional<std::filesystem::path> path() { return prefbase::detail::vyrn_config_file("roaming-provenance.json"); }

std::expected<RoamingProvenance, ProvenanceError> RoamingProvenance::load_at(const std::filesystem::path& file) {
    std::ifstream probe(file, std::ios::binary);
    if (!probe) return std::unexpected(ProvenanceError{fmt::format("cannot read {}: {}", file.string(), std::strerror(errno))});
    probe.close();
    auto text = prefbase::detail::read_file(file);
    if (!text) return std::unexpected(ProvenanceError{fmt::format("cannot read {}", file.string())});
    Json doc;
    try {
        doc = Json::parse(*text);
    } catch (const nlohmann::json::exception& e) {
        return std::unexpected(ProvenanceError{fmt::format("{} is not valid JSON: {}", file.string(), e.what())});
    }
    if (!doc.is_object()) return std::unexpected(ProvenanceError{fmt::format("{}: expected an object", file.string())});
    RoamingProvenance out;
    if (auto s = doc.find("settings"); s != doc.end() && !s->is_null()) {
        if (!s->is_array()) return std::unexpected(ProvenanceError{"settings: expected a list"});
        for (std::size_t i = 0; i < s->size(); ++i) {
            RoamingSetting rec;
            if (auto r = read_common((*s)[i], fmt::format("settings[{}]", i), rec); !r)
                return std::unexpected(ProvenanceError{r.error()});
            out.settings.push_back(std::move(rec));
        }
    }
    if (auto w = doc.find("wifi_profiles"); w != doc.end() && !w->is_null()) {
        if (!w->is_array()) return std::unexpected(ProvenanceError{"wifi_profiles: expected a list"});
        for (std::size_t i = 0; i < w->size(); ++i) {
            const std::string where = fmt::format("wifi_profiles[{}]", i);
            RoamingWifiProfile rec;
            if (auto r = read_common((*w)[i], where, rec); !r) return std::unexpected(ProvenanceError{r.error()});
            auto kind = (*w)[i].find("kind");
            if (kind == (*w)[i].end() || !kind->is_string())
                return std::unexpected(ProvenanceError{where + ": missing kind"});
            rec.kind = kind->get<std::string>();
            out.wifi_profiles.push_back(std::move(rec));
        }
    }
    return out;
}

std::expected<void, ProvenanceError> RoamingProvenance::save_at(const std::filesystem::path& file) const {
    Json settings_json = Json::array();
    for (const auto& s : settings) settings_json.push_back(write_common(s));
    Json wifi_json = Json::array();
    for (const auto& w : wifi_profiles) {
        Json j = write_common(w);
        j["kind"] = w.kind;
        wifi_json.push_back(std::move(j));
    }
    Json doc{{"version", 1}, {"settings", std::move(settings_json)}, {"wifi_profiles", std::move(wifi_json)}};
    if (auto r = prefbase::detail::write_atomic(file, doc.dump(2), 0600); !r)
        return std::unexpected(ProvenanceError{r.error()});
    return {};
}

}  // namespace prefbase::roaming_provenance
