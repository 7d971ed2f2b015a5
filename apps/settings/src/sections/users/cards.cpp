// The Users pane's cards: a notice, the add-account form, the login accounts, the signing
// identities and what protects them; every button writes one trigger of the model.

#include "sections/users/cards.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "settings/panes/control_keys.h"
#include "settings/panes/controls.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/text_input.h"

namespace settings::sections::users {

using vyrn_ui::Tone;
using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Button;
using vyrn_ui::widget::ButtonVariant;
using vyrn_ui::widget::Form;
using vyrn_ui::widget::InputKind;
using vyrn_ui::widget::Row;
using vyrn_ui::widget::Spacer;
using vyrn_ui::widget::Text;
using vyrn_ui::widget::TextInput;

namespace {

constexpr double kSmallText = 11.0;
constexpr double kFieldText = 13.0;

using panes::button;

// Joins a trigger's prefix with a user name or an identity id, so that the same button in two
// entries writes two different keys.
std::string key(std::string_view prefix, const std::string& name) {
    return panes::named_key(prefix, name);
}

WidgetPtr captions(std::vector<std::string_view> texts) {
    std::vector<WidgetPtr> lines;
    for (auto t : texts) lines.push_back(caption_text(t));
    return section_column(std::move(lines));
}

// Buttons of a question and its Cancel: Escape in them presses Cancel. The Cancel takes the
// focus when the question opens, so that a second Enter is never the one that cannot be undone.
WidgetPtr with_cancel(std::unique_ptr<Row> buttons, std::string cancel_key) {
    // The button gets a copy of the key because the form needs the same string below, where it is
    // finally moved. Both must carry the same key for Escape to do what a press on Cancel does.
    auto cancel = button(cancel_key, "Cancel");
    cancel->with_autofocus();
    buttons->push(std::move(cancel));
    auto form = Form::new_(std::move(buttons));
    form->with_cancel(std::move(cancel_key));
    return form;
}

// The id doubles as the path that changes are written to, so the control constant passed here
// decides where the typed text ends up.
WidgetPtr text_field(std::string_view id, InputKind kind, std::string placeholder,
                     std::string_view label) {
    auto field = TextInput::new_();
    field->with_kind(kind)
        .with_id(std::string(id))
        .with_on_change_path(std::string(id))
        .with_placeholder(std::move(placeholder))
        .with_accessible_name(std::string(label))
        .with_text_size(kFieldText);
    return field;
}

WidgetPtr form_card(const UsersModel& m) {
    std::vector<WidgetPtr> rows;
    // The form opens with the keyboard in its first field.
    auto full_name = text_field(control::kFullName, InputKind::Name, "Full name", "Full name");
    // text_field returns a general widget pointer, but what it makes is a TextInput, which is what
    // the cast relies on. This has to happen before the field is moved into its row.
    static_cast<TextInput&>(*full_name).with_autofocus();
    rows.push_back(setting_row("Full name", std::move(full_name)));
    rows.push_back(setting_row(
        "User name", text_field(control::kUsername, InputKind::Text, "login-name", "User name")));
    // The password lives in the model's guarded buffer only: never in the document.
    auto password = TextInput::local();
    // Not made with text_field, because that would give the field a change path. It gets the
    // model's buffer and no path.
    password->with_kind(InputKind::Secret)
        .with_id(std::string(control::kPassword))
        .with_external_buffer(m.password_buffer())
        .with_placeholder("At least 10 characters")
        .with_accessible_name("Password")
        .with_text_size(kFieldText);
    rows.push_back(setting_row("Password", std::move(password)));
    rows.push_back(caption_text(
        "The password is scrubbed from Settings state before it crosses the authenticated "
        "system boundary. New accounts start as Standard."));
    auto actions = Row::new_();
    actions->with_spacing(8);
    auto create = Button::new_("settings.users.save", "Create", std::string(control::kSave));
    create->with_variant(ButtonVariant::Primary);
    actions->push(std::move(create));
    actions->push(Button::new_("settings.users.cancel", "Cancel", std::string(control::kCancel)));
    actions->push(Spacer::fill());
    rows.push_back(std::move(actions));
    // Enter in a field creates the account; Escape closes the form.
    auto form = Form::new_(section_column(std::move(rows)));
    // These are the ids of the two buttons made above, so they have to be changed together; the
    // keyboard then takes the same way as a press on the button.
    form->with_submit("settings.users.save").with_cancel("settings.users.cancel");
    return boxed_card("Add login account", std::move(form));
}

// Shows one account: name and role, a line of details and, where changes are possible, a row of
// buttons. Whether a button asks or confirms is read from the model's pending values, which hold
// the user name the question is about, so a question shows only in the entry of that account.
WidgetPtr account_entry(const UsersModel& m, const LoginUser& u) {
    auto header = Row::new_();
    header->with_spacing(8);
    header->push(sized_text(u.full_name, kLabelTextSize)).push(Spacer::fill());
    header->push(boxed_tone_badge(u.is_admin ? "Administrator" : "Standard",
                                  u.is_admin ? Tone::Accent : Tone::Neutral));
    std::vector<WidgetPtr> parts;
    parts.push_back(std::move(header));
    parts.push_back(secondary_line(account_line(u), kSmallText));
    // The account that is signed in gets no buttons, so it cannot be demoted or removed from here.
    // Without the system service, no entry has any.
    if (!u.is_current && !m.changes_unavailable()) {
        const std::string& name = u.username;
        auto actions = Row::new_();
        actions->with_spacing(8);
        actions->push(Spacer::fill());
        // Taking administrator rights away needs one press; giving them needs two. The first press
        // offers "Make administrator…", and once the model holds this name as pending, the button
        // is drawn as the confirmation with a key of its own.
        if (u.is_admin)
            actions->push(button(key(control::kRole, name), "Make standard"));
        else if (m.pending_promotion() == name)
            actions->push(button(key(control::kConfirmRole, name), "Confirm: make administrator",
                                 panes::ButtonLook().with_variant(ButtonVariant::Primary)));
        else
            actions->push(button(key(control::kRole, name), "Make administrator…"));
        // Follows the same pattern: switching automatic login off is direct, switching it on is
        // confirmed. The confirmation names the person, or the user name when the full name is
        // empty.
        if (u.automatic_login)
            actions->push(button(key(control::kAutologin, name), "Disable automatic login"));
        else if (m.pending_autologin() == name)
            actions->push(button(key(control::kConfirmAutologin, name),
                                 "Confirm: sign in as " +
                                     (u.full_name.empty() ? u.username : u.full_name) +
                                     " automatically",
                                 panes::ButtonLook().with_variant(ButtonVariant::Primary)));
        else
            actions->push(button(key(control::kAutologin, name), "Enable automatic login"));
        // The removal question has two answers, each with its own key, because whether the files
        // go too is decided by the button that is pressed.
        const bool asking = m.pending_user_removal() == name;
        if (asking) {
            actions->push(button(key(control::kConfirmRemoveKeep, name), "Remove, keep files",
                                 panes::ButtonLook().with_variant(ButtonVariant::Destructive)));
            actions->push(button(key(control::kConfirmRemove, name), "Remove account and files",
                                 panes::ButtonLook().with_variant(ButtonVariant::Destructive)));
        } else {
            actions->push(button(key(control::kRemove, name), "Remove…"));
        }
        // One Cancel serves all three questions. If a promotion is pending for "guest", the row
        // reads "Confirm: make administrator", the automatic login button, "Remove…" and "Cancel".
        // With no question open the row is added without the form, so it takes no focus and has no
        // Escape.
        if (asking || m.pending_promotion() == name || m.pending_autologin() == name)
            parts.push_back(with_cancel(std::move(actions), key(control::kKeepAccount, name)));
        else
            parts.push_back(std::move(actions));
    }
    return gap_column(std::move(parts));
}

// Shows one identity: its label, or its id when there is no label, its state and the buttons that
// apply to it.
WidgetPtr identity_entry(const UsersModel& m, const IdentitySummary& i) {
    auto header = Row::new_();
    header->with_spacing(8);
    header->push(sized_text(i.label.empty() ? i.id : i.label, kLabelTextSize));
    header->push(Spacer::fill());
    header->push(boxed_tone_badge(i.active ? "Active" : "Available",
                                  i.active ? Tone::Positive : Tone::Neutral));
    // Stays null unless a removal is being confirmed; the test near the end of the function relies
    // on that.
    WidgetPtr asking;
    // The active identity offers neither "Use" nor removal, so another one has to be made active
    // before this one can be removed.
    if (!i.active) {
        header->push(button(key(control::kActivate, i.id), "Use"));
        if (m.pending_identity_removal() == i.id) {
            auto buttons = Row::new_();
            buttons->with_spacing(8);
            buttons->push(button(key(control::kIdentityConfirmRemove, i.id), "Remove identity",
                                 panes::ButtonLook().with_variant(ButtonVariant::Destructive)));
            // The question goes into a row of its own below the details. "Use" stays in the
            // header, outside the form, so Escape and the focus on Cancel concern the removal
            // alone.
            asking = with_cancel(std::move(buttons), key(control::kIdentityKeep, i.id));
        } else {
            header->push(button(key(control::kIdentityRemove, i.id), "Remove…"));
        }
    }
    // Independent of the active state: an active identity that needs migration gets this button as
    // well.
    if (i.protection == static_cast<std::uint8_t>(signkeys::IdentityProtection::MigrationRequired))
        header->push(button(key(control::kProtect, i.id), "Protect now",
                            panes::ButtonLook().with_variant(ButtonVariant::Primary)));
    std::vector<WidgetPtr> parts;
    parts.push_back(std::move(header));
    parts.push_back(secondary_line(identity_line(i), kSmallText));
    if (asking) parts.push_back(std::move(asking));
    return gap_column(std::move(parts));
}

// Puts the caption in place of a list without entries, so a card is never blank.
WidgetPtr list_or(std::vector<WidgetPtr> entries, std::string_view empty) {
    if (entries.empty()) entries.push_back(caption_text(empty));
    return section_column(std::move(entries));
}

}  // namespace

// Gives, for example, "guest · UID 1001 · signed in"; the last part is left out for the other
// accounts.
std::string account_line(const LoginUser& u) {
    return fmt::format("{} · UID {}{}", u.username, u.uid, u.is_current ? " · signed in" : "");
}

// Shows only the first four bytes of the key, two hex digits each, so the key must have at least
// four. Bytes 0a ff 01 20 with counts 2 and 3 give "key 0aff0120… · 2-of-3" between the id and the
// protection text.
std::string identity_line(const IdentitySummary& i) {
    return fmt::format("{} · key {:02x}… · {}-of-{} · {}", i.id,
                       fmt::join(i.key.begin(), i.key.begin() + 4, ""), i.first_count,
                       i.second_count, protection_text(i.protection));
}

// Builds the whole pane from the model, top to bottom: a notice if there is one, the form if it is
// open, the accounts, the identities and two cards of explanation. It changes nothing in the
// model; the buttons only carry the keys to be written.
WidgetPtr users_tree(const UsersModel& m, Text*& notice) {
    std::vector<WidgetPtr> cards;
    // Cleared first, so that a pointer into an earlier tree does not survive when this one has no
    // notice.
    notice = nullptr;
    if (m.notice()) {
        auto line = caption_text(*m.notice());
        // Taken before the line is moved into the card. The widget stays where it is when its
        // owning pointer moves, so `notice` is valid for as long as the tree exists. It is null if
        // the caption is not a Text.
        notice = dynamic_cast<Text*>(line.get());
        std::vector<WidgetPtr> body;
        body.push_back(std::move(line));
        cards.push_back(boxed_card("Could not apply that change", section_column(std::move(body))));
    }
    // An open form is left out as soon as changes are unavailable, even though the model may still
    // call it open.
    if (m.form_open() && !m.changes_unavailable()) cards.push_back(form_card(m));
    {
        std::vector<WidgetPtr> entries;
        for (const auto& u : m.users()) entries.push_back(account_entry(m, u));
        // An empty list means two things: before the accounts are loaded it says they are being
        // read, and only afterwards that there are none.
        auto list =
            list_or(std::move(entries), m.loaded() ? "No regular login accounts found on this "
                                                     "device."
                                                   : "Reading the login accounts…");
        // Here the "Add user" button is left out as well; account_entry makes the same test for
        // the buttons of each account, so the two must agree.
        if (const auto& missing = m.changes_unavailable()) {
            // The accounts are listed; nothing that would change them is offered.
            std::vector<WidgetPtr> parts;
            parts.push_back(std::move(list));
            parts.push_back(caption_text(
                "Account changes are unavailable: " + as_sentence(*missing) +
                " Adding and removing accounts, administrator rights and automatic login need "
                "AccountsService (Debian: accountsservice)."));
            cards.push_back(boxed_card("Login accounts", section_column(std::move(parts))));
        } else {
            cards.push_back(boxed_card_with_summary(
                "Login accounts", button(std::string(control::kAdd), "Add user"), std::move(list)));
        }
    }
    {
        std::vector<WidgetPtr> entries;
        // Each entry looks up its own pending removal in the model, so the order of the identities
        // does not matter.
        for (const auto& i : m.identities()) entries.push_back(identity_entry(m, i));
        cards.push_back(boxed_card(
            "Your Vyrn identities",
            list_or(std::move(entries),
                    "No signing identity is available. Identity setup runs in your personal "
                    "session; it never runs as root.")));
    }
    {
        // The first paragraph is shown whatever the identities are; the others are added only when
        // some identity makes them apply.
        std::vector<std::string_view> texts{
            "Secret Service is preferred. If the desktop keyring is locked, signing pauses and "
            "asks the session to unlock it; Vyrn never silently copies that key into an app."};
        // The codes are those of protection_text: 1 is the private session file, 2 is hardware.
        // With one identity of each kind both paragraphs appear, and without identities neither
        // does.
        auto any = [&](std::uint8_t code) {
            for (const auto& i : m.identities())
                if (i.protection == code) return true;
            return false;
        };
        if (any(1))
            texts.push_back(
                "This session is using the compatible private-file fallback for at least one "
                "identity. It is isolated from apps by the signing broker, but is not encrypted "
                "at rest. Install and unlock a freedesktop Secret Service to protect future "
                "identities in the desktop keyring.");
        if (any(2))
            texts.push_back(
                "Hardware-backed means the installed provider actually sealed this identity. The "
                "presence of a TPM alone is never treated as proof.");
        cards.push_back(boxed_card("Signing protection", captions(std::move(texts))));
    }
    // Fixed text that depends on nothing in the model, so it stands last even when no accounts or
    // identities could be read.
    cards.push_back(boxed_card(
        "Identity boundary",
        captions({"A login account may have several identities. The active identity is used only "
                  "by newly launched apps; running apps keep their existing author. Workspaces "
                  "may restrict which identity can enter, but cannot read another identity's "
                  "key. Apps receive a short-lived signing connection for the selected "
                  "identity—never the private key or identity directory."})));
    return section_column_wide(std::move(cards));
}

}  // namespace settings::sections::users
