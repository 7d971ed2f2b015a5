#pragma once
// A pane that is a widget-free model and one tree built from it: each sync runs the model on
// the pane's document, builds the tree again only when the model's structure key changed, and
// otherwise shows the status line's new text in place. The model provides
// `sync(crdt::Document&)`, `structure_key()`, `next_poll()`, `inbox_attached()` and, when it
// has one status line, `status_line()`; the derived pane builds the tree and shows its other
// texts in place.

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "crdt/document.h"
#include "settings/control_document.h"
#include "settings/panes/pane_base.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget/display.h"

namespace settings::panes {

template <class Model>
class ModelPane : public RootChildPane {
  public:
    template <class... Args>
    explicit ModelPane(Args&&... args) : model_(std::forward<Args>(args)...) {}

    Model& model() { return model_; }
    const Model& model() const { return model_; }
    // The document the pane keeps its values in once the inbox is attached (between syncs).
    const crdt::Document& own_document() const { return own_doc_; }
    // How many times the tree was built.
    std::size_t tree_builds() const { return builds_; }

    void sync(vyrn_ui::SyncContext& ctx) override {
        // With the inbox attached the pane keeps its values in its own document.
        crdt::Document* place = model_.inbox_attached() || !ctx.document ? &own_doc_ : ctx.document;
        HeldDocument held(*place, spare_doc_);
        crdt::Document& doc = held.get();
        vyrn_ui::SyncContext child = ctx;
        child.document = &doc;
        child.layout_requested = false;
        // The controls first hand over what was pressed or changed since the last sync, so a
        // press is not lost with a tree the model's answer replaces.
        if (root_) root_->sync(child);
        model_.sync(doc);
        if (built_ != model_.structure_key()) {
            build_tree();
        } else {
            if constexpr (requires { model_.status_line(); }) {
                // A line that went away is emptied: a pane that keeps the line's place shows
                // nothing stale in it.
                if (status_) {
                    std::string now = model_.status_line().value_or("");
                    if (status_->text() != now) status_->set_text(std::move(now));
                }
            }
            show();
        }
        root_->sync(child);
        if (child.layout_requested) ctx.request_layout();
    }
    void build_layout(vyrn_ui::LayoutPass& pass) override {
        if (!root_) build_tree();
        register_root_layout(pass);
    }
    std::optional<vyrn_ui::Deadline> next_wake_deadline() override {
        return wake_with(model_.next_poll());
    }

  protected:
    // The tree for the model as it is; `status` is set to the status line's text widget when
    // one is shown (it stays null for a model without one status line).
    virtual vyrn_ui::WidgetPtr build(vyrn_ui::widget::Text*& status) = 0;
    // Shows in place what changed without a new tree (beside the status line).
    virtual void show() {}

    Model model_;

  private:
    void build_tree() {
        replace_root(build(status_));
        built_ = model_.structure_key();
        structure_dirty_ = true;
        ++builds_;
    }

    crdt::Document own_doc_;
    crdt::Document spare_doc_;
    std::optional<std::string> built_;
    vyrn_ui::widget::Text* status_ = nullptr;
    std::size_t builds_ = 0;
};

}  // namespace settings::panes
