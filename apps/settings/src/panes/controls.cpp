/*
 * Small factories that build buttons, dropdowns and toggles from plain values or a look structure,
 * moving the strings into the widget and filling in ids where the caller gave none.
 */
#include "settings/panes/controls.h"

namespace settings::panes {

using vyrn_ui::widget::Button;
using vyrn_ui::widget::Dropdown;
using vyrn_ui::widget::Toggle;

std::unique_ptr<Button> button(std::string key, std::string label, ButtonLook look) {
    // The key is copied into the id here, before it is moved into the trigger below. With the
    // order reversed, a button without its own id could end up with an empty one.
    std::string id = look.id.empty() ? key : std::move(look.id);
    // Without a key the button writes nothing to the control document.
    std::optional<std::string> trigger;
    if (!key.empty()) trigger = std::move(key);
    auto b = Button::new_(std::move(id), std::move(label), std::move(trigger));
    b->with_variant(look.variant).with_enabled(look.enabled).with_autofocus(look.autofocus);
    return b;
}

std::unique_ptr<Dropdown> choice(std::vector<std::string> options, ChoiceLook look) {
    auto d = Dropdown::new_(std::move(options), look.key);
    // An empty id is not passed on, so the dropdown keeps whatever id it was created with.
    if (!look.id.empty()) d->with_id(std::move(look.id));
    d->with_label(std::move(look.label)).with_placeholder(std::move(look.placeholder));
    if (look.selected) d->with_selected(std::move(*look.selected));
    return d;
}

std::unique_ptr<Dropdown> keyed_choice(std::vector<std::string> options, std::string key,
                                       std::string label, std::string placeholder) {
    // The key serves as the id too, so it is copied before the chain below moves it away.
    std::string id = key;
    return choice(std::move(options), ChoiceLook()
                                          .with_label(std::move(label))
                                          .with_placeholder(std::move(placeholder))
                                          .with_key(std::move(key))
                                          .with_id(std::move(id)));
}

std::unique_ptr<Toggle> toggle(std::string label, std::string id, bool on, std::string key) {
    auto t = Toggle::new_(std::move(label), std::move(key));
    t->with_id(std::move(id)).with_value(on);
    return t;
}

}  // namespace settings::panes
