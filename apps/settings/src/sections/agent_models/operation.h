/*
 * Declares the requests that can be made of the Agent Models section as two closed sets of small
 * value structs, one for local models and one for providers. Each set's structs sit in their own
 * namespace, since both have a Remove, and the wrapper type brings them back as nested names such
 * as AgentModelOperation::Remove. The OperationTraits specialisations at the end tie each wrapper
 * to its type name. The structs only carry data and compare by value; carrying them out happens
 * elsewhere.
 */
#pragma once
// The operations of the Agent Models section.

#include <optional>
#include <string>

#include "settings/operations/operation.h"
#include "settings/operations/validation.h"

namespace settings::sections::agent_models {

// The variants of AgentModelOperation.
namespace agent_model_operation {
// With no members, any two values compare equal.
struct StageAccelerator {
    friend bool operator==(const StageAccelerator&, const StageAccelerator&) = default;
};
// Equality covers both fields, so the same id with revisions "a" and "b" makes two different
// operations.
struct Install {
    std::string id;
    std::string revision;
    friend bool operator==(const Install&, const Install&) = default;
};
struct Start {
    std::string id;
    friend bool operator==(const Start&, const Start&) = default;
};
struct Stop {
    std::string id;
    friend bool operator==(const Stop&, const Stop&) = default;
};
// Has the same fields as Install but is a distinct type, so which of the two was asked for
// survives even when id and revision match.
struct Retry {
    std::string id;
    std::string revision;
    friend bool operator==(const Retry&, const Retry&) = default;
};
struct Remove {
    std::string id;
    friend bool operator==(const Remove&, const Remove&) = default;
};
}  // namespace agent_model_operation

// Carried under "settings.agent-model-operation".
struct AgentModelOperation
    : OperationOf<agent_model_operation::StageAccelerator, agent_model_operation::Install,
                  agent_model_operation::Start, agent_model_operation::Stop,
                  agent_model_operation::Retry, agent_model_operation::Remove> {
    using OperationOf::OperationOf;
    using StageAccelerator = agent_model_operation::StageAccelerator;
    using Install = agent_model_operation::Install;
    using Start = agent_model_operation::Start;
    using Stop = agent_model_operation::Stop;
    using Retry = agent_model_operation::Retry;
    using Remove = agent_model_operation::Remove;
};

// The variants of AgentProviderOperation.
namespace agent_provider_operation {
struct Add {
    std::string protocol;
    friend bool operator==(const Add&, const Add&) = default;
};
struct SetProtocol {
    std::string id;
    std::string protocol;
    friend bool operator==(const SetProtocol&, const SetProtocol&) = default;
};
// States the wanted value rather than a toggle, so repeating the operation asks for the same
// result. A default-constructed one asks for disabled.
struct SetEnabled {
    std::string id;
    bool enabled = false;
    friend bool operator==(const SetEnabled&, const SetEnabled&) = default;
};
struct Remove {
    std::string id;
    friend bool operator==(const Remove&, const Remove&) = default;
};
struct SetDefault {
    std::string id;
    friend bool operator==(const SetDefault&, const SetDefault&) = default;
};
// Carries the form's three texts in one operation. An absent model differs from an empty one:
// nullopt and "" compare unequal, so code filling this in must choose deliberately between them.
struct SetDetails {
    std::string id;
    std::string label;
    std::string endpoint;
    std::optional<std::string> model;
    friend bool operator==(const SetDetails&, const SetDetails&) = default;
};
}  // namespace agent_provider_operation

// Carried under "settings.agent-provider-operation".
struct AgentProviderOperation
    : OperationOf<agent_provider_operation::Add, agent_provider_operation::SetProtocol,
                  agent_provider_operation::SetEnabled, agent_provider_operation::Remove,
                  agent_provider_operation::SetDefault, agent_provider_operation::SetDetails> {
    using OperationOf::OperationOf;
    using Add = agent_provider_operation::Add;
    using SetProtocol = agent_provider_operation::SetProtocol;
    using SetEnabled = agent_provider_operation::SetEnabled;
    using Remove = agent_provider_operation::Remove;
    using SetDefault = agent_provider_operation::SetDefault;
    using SetDetails = agent_provider_operation::SetDetails;
};

// Checks against the live device before the operation is handed to its pane; the
// error is the refusal text.
OperationCheck validate_operation(const AgentModelOperation& op);

}  // namespace settings::sections::agent_models

namespace settings {

// A specialisation has to be declared before anything uses the traits for that type, which is why
// it stands beside the type in this header.
template <>
struct OperationTraits<sections::agent_models::AgentModelOperation> {
    // The same string as the key named above AgentModelOperation; the two must stay in step.
    static constexpr std::string_view type_name = "settings.agent-model-operation";
    // The two operation types differ here: true for model operations, false for provider
    // operations. Being constexpr, it can be tested at compile time.
    static constexpr bool has_status_key = true;
};

template <>
struct OperationTraits<sections::agent_models::AgentProviderOperation> {
    // Must differ from the model operation's name, as the name is what tells the two kinds apart.
    static constexpr std::string_view type_name = "settings.agent-provider-operation";
    static constexpr bool has_status_key = false;
};

}  // namespace settings
