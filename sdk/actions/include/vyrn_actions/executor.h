#pragma once
// Typed actions and the executor that applies them to a control document.
//
// The executor applies the action synchronously on the calling thread, then hands a record of
// the change to the transport. A failed apply is reported and nothing is replicated; a failed
// replication is reported although the document already holds the change (the local document
// is the source of truth; replication is best effort).

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrn_actions/context.h"
#include "vyrn_actions/encoded.h"
#include "vyrn_actions/error.h"

namespace crdt {
class Document;
}

namespace vyrn_actions {

// A decoded action that knows how to change a document.
class TypedAction {
  public:
    virtual ~TypedAction();
    // Record form for logs, e.g. `SetSetting { key: "a11y.sticky_keys", value: Bool(true) }`.
    virtual std::string debug_string() const = 0;
    // Applies the action; the error text is the document's or the handler's refusal.
    virtual std::expected<void, std::string> apply(crdt::Document& doc) = 0;
    // Whether the action removes something the person cannot get back.
    virtual bool is_destructive() const { return false; }
    // Whether the action writes to the document (as opposed to only reading it).
    virtual bool changes_document() const { return true; }
    // The one value the action sets, when it does nothing else: a later action of the same
    // type naming the same value leaves the document as if this one had not been applied, so
    // a crowd's changes of one value can be applied once (the last that `check` lets through).
    virtual std::optional<std::string> sets_only() const { return std::nullopt; }
    // What `apply` would refuse before it touched the document (the same text), for an action
    // that is not applied because a later one replaced it.
    virtual std::expected<void, std::string> check() const { return {}; }
};

// What the executor hands to the transport after a successful apply.
struct DispatchRecord {
    EncodedAction action;
    std::vector<uint8_t> actor;
    std::optional<ActionContext> context;
    friend bool operator==(const DispatchRecord&, const DispatchRecord&) = default;
};

class ActionTransport {
  public:
    virtual ~ActionTransport();
    virtual std::expected<void, std::string> replicate(const DispatchRecord& record) = 0;
};

// Keeps replicated records in memory; used for dispatches that stay inside the window.
class LocalTransport final : public ActionTransport {
  public:
    std::expected<void, std::string> replicate(const DispatchRecord& record) override;
    const std::vector<DispatchRecord>& records() const { return records_; }

  private:
    std::vector<DispatchRecord> records_;
};

struct DispatchOutcome {
    EncodedAction action;
    // `TypedAction::debug_string` of the applied action.
    std::string summary;
    std::optional<ActionContext> context;
};

std::expected<DispatchOutcome, ActionError> dispatch_by(crdt::Document& doc, TypedAction& action,
                                                        EncodedAction encoded,
                                                        ActionTransport& transport,
                                                        std::vector<uint8_t> actor);

std::expected<DispatchOutcome, ActionError> dispatch_by_with_context(
    crdt::Document& doc, TypedAction& action, EncodedAction encoded, ActionTransport& transport,
    std::vector<uint8_t> actor, ActionContext context);

// Turns the payload of an encoded action into a typed action. Holds its own copy of the
// handler name, which every decode error carries.
class ActionDecoder {
  public:
    using Fn = std::function<std::expected<std::unique_ptr<TypedAction>, ActionError>(
        std::string_view handler, std::string_view payload)>;
    ActionDecoder(std::string name, Fn fn) : name_(std::move(name)), fn_(std::move(fn)) {}

    const std::string& name() const { return name_; }
    std::expected<std::unique_ptr<TypedAction>, ActionError> decode(std::string_view payload) const;

  private:
    std::string name_;
    Fn fn_;
};

}  // namespace vyrn_actions
