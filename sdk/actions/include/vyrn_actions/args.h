#pragma once
// Arguments of one action invocation: a map from argument name to a JSON value.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace vyrn_actions {

using Json = nlohmann::ordered_json;

class ActionArgs {
  public:
    ActionArgs() : values_(Json::object()) {}
    explicit ActionArgs(Json object);

    // An absent or non-boolean argument reads as false.
    bool boolean(std::string_view name) const;
    // An absent or non-numeric argument reads as nothing.
    std::optional<double> number(std::string_view name) const;
    // An absent or non-text argument reads as nothing.
    std::optional<std::string> text(std::string_view name) const;

    ActionArgs& set(std::string name, Json value);
    bool contains(std::string_view name) const;
    const Json& json() const { return values_; }

    friend bool operator==(const ActionArgs&, const ActionArgs&) = default;

  private:
    Json values_;
};

// One queued request to run a bound action of a published resource.
struct ControlInvocation {
    std::string resource_id;
    std::string action;
    ActionArgs args;
    friend bool operator==(const ControlInvocation&, const ControlInvocation&) = default;
};

}  // namespace vyrn_actions
