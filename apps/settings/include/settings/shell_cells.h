#pragma once
// The values of the cells through which the root widget, the panes and the workers talk:
// the operation status, the pane operation inbox, and the cells a section keeps on the root.

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "settings/operations/operation.h"
#include "vyrn_ui/local_state.h"

namespace settings {

// Status of the device-local operation in flight; the key ties an outcome to its operation.
struct DeviceLocalStatus {
    struct Idle {
        friend bool operator==(const Idle&, const Idle&) = default;
    };
    struct Running {
        std::string key;
        friend bool operator==(const Running&, const Running&) = default;
    };
    struct Succeeded {
        std::string key;
        std::string message;
        friend bool operator==(const Succeeded&, const Succeeded&) = default;
    };
    struct Failed {
        std::string key;
        std::string message;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    std::variant<Idle, Running, Succeeded, Failed> value;
    friend bool operator==(const DeviceLocalStatus&, const DeviceLocalStatus&) = default;
};

// A routed operation waiting for the pane that carries it out. It holds any section's
// operation type without naming it, so adding a section's operation touches no list here: the
// operation is kept behind a shared pointer with its type name, and a pane asks for its own
// type with get_if. Two are equal when they hold the same type with equal values.
class PaneOperation {
  public:
    template <Operation Op>
    requires(!std::is_same_v<std::remove_cvref_t<Op>, PaneOperation>)
        PaneOperation(Op op)  // NOLINT(google-explicit-constructor): a pane's operation is one
        : type_(operation_type_name<Op>()),
          held_(std::make_shared<const std::any>(std::move(op))),
          equal_(&equal_as<Op>) {}

    // The operation's type name ("settings.audio", ...).
    std::string_view type() const { return type_; }

    // The operation when it is of type Op, else null.
    template <class Op>
    const Op* get_if() const {
        return std::any_cast<Op>(held_.get());
    }

    friend bool operator==(const PaneOperation& a, const PaneOperation& b) {
        return a.type_ == b.type_ && a.held_->type() == b.held_->type() &&
               (a.held_ == b.held_ || a.equal_(*a.held_, *b.held_));
    }

  private:
    template <class Op>
    static bool equal_as(const std::any& a, const std::any& b) {
        return *std::any_cast<Op>(&a) == *std::any_cast<Op>(&b);
    }

    std::string_view type_;
    std::shared_ptr<const std::any> held_;
    bool (*equal_)(const std::any&, const std::any&);
};

// What a section keeps on the root widget across its panes (a request for its pane, the notice
// of work the root runs for it), made and read by the section's own code alone: the root holds
// it without naming its type.
class SectionCells {
  public:
    // The section's cells, made on first use; a section always asks for the same type.
    template <class T>
    T& get() {
        if (!held_.has_value()) held_.emplace<T>();
        return std::any_cast<T&>(held_);
    }

  private:
    std::any held_;
};

// The key of the operation the cell reads Running for, if any.
inline std::optional<std::string> running_key(const vyrn_ui::LocalState<DeviceLocalStatus>& cell) {
    auto s = cell.get();
    if (auto* r = std::get_if<DeviceLocalStatus::Running>(&s.value)) return r->key;
    return std::nullopt;
}

using SectionRequestCell = vyrn_ui::LocalState<uint8_t>;
using SearchTextCell = vyrn_ui::LocalState<std::string>;
using OperationStatusCell = vyrn_ui::LocalState<DeviceLocalStatus>;
using PaneInboxCell = vyrn_ui::LocalState<std::optional<PaneOperation>>;

}  // namespace settings
