#pragma once
// Published resources and the specs of their actions.
//
// Choices of this action system:
// - `marker1` has no behaviour (every caller passes no); `marker2` selects the effect code a
//   host reports for the action: yes -> 1 (effect), absent -> 2 (steering), no -> 0.
// - `derive_input` gives a JSON Schema object: {"type":"object","properties":{..},
//   "required":[..],"additionalProperties":false} plus "description" when one is given; the
//   encoder is opaque and does not contribute.
// - `build_json` checks the arguments against the parameters (missing required, wrong kind,
//   choice not in the list, number outside the schema's minimum/maximum, unknown name; a null
//   counts as absent) before running the encoder, and gives
//   {"action": id, "type": action type, "payload": payload JSON or null}.
// - `enforce_operation_type` turns an action of another type into the declared type with an
//   empty payload, which every decoder refuses.
// - `ActionAddress::encode` is "<resource>#<action>" with '%' and '#' percent-escaped.
// - No spec of this application carries a risk rule; `RiskLevel` exists for callers that do.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrn_actions/args.h"
#include "vyrn_actions/encoded.h"
#include "vyrn_actions/error.h"

namespace vyrn_actions {

// Turns the arguments of one invocation into an encoded action. Shared, immutable, callable
// from any thread.
using Encoder = std::shared_ptr<const std::function<EncodedAction(const ActionArgs&)>>;

Encoder make_encoder(std::function<EncodedAction(const ActionArgs&)> fn);
// An encoder that gives a copy of `fixed` whatever the arguments.
Encoder fixed_encoder(EncodedAction fixed);

enum class RiskLevel : uint8_t { Low, Medium, High };

// A rule that rates one invocation; none of this application's specs has one.
using RiskRule = std::shared_ptr<const std::function<RiskLevel(const ActionArgs&)>>;

struct ActionParam {
    enum class Type : uint8_t { Boolean, Number, Text, Choice };

    std::string name;
    std::string title;
    bool required = true;
    Type type = Type::Text;
    // The allowed texts of a Choice parameter.
    std::vector<std::string> choices;
    // Bounds of a Number parameter, from the schema's "minimum" and "maximum".
    std::optional<double> minimum;
    std::optional<double> maximum;
    // Any other keys of the schema given with with_schema; null when none.
    Json extra_schema;

    static ActionParam boolean(std::string name, std::string title);
    static ActionParam number(std::string name, std::string title);
    static ActionParam text(std::string name, std::string title);
    static ActionParam choice(std::string name, std::string title,
                              std::vector<std::string> choices);

    // Takes a JSON schema object such as {"minimum":0.0,"maximum":1.0}; a value that is not
    // an object is ignored.
    ActionParam with_schema(const Json& schema) &&;
    ActionParam with_schema(const Json& schema) const&;
    // The schema given, "minimum" and "maximum" first; null when none.
    Json schema() const;
    ActionParam optional() &&;

    ParamKind kind() const;
    // The JSON schema of this parameter's value (type, enum, minimum/maximum, title).
    Json json_schema() const;

    friend bool operator==(const ActionParam&, const ActionParam&) = default;
};

// The contract on a published action.
struct ActionContract {
    // Operation and provider contracts say the action changes live device state; setting
    // contracts say it changes a stored preference.
    enum class Scope : uint8_t { DeviceOperation, Setting };

    std::vector<std::string> tags;
    // Schema of the payload; null when none. Shared: every operation contract has the same.
    std::shared_ptr<const Json> schema;
    Scope scope = Scope::Setting;

    // Caller's tags, schema {"type":"string"}.
    static ActionContract operation(std::vector<std::string> tags);
    // Tags "device-local", "agent-provider", no schema, operation scope.
    static ActionContract provider();
    // Tags "configuration", "system-setting", no schema.
    static ActionContract setting();

    friend bool operator==(const ActionContract& a, const ActionContract& b) {
        if (a.tags != b.tags || a.scope != b.scope || !a.schema != !b.schema) return false;
        return !a.schema || *a.schema == *b.schema;
    }
};

// The input description of a spec: a JSON Schema object of its parameters.
Json derive_input(const std::vector<ActionParam>& params, const Encoder& encoder,
                  const std::optional<std::string>& description);

// The action to dispatch for a spec that declares `operation_type`. An action of that type
// passes unchanged; any other becomes the declared type with an empty payload, which every
// decoder refuses, so a reader that produced the wrong type can never reach another handler.
EncodedAction enforce_operation_type(EncodedAction encoded, std::string_view operation_type);

// Checks `args` against `params`; the first fault found, if any.
std::optional<ArgError> check_args(const std::vector<ActionParam>& params, const ActionArgs& args);

class ActionSpec {
  public:
    std::string id;
    std::string title;
    std::optional<std::string> description;
    std::vector<ActionParam> params;
    std::optional<std::string> operation_type;
    Encoder encoder;
    // First marker: a yes/no the caller gives only in the key/value setting form
    // (with_encoder), no in every other form; it changes no behaviour, and every caller of this
    // application passes no.
    bool marker1 = false;
    // Second marker: whether invoking the action has an effect. Yes for operation actions
    // (and the control buttons' "invoke"), no for key/value setting actions, absent for
    // steering actions that only move the view (opening a section); hosts report it as the
    // effect code (effect_code()).
    std::optional<bool> marker2;
    // Shared: copies of a spec (bindings) do not copy the tag list.
    std::shared_ptr<const ActionContract> contract;
    bool is_destructive = false;
    bool is_privileged = false;
    RiskRule risk_rule;

