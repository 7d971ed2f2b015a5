// The published tree's answers: made once per look, shared by every reader.
#include "vyrn_actions/published.h"

#include "vyrn_actions/host.h"

namespace vyrn_actions {

void flatten_resource(const Resource& r, const Resource* parent, int depth, Json& out) {
    Json e = Json::object();
    e["id"] = r.id();
    e["kind"] = r.kind();
    e["title"] = r.title();
    e["parent"] = parent ? Json(parent->id()) : Json(nullptr);
    e["depth"] = depth;
    e["actions"] = r.actions().size();
    out.push_back(std::move(e));
    for (const auto& c : r.children()) flatten_resource(c, &r, depth + 1, out);
}

Json action_json(const ActionSpec& spec) {
    Json a = Json::object();
    a["id"] = spec.id;
    a["title"] = spec.title;
    a["description"] = spec.description ? Json(*spec.description) : Json(nullptr);
    a["operation_type"] = spec.operation_type ? Json(*spec.operation_type) : Json(nullptr);
    a["effect"] = spec.effect_code();
    a["destructive"] = spec.is_destructive;
    a["privileged"] = spec.is_privileged;
    if (spec.contract) {
        Json c = Json::object();
        c["tags"] = spec.contract->tags;
        c["scope"] =
            spec.contract->scope == ActionContract::Scope::Setting ? "setting" : "device-operation";
        a["contract"] = std::move(c);
    } else {
        a["contract"] = nullptr;
    }
    a["input"] = spec.input();
    return a;
}

Json show_answer(const Resource& r, std::string_view parent_id) {
    Json j = Json::object();
    j["id"] = r.id();
    j["kind"] = r.kind();
    j["title"] = r.title();
    j["parent"] = parent_id.empty() ? Json(nullptr) : Json(std::string(parent_id));
    Json children = Json::array();
    for (const auto& c : r.children()) children.push_back(c.id());
    j["children"] = std::move(children);
    Json actions = Json::array();
    for (const auto& spec : r.actions()) actions.push_back(action_json(spec));
    j["actions"] = std::move(actions);
    Json a = Json::object();
    a["ok"] = true;
    a["resource"] = std::move(j);
    return a;
}

const Resource* find_resource_in(const std::vector<Resource>& list, std::string_view id,
                                 const Resource** parent, const Resource* up) {
    for (const auto& r : list) {
        if (r.id() == id) {
            if (parent) *parent = up;
            return &r;
        }
        if (auto* hit = find_resource_in(r.children(), id, parent, &r)) return hit;
    }
    return nullptr;
}

const std::string& PublishedTree::list_text() const {
    std::call_once(list_once_, [this] {
        Json list = Json::array();
        for (const auto& r : roots_) flatten_resource(r, nullptr, 0, list);
        Json a = Json::object();
        a["ok"] = true;
        a["resources"] = std::move(list);
        list_ = host::answer_text(a);
    });
    return list_;
}

std::optional<std::string> PublishedTree::show_text(std::string_view id) const {
    {
        std::lock_guard lock(shown_m_);
        if (auto it = shown_.find(id); it != shown_.end()) return it->second;
    }
    const Resource* parent = nullptr;
    const Resource* found = find_resource_in(roots_, id, &parent);
    if (!found) return std::nullopt;
    std::string text = host::answer_text(show_answer(*found, parent ? parent->id() : ""));
    std::lock_guard lock(shown_m_);
    return shown_.emplace(std::string(id), std::move(text)).first->second;
}

}  // namespace vyrn_actions
