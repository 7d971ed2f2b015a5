/*
 * Puts a section's pane behind a check of the service it needs. The check runs on a worker, and
 * the screen shows a waiting card, a card with the reason for the absence, or the real pane. The
 * sync collects the answer, starts the next check when it is due, updates the screen and fails
 * operations meant for an absent service. The answer has two levels: an empty outer value means no
 * answer yet, an empty inner one means the service is there, and a text says why it is not.
 */
#include "settings/panes/service_gate.h"

#include <utility>
#include <variant>

#include "settings/pending_pane.h"
#include "settings/row_builders.h"

namespace settings::panes {

ServiceGatePane::ServiceGatePane(Section section, std::string component, Check check, Build build,
                                 Texts texts, std::chrono::milliseconds wait)
    : section_(section),
      check_(std::move(check)),
      build_(std::move(build)),
      texts_(std::move(texts)),
      watch_(std::move(component)) {
    start_check();
    // A quick answer (a missing socket, a name without owner) is shown in the first frame.
    if (checking_ && checking_->wait_for(wait)) take_answer();
}

ServiceGatePane::~ServiceGatePane() = default;

ServiceGatePane& ServiceGatePane::with_operation_inbox(PaneInboxCell cell) {
    inbox_ = std::move(cell);
    return *this;
}

ServiceGatePane& ServiceGatePane::with_operation_status(OperationStatusCell cell) {
    status_ = std::move(cell);
    return *this;
}

void ServiceGatePane::start_check() {
    watch_.reading();
    // The worker gets its own copy of the check, so it does not reach into the pane from another
    // thread.
    auto check = check_;
    checking_ = std::make_unique<Worker<std::optional<std::string>>>(
        Worker<std::optional<std::string>>::start(
            [check]() -> std::optional<std::string> {
                // A gate without a check counts its service as present.
                if (!check) return std::nullopt;
                return check();
            },
            [](const char* what) -> std::optional<std::string> {
                return std::string("the service could not be asked: ") + what;
            },
            "vyrn-svc-check"));
}

void ServiceGatePane::take_answer() {
    if (!checking_ || !checking_->ready()) return;
    // An older answer stays in place until this point, so a repeated check does not bring the
    // waiting card back.
    answer_ = checking_->take();
    checking_.reset();
}

void ServiceGatePane::show() {
    if (!answer_) {
        if (root_) return;
        replace_root(boxed_card(section_.title(), caption_text("Checking the service…")));
        structure_dirty_ = true;
        return;
    }
    if (const auto& missing = *answer_) {
        // The same reason again leaves the card as it is; a new reason rebuilds it.
        if (!inner_ && shown_ == *missing) return;
        // The section's own pane goes with its service: nothing of it stays on screen.
        replace_root(unavailable_card(texts_.title, *missing, texts_.explanation));
        inner_ = false;
        shown_ = *missing;
        structure_dirty_ = true;
        return;
    }
    if (inner_) return;
    replace_root(build_(inbox_, status_));
    inner_ = true;
    shown_.reset();
    structure_dirty_ = true;
}

void ServiceGatePane::answer_operations() {
    // Reads the reason through both levels of the answer, so it may be called only when the
    // service is known to be missing, as sync makes sure.
    if (inbox_) fail_section_operation(section_, *inbox_, status_ ? &*status_ : nullptr, **answer_);
}

void ServiceGatePane::sync(vyrn_ui::SyncContext& ctx) {
    take_answer();
    // At most one check runs at a time, and the next one starts when the watch says so.
    if (!checking_ && (!answer_ || watch_.due(missing()))) start_check();
    show();
    if (missing()) answer_operations();
    if (root_) root_->sync(ctx);
}

void ServiceGatePane::build_layout(vyrn_ui::LayoutPass& pass) {
    if (!root_) show();
    register_root_layout(pass);
}

std::optional<vyrn_ui::Deadline> ServiceGatePane::next_wake_deadline() {
    // The check wakes the loop when it answers; the second is only a fallback.
    if (checking_) return wake_with(std::chrono::milliseconds(1000));
    return wake_with(watch_.next(missing(), true));
}

}  // namespace settings::panes
