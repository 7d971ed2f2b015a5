#pragma once
// Errors of the action system: encoding, invocation building, binding and dispatch.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vyrn_actions {

// The kind of a parameter value. Names print in this order and spelling.
enum class ParamKind : uint8_t {
    Text,
    Integer,
    Number,
    Boolean,
    Object,
    Array,
    Resource,
    DateTime,
    Secret
};

std::string_view param_kind_name(ParamKind kind);

// Why the arguments of an invocation do not fit an action's parameters.
struct ArgMissing {
    std::string name;
    friend bool operator==(const ArgMissing&, const ArgMissing&) = default;
};
struct ArgWrongType {
    std::string name;
    ParamKind expected;
    ParamKind got;
    friend bool operator==(const ArgWrongType&, const ArgWrongType&) = default;
};
struct ArgNotAllowed {
    std::string name;
    std::string value;
    std::vector<std::string> allowed;
    friend bool operator==(const ArgNotAllowed&, const ArgNotAllowed&) = default;
};
struct ArgUnknown {
    std::string name;
    friend bool operator==(const ArgUnknown&, const ArgUnknown&) = default;
};
struct ArgConstraint {
    std::string name;
    std::string reason;
    friend bool operator==(const ArgConstraint&, const ArgConstraint&) = default;
};
struct ArgUnrepresentable {
    std::string name;
    friend bool operator==(const ArgUnrepresentable&, const ArgUnrepresentable&) = default;
};
using ArgError = std::variant<ArgMissing, ArgWrongType, ArgNotAllowed, ArgUnknown, ArgConstraint,
                              ArgUnrepresentable>;

// Record form used in logs: `Missing { name: "value" }`.
std::string debug_string(const ArgError& error);
// Short human text: "missing argument `value`".
std::string display_string(const ArgError& error);

// Why a control cannot be bound to a published action.
struct ActionBindingError {
    struct InvalidArguments {
        ArgError error;
        friend bool operator==(const InvalidArguments&, const InvalidArguments&) = default;
    };
    struct ActionNotExported {
        std::string action;
        std::string resource;
        friend bool operator==(const ActionNotExported&, const ActionNotExported&) = default;
    };
    std::variant<InvalidArguments, ActionNotExported> value;

    bool is_not_exported() const { return std::holds_alternative<ActionNotExported>(value); }
    // `ActionNotExported { action: "volume", resource: "settings.section:sound" }`,
    // `InvalidArguments(Missing { name: "value" })`.
    std::string debug_string() const;
    // "action `volume` is not exported by resource `settings.section:sound`".
    std::string display_string() const;

    friend bool operator==(const ActionBindingError&, const ActionBindingError&) = default;
};

// The action system's error of encoding, invocation building and dispatch. Callers log or show
// `display_string()`.
struct ActionError {
    enum class Kind : uint8_t {
        // A value could not be written as JSON.
        Encode,
        // The arguments do not fit the action's parameters.
        InvalidArguments,
        // A handler's decoder refused the payload; `handler` names it ("settings.action").
        Decode,
        // No handler is registered under the action type.
        UnknownAction,
        // The typed action failed while applying to the document.
        Apply,
        // The change could not be handed to the transport.
        Transport,
    };
    Kind kind = Kind::Encode;
    std::string handler;
    std::string message;

    static ActionError encode(std::string message) {
        return {Kind::Encode, {}, std::move(message)};
    }
    static ActionError invalid_arguments(const ArgError& e) {
        return {Kind::InvalidArguments, {}, vyrn_actions::display_string(e)};
    }
    static ActionError decode(std::string handler, std::string message) {
        return {Kind::Decode, std::move(handler), std::move(message)};
    }
    static ActionError unknown_action(std::string action_type) {
        return {Kind::UnknownAction, std::move(action_type), {}};
    }
    static ActionError apply(std::string message) { return {Kind::Apply, {}, std::move(message)}; }
    static ActionError transport(std::string message) {
        return {Kind::Transport, {}, std::move(message)};
    }

    std::string display_string() const;

    friend bool operator==(const ActionError&, const ActionError&) = default;
};

}  // namespace vyrn_actions
