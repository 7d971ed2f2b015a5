#pragma once
// The Sound pane: the section's model and its cards. It builds its tree only when the model's
// structure changes (devices, streams, cards, diagnostics, the meter, a first status line), so
// a drag, an open list or the focus survives every other change; the status line and the
// microphone level are shown in place.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "crdt/document.h"
#include "sections/sound/model.h"
#include "sections/sound/operation.h"
#include "settings/panes/pane_base.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/widget.h"

namespace settings::sections::sound {

class OutputCard;
class InputCard;

class AudioPane : public panes::RootChildPane {
  public:
    AudioPane();
    explicit AudioPane(AudioPlatform platform);
    ~AudioPane() override;

    static std::unique_ptr<AudioPane> new_() { return std::make_unique<AudioPane>(); }
    static std::unique_ptr<AudioPane> with_platform(AudioPlatform platform) {
        return std::make_unique<AudioPane>(std::move(platform));
    }
    // With the inbox attached the pane keeps its control values in its own document.
    AudioPane& with_operation_inbox(PaneInboxCell inbox);
    AudioPane& with_operation_status(OperationStatusCell status);

    bool may_apply(const AudioOperation& op) const { return model_.may_apply(op); }
    void report_outcome(const std::string& key, const AudioModel::Outcome& result) {
        model_.report_outcome(key, result);
    }

    AudioModel& model() { return model_; }
    const AudioModel& model() const { return model_; }
    const crdt::Document& own_document() const { return own_doc_; }
    bool has_root_child() const { return root_ != nullptr; }
    // How many times the tree was built.
    std::size_t tree_builds() const { return builds_; }

    // vyrn_ui::Widget
    std::string_view type_name() const override { return "settings::panes::audio::AudioPane"; }
    std::string_view short_type_name() const override { return "AudioPane"; }
    void sync(vyrn_ui::SyncContext& ctx) override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    std::optional<vyrn_ui::Deadline> next_wake_deadline() override;

  private:
    void build_tree();

    AudioModel model_;
    crdt::Document own_doc_;
    crdt::Document spare_doc_;
    std::optional<std::string> built_;
    OutputCard* output_ = nullptr;
    InputCard* input_ = nullptr;
    std::size_t builds_ = 0;
};

}  // namespace settings::sections::sound
