#include "sections/mouse_keyboard/pane.h"

#include <algorithm>
#include <utility>

#include "sections/mouse_keyboard/cards.h"
#include "sections/mouse_keyboard/resources.h"
#include "settings/preference_record.h"
#include "settings/resources/bindings.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/control.h"
#include "vyrn_ui/widget/display.h"

namespace settings::sections::mouse_keyboard {

namespace doc = vyrn_ui::widget::control_doc;

MouseKeyboardPane::MouseKeyboardPane(std::shared_ptr<SectionSettings> spelling,
                                     std::optional<MouseKeyboardModel> model)
    : model_(model ? std::move(*model) : MouseKeyboardModel::load()),
      spelling_(spelling ? std::move(spelling) : text_assistance_settings()) {}

MouseKeyboardPane& MouseKeyboardPane::with_operation_status(OperationStatusCell status) {
    status_ = std::move(status);
    return *this;
}

void MouseKeyboardPane::operation_finished(const std::expected<std::string, std::string>& outcome) {
    reload();
    if (outcome)
        failed_.reset();
    else
        failed_ = outcome.error();
}

std::string MouseKeyboardPane::save_problem() const {
    return failed_ ? panes::not_saved_text(*failed_) : SectionPane::save_problem();
}

void MouseKeyboardPane::reload() {
    model_ = MouseKeyboardModel::load();
    values_written_ = false;
    rebuild_ = true;
    structure_dirty_ = true;
}

void MouseKeyboardPane::sync(vyrn_ui::SyncContext& ctx) {
    // The device-local controls show what is stored now; the spelling keys keep a value the
    // document holds (set from outside while the pane was hidden).
    crdt::Document& d = pane_document(ctx);
    // Built before the layout catalogue was parsed: shown again with it once the parse lands
    // (its end wakes the loop).
    if (model_.catalog_missing() && cached_keyboard_layout_catalog()) {
        reload();
        ctx.request_layout();
    }
    if (!std::exchange(values_written_, true)) {
        for (const ControlValue& c : model_.control_values()) {
            std::visit(
                [&](const auto& v) {
                    using V = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<V, bool>) {
                        if (doc::read_bool(d, c.id) != v) doc::write_bool(d, c.id, v);
                    } else if constexpr (std::is_same_v<V, double>) {
                        if (doc::read_f64(d, c.id) != v) doc::write_f64(d, c.id, v);
                    } else {
                        if (doc::read_string(d, c.id) != v) doc::write_string(d, c.id, v);
                    }
                },
                c.value);
        }
    }
    // A source just added is no option of the add picker any more: it waits for the next
    // choice, showing "Choose a source" again.
    if (auto picked = doc::read_string(d, control::kAddPicker); picked && !picked->empty()) {
        const auto offered = model_.addable_sources();
        if (std::find(offered.begin(), offered.end(), *picked) == offered.end())
            doc::write_string(d, control::kAddPicker, "");
    }
    sync_section(ctx, *spelling_);
}

vyrn_ui::WidgetPtr MouseKeyboardPane::build_tree() {
    // One reading of the section's resource binds every control.
    const vyrn_actions::Resource section =
        resources::stored_section_resource(Section::MouseKeyboard);
    std::vector<vyrn_ui::WidgetPtr> cards;
    cards.push_back(keyboard_card(model_, section));
    cards.push_back(spelling_card(section));
    cards.push_back(input_sources_card(model_, section));
    cards.push_back(pointer_card(model_, section));
    cards.push_back(buttons_card(model_, section));
    cards.push_back(pen_card());
    return section_column_wide(std::move(cards));
}

void MouseKeyboardPane::build_layout(vyrn_ui::LayoutPass& pass) {
    // The pane is built again by the root widget after every change of the input section; its
    // own tree is built again when it reads the stored section anew.
    if (!root_ || std::exchange(rebuild_, false)) {
        replace_root(build_tree());
        // The stored values go into the document again in the next pass, over a value a
        // control of the old tree wrote there in this one (a press whose change was lost).
        values_written_ = false;
    }
    register_root_layout(pass);
}

std::optional<vyrn_ui::PreferencePaneRecord> MouseKeyboardPane::editing_record() {
    return section_record("input", "Mouse & keyboard", "Change input preferences");
}

}  // namespace settings::sections::mouse_keyboard
