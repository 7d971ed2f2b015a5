#pragma once
// A control's binding to one action of a published resource.
//
// A binding copies the resource id, the action id and the whole spec once, when the control is
// built; copies of a binding share its value encoder.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "vyrn_actions/args.h"
#include "vyrn_actions/error.h"
#include "vyrn_actions/resource.h"

namespace vyrn_actions {

// The value type of a control that sends no value (a button).
struct Unit {
    friend bool operator==(const Unit&, const Unit&) = default;
};

namespace detail {
// The first spec of `resource` whose id equals `action` byte for byte, or null.
const ActionSpec* find_exported(const Resource& resource, std::string_view action);
}  // namespace detail

template <class T>
class ActionBinding {
  public:
    using ValueEncoder = std::function<ActionArgs(const T&)>;

    // Binds the first action of `resource` named exactly `action`.
    static std::expected<ActionBinding, ActionBindingError> for_action(const Resource& resource,
                                                                       std::string_view action,
                                                                       ValueEncoder encoder) {
        const ActionSpec* spec = detail::find_exported(resource, action);
        if (!spec) {
            return std::unexpected(ActionBindingError{
                ActionBindingError::ActionNotExported{std::string(action), resource.id()}});
        }
        return ActionBinding(resource.id(), std::string(action), *spec,
                             std::make_shared<const ValueEncoder>(std::move(encoder)));
    }

    // Binds an action that is invoked without arguments; an action whose parameters an empty
    // argument set does not satisfy is refused with InvalidArguments.
    static std::expected<ActionBinding, ActionBindingError> unit_for(
        const Resource& resource, std::string_view action) requires std::is_same_v<T, Unit> {
        auto b = for_action(resource, action, [](const Unit&) { return ActionArgs{}; });
        if (!b) return b;
        static const ActionArgs kNoArguments;
        if (auto fault = check_args(b->spec_.params, kNoArguments)) {
            return std::unexpected(
                ActionBindingError{ActionBindingError::InvalidArguments{*fault}});
        }
        return b;
    }

    const std::string& resource_id() const { return resource_id_; }
    const std::string& action() const { return action_; }
    const ActionSpec& spec() const { return spec_; }

    ActionArgs args_for(const T& value) const { return (*encoder_)(value); }

    // The arguments for `value`, checked by building the action once; the encoded action
    // itself is dropped.
    std::expected<ControlInvocation, ActionError> invocation_for(const T& value) const {
        ActionArgs args = args_for(value);
        auto built = spec_.build_json(args);
        if (!built) return std::unexpected(built.error());
        return ControlInvocation{resource_id_, action_, std::move(args)};
    }

  private:
    ActionBinding(std::string resource_id, std::string action, ActionSpec spec,
                  std::shared_ptr<const ValueEncoder> encoder)
        : resource_id_(std::move(resource_id)),
          action_(std::move(action)),
          spec_(std::move(spec)),
          encoder_(std::move(encoder)) {}

    std::string resource_id_;
    std::string action_;
    ActionSpec spec_;
    std::shared_ptr<const ValueEncoder> encoder_;
};

using UnitBinding = ActionBinding<Unit>;

}  // namespace vyrn_actions
