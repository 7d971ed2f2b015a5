#pragma once
// The one set of control builders every pane makes its buttons, drop-downs and switches with,
// so a control's key, id, look and binding are set the same way everywhere.

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "settings/panes/bindings.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings::panes {

struct ButtonLook {
    vyrn_ui::widget::ButtonVariant variant = vyrn_ui::widget::ButtonVariant::Standard;
    bool enabled = true;
    bool autofocus = false;
    // The widget's id when it is not the control key.
    std::string id;

    ButtonLook& with_variant(vyrn_ui::widget::ButtonVariant v) {
        variant = v;
        return *this;
    }
    ButtonLook& with_enabled(bool on) {
        enabled = on;
        return *this;
    }
    ButtonLook& with_autofocus(bool on) {
        autofocus = on;
        return *this;
    }
    ButtonLook& with_id(std::string widget_id) {
        id = std::move(widget_id);
        return *this;
    }
};

// A button published as control `key` (none when empty).
std::unique_ptr<vyrn_ui::widget::Button> button(std::string key, std::string label,
                                                ButtonLook look = {});

struct ChoiceLook {
    std::string label;
    std::string placeholder;
    // The control key and the widget id; empty: none.
    std::string key;
    std::string id;
    // The option shown chosen; none: the placeholder until one is picked.
    std::optional<std::string> selected;

    ChoiceLook& with_label(std::string text) {
        label = std::move(text);
        return *this;
    }
    ChoiceLook& with_placeholder(std::string text) {
        placeholder = std::move(text);
        return *this;
    }
    ChoiceLook& with_key(std::string control_key) {
        key = std::move(control_key);
        return *this;
    }
    ChoiceLook& with_id(std::string widget_id) {
        id = std::move(widget_id);
        return *this;
    }
    ChoiceLook& with_selected(std::string option) {
        selected = std::move(option);
        return *this;
    }
};

// A drop-down of `options`.
std::unique_ptr<vyrn_ui::widget::Dropdown> choice(std::vector<std::string> options,
                                                  ChoiceLook look);

// A drop-down published as control `key`, with the key as its widget id.
std::unique_ptr<vyrn_ui::widget::Dropdown> keyed_choice(std::vector<std::string> options,
                                                        std::string key, std::string label,
                                                        std::string placeholder);

// A switch with this label, widget id and value, published as control `key` when one is given.
std::unique_ptr<vyrn_ui::widget::Toggle> toggle(std::string label, std::string id, bool on,
                                                std::string key = {});

// `control` bound to one of its section's fixed actions; a missing one ends the program with
// `missing` (see expect_binding).
template <class W, class B>
std::unique_ptr<W> bound(std::unique_ptr<W> control, std::optional<B> binding,
                         const char* missing) {
    control->on_action(expect_binding(std::move(binding), missing));
    return control;
}

}  // namespace settings::panes
