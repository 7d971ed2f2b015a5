// The Sound pane: wires the model to its cards.

#include "sections/sound/pane.h"

#include <utility>
#include <vector>

#include "sections/sound/cards.h"
#include "settings/control_document.h"
#include "settings/row_builders.h"

namespace settings::sections::sound {

// Runs the sound model against the control document on each sync, then either rebuilds the cards,
// when the structure key differs from the one last built, or refreshes the two standing cards in
// place. The model goes first because the cards show its values. Layout may build the tree before
// any sync has done so.
AudioPane::AudioPane() : AudioPane(AudioPlatform::real()) {}

AudioPane::AudioPane(AudioPlatform platform) : model_(std::move(platform)) {}

AudioPane::~AudioPane() = default;

AudioPane& AudioPane::with_operation_inbox(PaneInboxCell inbox) {
    model_.attach_inbox(std::move(inbox));
    return *this;
}

AudioPane& AudioPane::with_operation_status(OperationStatusCell status) {
    model_.attach_status(std::move(status));
    return *this;
}

void AudioPane::sync(vyrn_ui::SyncContext& ctx) {
    // Without a document from the caller the pane keeps its values in its own one as well.
    crdt::Document* place = model_.inbox_attached() || !ctx.document ? &own_doc_ : ctx.document;
    HeldDocument held(*place, spare_doc_);
    crdt::Document& doc = held.get();
    model_.sync(doc);
    if (std::string key = model_.structure_key(); built_ != key) {
        build_tree();
        built_ = std::move(key);
    } else {
        output_->show(model_);
        input_->show(model_);
    }
    vyrn_ui::SyncContext child = ctx;
    child.document = &doc;
    // Cleared so that a request seen after the child sync comes from the tree; it is then passed
    // up to the caller's context.
    child.layout_requested = false;
    root_->sync(child);
    if (child.layout_requested) ctx.request_layout();
}

void AudioPane::build_tree() {
    auto output = std::make_unique<OutputCard>(model_);
    auto input = std::make_unique<InputCard>(model_);
    // Plain pointers for show(): the cards themselves move into the new root, so both pointers
    // must be set again on each build.
    output_ = output.get();
    input_ = input.get();
    std::vector<vyrn_ui::WidgetPtr> cards;
    cards.push_back(std::move(output));
    cards.push_back(std::move(input));
    if (auto caps = capabilities_card(model_)) cards.push_back(std::move(caps));
    cards.push_back(stream_card(model_, true));
    cards.push_back(stream_card(model_, false));
    replace_root(section_column_wide(std::move(cards)));
    built_ = model_.structure_key();
    structure_dirty_ = true;
    ++builds_;
}

void AudioPane::build_layout(vyrn_ui::LayoutPass& pass) {
    if (!root_) build_tree();
    register_root_layout(pass);
}

std::optional<vyrn_ui::Deadline> AudioPane::next_wake_deadline() {
    return wake_with(model_.next_poll());
}

}  // namespace settings::sections::sound