    ActionSpec() = default;

    // An operation action: the encoder's result is passed through enforce_operation_type.
    // `marker2` as the caller gives it (yes for every operation action); marker1 no.
    static ActionSpec for_operation(std::string_view id, std::string_view title,
                                    std::string_view description, std::optional<bool> marker2,
                                    std::string_view operation_type,
                                    std::vector<ActionParam> params,
                                    std::function<EncodedAction(const ActionArgs&)> reader);
    // A key/value setting action (no operation type): `marker1` as the caller gives it,
    // marker2 no.
    static ActionSpec with_encoder(std::string_view id, std::string_view title,
                                   std::string_view description, bool marker1,
                                   std::vector<ActionParam> params,
                                   std::function<EncodedAction(const ActionArgs&)> reader);
    // A spec that always sends `fixed`; no parameters, no description. Both markers as the
    // caller gives them.
    static ActionSpec with_fixed(std::string_view id, std::string_view title, bool marker1,
                                 std::optional<bool> marker2, EncodedAction fixed);

    ActionSpec with_contract(ActionContract contract) &&;
    ActionSpec destructive() &&;
    ActionSpec privileged() &&;

    // Runs the encoder on checked arguments.
    std::expected<EncodedAction, ActionError> encode(const ActionArgs& args) const;
    // The JSON of one invocation: {"action": id, "type": .., "payload": <payload JSON or null>}.
    std::expected<Json, ActionError> build_json(const ActionArgs& args) const;
    // The risk of one invocation; Low without a rule.
    RiskLevel risk(const ActionArgs& args) const;
    // Effect code a host reports: marker2 yes -> 1, absent -> 2, no -> 0.
    uint8_t effect_code() const;

    // The derived input: derive_input of params, encoder and description, made when asked
    // (only hosts that describe actions to other programs ask).
    Json input() const;
};

class Resource {
  public:
    Resource() = default;
    Resource(std::string id, std::string kind, std::string title)
        : id_(std::move(id)), kind_(std::move(kind)), title_(std::move(title)) {}

    static Resource make(std::string id, std::string kind, std::string title) {
        return Resource(std::move(id), std::move(kind), std::move(title));
    }
    static Resource new_(std::string id, std::string kind, std::string title) {
        return Resource(std::move(id), std::move(kind), std::move(title));
    }

    Resource with_action(ActionSpec spec) &&;
    Resource with_action(ActionSpec spec) const&;
    Resource with_child(Resource child) &&;
    Resource with_child(Resource child) const&;

    const std::string& id() const { return id_; }
    const std::string& kind() const { return kind_; }
    const std::string& title() const { return title_; }
    const std::vector<ActionSpec>& actions() const;
    // The list of this resource alone: a list another copy shares is cloned first.
    std::vector<ActionSpec>& actions_mut();
    const std::vector<Resource>& children() const;
    // The list of this resource alone: a list another copy shares is cloned first.
    std::vector<Resource>& children_mut();

    // The action with this id, or null.
    const ActionSpec* action(std::string_view id) const;

  private:
    std::string id_;
    std::string kind_;
    std::string title_;
    // Copies share both lists (a section with hundreds of items copies in a few counts) and
    // a list is never changed while shared; null is an empty list.
    std::shared_ptr<std::vector<ActionSpec>> actions_;
    std::shared_ptr<std::vector<Resource>> children_;
};

// One action of one resource.
struct ActionAddress {
    std::string resource;
    std::string action;

    // "<resource>#<action>"; a '#' or '%' inside either part is percent-escaped so the text
    // splits back unambiguously.
    std::string encode() const;
    static std::optional<ActionAddress> decode(std::string_view text);
    // `ActionAddress { resource: "settings.section:sound", action: "open" }`.
    std::string debug_string() const;

    friend bool operator==(const ActionAddress&, const ActionAddress&) = default;
};

// `text` as a JSON string literal; a byte that is not part of valid UTF-8 becomes U+FFFD, so
// writing a text never fails.
std::string json_quote(std::string_view text);
// The encoded action of `action_type` whose payload is `text` written as a JSON string.
EncodedAction encode_text_action(std::string action_type, std::string_view text);
// The encoded action of `action_type` whose payload is `value` as compact JSON.
EncodedAction encode_json_action(std::string action_type, const Json& value);

// "SetSetting" -> "Set setting", "touchpad-natural_scroll" -> "Touchpad natural scroll".
std::string humanize_identifier(std::string_view identifier);

}  // namespace vyrn_actions
