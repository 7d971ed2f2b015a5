#include "sections/keyboard_shortcuts/pane.h"

#include <prefbase/shortcuts.hpp>
#include <utility>

#include "sections/keyboard_shortcuts/model.h"
#include "settings/builtin_shortcuts.h"
#include "settings/control_document.h"
#include "settings/preference_record.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/shortcut_recorder.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::sections::keyboard_shortcuts {

using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Column;
using vyrn_ui::widget::ShortcutRecorder;
using vyrn_ui::widget::Text;
using vyrn_ui::widget::TextColor;
using vyrn_ui::widget::Toggle;

namespace {

// Actions below this number are the System group; the rest are Desktop navigation.
constexpr uint8_t kFirstNavigationAction = 5;

}  // namespace

std::string chord_label(const prefbase::hardware::ShortcutConfig& config, uint8_t action) {
    auto it = config.chords.find(action);
    return it == config.chords.end() ? std::string() : it->second.display();
}

ShortcutPane::ShortcutPane(std::shared_ptr<SectionSettings> settings)
    : settings_(settings ? std::move(settings) : shortcut_settings()) {}

void ShortcutPane::sync(vyrn_ui::SyncContext& ctx) {
    // A chord just recorded is published, stored or put back in the same pass.
    sync_section(ctx, *settings_);
    const crdt::Document& doc = pane_document(ctx);
    doc_ = &doc;
    if (root_ && flagged(doc) != flagged_shown_) {
        rebuild_ = true;
        structure_dirty_ = true;
        ctx.request_layout();
    }
}

std::set<std::string> ShortcutPane::flagged(const crdt::Document& doc) const {
    std::set<std::string> out;
    for (const auto& [id, title] : builtin_shortcut_entries()) {
        if (doc_bool(doc, crdt::ROOT, error_key_of(id)).value_or(false)) out.insert(id);
    }
    return out;
}

WidgetPtr ShortcutPane::build_tree(const crdt::Document& doc) {
    const auto defaults = prefbase::hardware::ShortcutConfig::defaults();
    flagged_shown_ = flagged(doc);
    std::vector<WidgetPtr> system, navigation;
    {
        auto vim = Toggle::new_("settings.shortcuts.vim_mode", state_key_of(kVimKey));
        vim->with_id(std::string(kVimKey)).with_label("Vim navigation (H J K L)");
        navigation.push_back(setting_row("Vim navigation (H J K L)", std::move(vim)));
    }
    for (const BuiltinShortcut& s : builtin_shortcuts()) {
        // The recorder shows what its state key holds from its first sync on.
        const std::string current = doc_text(doc, crdt::ROOT, state_key_of(s.id)).value_or("");
        auto recorder = ShortcutRecorder::new_(s.id, state_key_of(s.id), current,
                                               chord_label(defaults, s.action));
        WidgetPtr row = setting_row(s.title, std::move(recorder));
        if (flagged_shown_.contains(s.id)) {
            auto error = Text::new_(std::string(kRefusedChord));
            error->with_size(kCaptionTextSize).with_color(TextColor::Critical).with_wrap(true);
            auto column = Column::new_();
            column->with_spacing(kGapSpacing);
            column->push(std::move(row)).push(std::move(error));
            row = std::move(column);
        }
        (s.action < kFirstNavigationAction ? system : navigation).push_back(std::move(row));
    }
    std::vector<WidgetPtr> cards;
    cards.push_back(boxed_card("System", section_column(std::move(system))));
    cards.push_back(boxed_card("Desktop navigation", section_column(std::move(navigation))));
    return section_column_wide(std::move(cards));
}

void ShortcutPane::build_layout(vyrn_ui::LayoutPass& pass) {
    // The recorders and the switch follow their keys; the tree is built again only when a row's
    // error line comes or goes (what the person is doing with a control carries over).
    if (!root_ || std::exchange(rebuild_, false))
        replace_root(build_tree(doc_ ? *doc_ : crdt::Document()));
    register_root_layout(pass);
}

std::optional<vyrn_ui::PreferencePaneRecord> ShortcutPane::editing_record() {
    return section_record("keyboard-shortcuts", "Keyboard shortcuts", "Change keyboard shortcuts");
}

}  // namespace settings::sections::keyboard_shortcuts
