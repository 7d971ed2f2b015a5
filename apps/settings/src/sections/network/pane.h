#pragma once
// The Network pane: the section's model and its cards. It builds its tree only when the
// model's structure changes (networks, devices, profiles, connections, a first status line);
// the status line, the VPN list's error and what is under way are shown in place, and the switches
// follow their values in the control document themselves.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/document.h"
#include "sections/network/model.h"
#include "settings/panes/pane_base.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget.h"
#include "vyrn_ui/widget/display.h"

namespace settings::sections::network {

class NetworkPane : public panes::RootChildPane {
  public:
    NetworkPane();
    explicit NetworkPane(NetworkPlatform platform);
    ~NetworkPane() override;

    static std::unique_ptr<NetworkPane> new_() { return std::make_unique<NetworkPane>(); }
    static std::unique_ptr<NetworkPane> with_platform(NetworkPlatform platform) {
        return std::make_unique<NetworkPane>(std::move(platform));
    }
    // With the inbox attached the pane keeps its control values in its own document.
    NetworkPane& with_operation_inbox(PaneInboxCell inbox);
    NetworkPane& with_operation_status(OperationStatusCell status);

    NetworkModel& model() { return model_; }
    const NetworkModel& model() const { return model_; }
    const crdt::Document& own_document() const { return own_doc_; }
    // Where the pane keeps its control values without a document from the window (benchmarks).
    crdt::Document& own_document() { return own_doc_; }
    bool has_root_child() const { return root_ != nullptr; }
    std::size_t tree_builds() const { return builds_; }

    // vyrn_ui::Widget
    std::string_view type_name() const override { return "settings::panes::network::NetworkPane"; }
    std::string_view short_type_name() const override { return "NetworkPane"; }
    void sync(vyrn_ui::SyncContext& ctx) override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    std::optional<vyrn_ui::Deadline> next_wake_deadline() override {
        return wake_with(model_.next_poll());
    }

  private:
    void build_tree();
    void show_in_place();

    NetworkModel model_;
    crdt::Document own_doc_;
    crdt::Document spare_doc_;
    std::optional<std::uint64_t> built_;
    vyrn_ui::widget::Text* status_ = nullptr;
    vyrn_ui::widget::Text* vpn_error_ = nullptr;
    vyrn_ui::widget::Text* activity_ = nullptr;
    vyrn_ui::widget::Text* echo_ = nullptr;
    std::size_t builds_ = 0;
};

// The pane's cards, in order, built from the model.
struct NetworkCardTexts {
    vyrn_ui::widget::Text* status = nullptr;
    vyrn_ui::widget::Text* vpn_error = nullptr;
    vyrn_ui::widget::Text* activity = nullptr;
    // The status line shown again in the card whose control it answers.
    vyrn_ui::widget::Text* echo = nullptr;
};
vyrn_ui::WidgetPtr network_cards(const NetworkModel& model, NetworkCardTexts& texts);

}  // namespace settings::sections::network
