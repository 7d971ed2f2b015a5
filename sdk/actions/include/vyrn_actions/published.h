#pragma once
// One look at a window's published resources, as the action host answers `list` and `show`
// from it: built once by the window's thread, then read by any thread (the host's own thread
// answers readers from it while the window is busy with other work). The `list` answer and each
// `show` answer are made once and shared by every reader of this look.

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrn_actions/resource.h"

namespace vyrn_actions {

// {"id","kind","title","parent","depth","actions":N} of `r` and its children, depth first.
void flatten_resource(const Resource& r, const Resource* parent, int depth, Json& out);
// An action as `show` describes it: id, title, description, operation type, effect, marks,
// contract and input schema.
Json action_json(const ActionSpec& spec);
// The `show` answer of `r` under `parent_id` (empty for a top resource).
Json show_answer(const Resource& r, std::string_view parent_id);

// Depth-first search; `parent` gets the resource above the hit (null at the top).
const Resource* find_resource_in(const std::vector<Resource>& list, std::string_view id,
                                 const Resource** parent = nullptr, const Resource* up = nullptr);

class PublishedTree {
  public:
    explicit PublishedTree(std::vector<Resource> roots) : roots_(std::move(roots)) {}
    PublishedTree(const PublishedTree&) = delete;
    PublishedTree& operator=(const PublishedTree&) = delete;

    const std::vector<Resource>& roots() const { return roots_; }
    // The `list` answer as it goes on the wire (without newline or "id").
    const std::string& list_text() const;
    // The `show` answer of the resource with this id; nothing when this look does not hold it.
    std::optional<std::string> show_text(std::string_view id) const;

  private:
    std::vector<Resource> roots_;
    mutable std::once_flag list_once_;
    mutable std::string list_;
    mutable std::mutex shown_m_;
    mutable std::map<std::string, std::string, std::less<>> shown_;
};

}  // namespace vyrn_actions
