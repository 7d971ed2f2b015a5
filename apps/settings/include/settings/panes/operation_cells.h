#pragma once
// A device pane's two cells shared with the shell: the operation inbox and the operation status.
// Until the factory hands over the shell's, the pane has its own idle status and empty inbox,
// and publishes nothing. An outcome is published only while the status reads Running with the
// outcome's own key, so a change made in the window never answers another operation.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "settings/shell_cells.h"

namespace settings::panes {

class OperationCells {
  public:
    using Outcome = std::expected<std::string, std::string>;

    void attach_inbox(PaneInboxCell inbox) {
        inbox_ = std::move(inbox);
        inbox_attached_ = true;
    }
    void attach_status(OperationStatusCell status) {
        status_ = std::move(status);
        status_attached_ = true;
    }
    bool inbox_attached() const { return inbox_attached_; }
    bool status_attached() const { return status_attached_; }
    // The status cell as the shell shares it (for claim_key).
    const OperationStatusCell& status() const { return status_; }

    // The key of the running operation, if one runs.
    std::optional<std::string> running_key() const {
        if (!status_attached_) return std::nullopt;
        return settings::running_key(status_);
    }
    bool running(const std::string& key) const { return running_key() == key; }

    // Takes the inbox's operation of type Op; another pane's stays where it is.
    template <class Op>
    std::optional<Op> take() {
        if (!inbox_attached_) return std::nullopt;
        auto held = inbox_.get();
        if (!held) return std::nullopt;
        const Op* op = held->template get_if<Op>();
        if (!op) return std::nullopt;
        std::optional<Op> taken = *op;
        inbox_.publish(std::nullopt);
        return taken;
    }

    // Whether an outcome under `key` would be taken: always without the shell's status cell,
    // else only while it reads Running(key).
    bool may_report(const std::string& key) const { return !status_attached_ || running(key); }
    // `key` when an outcome under it may be reported now.
    std::optional<std::string> reporting_key(std::string key) const {
        if (!may_report(key)) return std::nullopt;
        return key;
    }

    // Succeeded or Failed under `key`, only while the status reads Running(key).
    void report(const std::string& key, const Outcome& outcome) {
        if (!running(key)) return;
        if (outcome)
            status_.publish(DeviceLocalStatus{DeviceLocalStatus::Succeeded{key, *outcome}});
        else
            status_.publish(DeviceLocalStatus{DeviceLocalStatus::Failed{key, outcome.error()}});
    }

    // Forgets the operation taken earlier once the shell no longer runs it (it timed out, or
    // the pane was closed and opened again). `handed` has a `key`.
    template <class Handed>
    void drop_abandoned(std::optional<Handed>& handed) const {
        if (handed && status_attached_ && !running(handed->key)) handed.reset();
    }

  private:
    OperationStatusCell status_;
    PaneInboxCell inbox_;
    bool inbox_attached_ = false;
    bool status_attached_ = false;
};

}  // namespace settings::panes
