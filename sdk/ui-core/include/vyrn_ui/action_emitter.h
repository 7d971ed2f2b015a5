#pragma once
// ActionEmitter: turns values chosen in a widget into queued invocations of the widget's bound
// action, keeping at most the newest 64 until the toolkit takes them.

#include <cstddef>
#include <deque>
#include <expected>
#include <optional>
#include <string_view>

#include "vyrn_actions/args.h"
#include "vyrn_actions/binding.h"
#include "vyrn_actions/error.h"

namespace vyrn_ui {

namespace detail {
// Logs the eviction warning with the bound action's address.
void warn_backlog_full(std::string_view resource_id, std::string_view action);
}  // namespace detail

template <class T>
class ActionEmitter {
  public:
    static constexpr std::size_t kCapacity = 64;

    explicit ActionEmitter(vyrn_actions::ActionBinding<T> binding, bool enabled = true)
        : binding_(std::move(binding)), enabled_(enabled) {}

    // The invocation of the binding's action for `value`: the encoder's arguments, checked by
    // building the action once.
    static std::expected<vyrn_actions::ControlInvocation, vyrn_actions::ActionError>
    build_invocation(const vyrn_actions::ActionBinding<T>& binding, const T& value) {
        return binding.invocation_for(value);
    }

    // Queues the invocation for `value`. A disabled emitter drops the value and succeeds; a
    // value the action refuses is the error and nothing is queued; a full backlog loses its
    // oldest entry.
    std::expected<void, vyrn_actions::ActionError> emit(const T& value) {
        if (!enabled_) return {};
        auto inv = build_invocation(binding_, value);
        if (!inv) return std::unexpected(inv.error());
        if (backlog_.size() >= kCapacity) {
            backlog_.pop_front();
            detail::warn_backlog_full(binding_.resource_id(), binding_.action());
        }
        backlog_.push_back(std::move(*inv));
        return {};
    }

    // The oldest queued invocation, removed; nothing when the backlog is empty.
    std::optional<vyrn_actions::ControlInvocation> take() {
        if (backlog_.empty()) return std::nullopt;
        auto inv = std::move(backlog_.front());
        backlog_.pop_front();
        return inv;
    }

    std::size_t size() const { return backlog_.size(); }
    const std::deque<vyrn_actions::ControlInvocation>& backlog() const { return backlog_; }
    bool enabled() const { return enabled_; }
    void set_enabled(bool enabled) { enabled_ = enabled; }
    const vyrn_actions::ActionBinding<T>& binding() const { return binding_; }

  private:
    vyrn_actions::ActionBinding<T> binding_;
    std::deque<vyrn_actions::ControlInvocation> backlog_;
    bool enabled_;
};

}  // namespace vyrn_ui
