#pragma once
// A section's built resource kept until what it was built from changes. The tree is asked for
// again and again with nothing changed (each look the window publishes, each lookup of another
// program), and a section listing hundreds of applications takes milliseconds to build: a tree
// whose inputs stand copies the kept resource instead (a copy shares its lists).
//
// The key is everything the builder reads; a builder that reads anything else (a service, the
// clock) is not kept.

#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "crdt/document.h"
#include "vyrn_actions/resource.h"

namespace settings::resources {

// What a builder read of the control document: its heads name its content, whichever copy of
// it is passed. A null document reads as an empty one, and so compares equal to it.
using DocumentRevision = std::vector<crdt::ChangeHash>;
inline DocumentRevision document_revision(const crdt::Document* document) {
    return document ? document->heads() : DocumentRevision{};
}

// One kept resource and the key it was built from. Thread-safe; the build runs outside the
// lock, so two threads that miss at once both build and the later one is kept.
template <class Key>
class KeptResource {
  public:
    template <class Build>
    vyrn_actions::Resource get(Key key, Build&& build) {
        return get(std::move(key), true, std::forward<Build>(build));
    }
    // As above; `trusted` false (a file stamp in the key taken too soon after a change to tell
    // it from the next one) builds again whatever the key.
    template <class Build>
    vyrn_actions::Resource get(Key key, bool trusted, Build&& build) {
        if (trusted) {
            std::lock_guard lock(mutex_);
            if (kept_ && kept_->first == key) return kept_->second;
        }
        vyrn_actions::Resource built = std::forward<Build>(build)();
        std::lock_guard lock(mutex_);
        kept_.emplace(std::move(key), built);
        return built;
    }

  private:
    std::mutex mutex_;
    std::optional<std::pair<Key, vyrn_actions::Resource>> kept_;
};

}  // namespace settings::resources
