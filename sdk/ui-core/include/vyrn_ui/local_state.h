#pragma once
// LocalState: a value cell shared between owners and threads.
//
// Publishing first asks the wake handle for authorisation (refused: the value is dropped and no
// lock is taken), then stores the value and adds one to the version, unless the version is
// already at its largest, in which case the value is dropped and the stored one stays. Reading
// returns a copy. A lock held by a thread that died is not special: std::shared_mutex has no
// poisoning, which is what the cell wants anyway.

#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "vyrn_ui/wake.h"

namespace vyrn_ui {

template <typename T>
class LocalState {
  public:
    explicit LocalState(T initial = T{}) : inner_(std::make_shared<Inner>(std::move(initial))) {}

    static LocalState new_(T initial) { return LocalState(std::move(initial)); }

    // The new version when the value was stored, nothing when it was dropped.
    std::optional<uint64_t> publish(T value) const {
        if (!inner_->wake.authorize_publication()) return std::nullopt;
        std::unique_lock lock(inner_->mutex);
        if (inner_->version == std::numeric_limits<uint64_t>::max()) return std::nullopt;
        inner_->value = std::move(value);
        return ++inner_->version;
    }

    T get() const {
        std::shared_lock lock(inner_->mutex);
        return inner_->value;
    }

    // Whether two handles share one cell.
    bool same_cell(const LocalState& other) const { return inner_ == other.inner_; }

    // Test support: put the version where a test needs it.
    void set_version_for_tests(uint64_t v) const {
        std::unique_lock lock(inner_->mutex);
        inner_->version = v;
    }
    uint64_t version_for_tests() const {
        std::shared_lock lock(inner_->mutex);
        return inner_->version;
    }

  private:
    struct Inner {
        explicit Inner(T v) : value(std::move(v)) {}
        mutable std::shared_mutex mutex;
        T value;
        uint64_t version = 0;
        WakeHandle wake = WakeHandle::new_handle();
    };
    std::shared_ptr<Inner> inner_;
};

}  // namespace vyrn_ui
