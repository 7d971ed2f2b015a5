// The External Accounts pane's cards. Buttons that the section's resource publishes are bound
// to their account operation; the removal's buttons write their own keys.

#include "sections/external_accounts/cards.h"

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "sections/external_accounts/resources.h"
#include "settings/panes/control_keys.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/text_input.h"

namespace settings::sections::external_accounts {

using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Button;
using vyrn_ui::widget::ButtonVariant;
using vyrn_ui::widget::InputKind;
using vyrn_ui::widget::Row;
using vyrn_ui::widget::Spacer;
using vyrn_ui::widget::TextInput;
namespace op = account_operation;

namespace {

constexpr double kFieldText = 13.0;
constexpr double kSmallText = 11.0;
// Item for actions that belong to the whole section, such as adding or saving a form; an account's
// own row uses an item built from its id instead.
constexpr std::string_view kSection = "settings.section:external_accounts";
constexpr std::string_view kSectionName = "External Accounts";

// A button bound to its account operation (effect: an operation that changes something); a
// plain button with its id when the binding cannot be made.
std::unique_ptr<Button> bound_button(std::string id, std::string label, std::string_view item,
                                     std::string_view item_name, std::string_view action,
                                     bool effect, const AccountOperation& operation,
                                     bool destructive = false) {
    // The label is copied here rather than moved, because the binding below needs it too.
    auto button = Button::new_(std::move(id), label);
    if (auto binding = bind_external_account_action(
            item, item_name, action, label, effect ? std::optional<bool>(true) : std::nullopt,
            operation, destructive))
        button->on_action(std::move(*binding));
    return button;
}

// The input is made from one of the model's cells, so the caller chooses where the text lives by
// the cell it passes. The id has to be unique among the fields shown together.
WidgetPtr field(const vyrn_ui::LocalState<std::string>& cell, std::string_view id, InputKind kind,
                std::string placeholder, std::string_view label) {
    auto input = TextInput::from_state(cell);
    input->with_id(std::string(id))
        .with_kind(kind)
        .with_placeholder(std::move(placeholder))
        .with_accessible_name(std::string(label))
        .with_width(kControlWidth)
        .with_text_size(kFieldText);
    return input;
}

// A masked field over a wiped buffer: the typed password never reaches a cell or the document.
WidgetPtr secret_field(const vyrn_ui::widget::SharedTextBuffer& buffer, std::string_view id,
                       std::string placeholder, std::string_view label) {
    auto input = TextInput::local();
    input->with_kind(InputKind::Secret)
        .with_id(std::string(id))
        .with_external_buffer(buffer)
        .with_placeholder(std::move(placeholder))
        .with_accessible_name(std::string(label))
        .with_width(kControlWidth)
        .with_text_size(kFieldText);
    return input;
}

// A form's two buttons, bound to the section's form actions as another program would use them.
WidgetPtr form_buttons(std::string_view save_id, std::string save_label,
                       std::string_view save_action, const AccountOperation& save_op,
                       std::string_view cancel_id, std::string_view cancel_action,
                       const AccountOperation& cancel_op) {
    std::vector<WidgetPtr> buttons;
    // Saving is declared as an operation that changes something, cancelling is not. Both act on
    // the section, not on a single account.
    auto save = bound_button(std::string(save_id), std::move(save_label), kSection, kSectionName,
                             save_action, true, save_op);
    save->with_variant(ButtonVariant::Primary);
    buttons.push_back(std::move(save));
    buttons.push_back(bound_button(std::string(cancel_id), "Cancel", kSection, kSectionName,
                                   cancel_action, false, cancel_op));
    return button_row(std::move(buttons));
}

// A card's rows as a form: Enter in one of its fields presses `submit`, Escape `cancel`.
WidgetPtr as_form(std::vector<WidgetPtr> rows, std::string_view submit, std::string_view cancel) {
    // The two names must be the ids of buttons inside `rows`. An empty `submit` leaves Enter
    // without a button, which the removal card relies on.
    auto form = vyrn_ui::widget::Form::new_(section_column(std::move(rows)));
    if (!submit.empty()) form->with_submit(std::string(submit));
    form->with_cancel(std::string(cancel));
    return form;
}

// The first field of a form that opens takes the keyboard.
WidgetPtr first(WidgetPtr field) {
    // The cast is unchecked, so only pass what field or secret_field returned; another widget here
    // would be undefined behaviour.
    static_cast<TextInput&>(*field).with_autofocus();
    return field;
}

// Introduction followed by the lines that the model's state calls for. Several can show together,
// for instance an earlier removal's error and a running removal.
WidgetPtr header(const AccountsModel& m) {
    std::vector<WidgetPtr> lines;
    lines.push_back(sized_text(
        "Connect email, calendars and files once, then use them in compatible apps. Account "
        "details and credentials stay on this device; they are never shared with a workspace or "
        "collaborators.",
        12));
    if (m.uses_local_key())
        lines.push_back(caption_text(
            "The desktop Secret Service is unavailable, so this session uses an owner-only local "
            "vault key. Install or unlock a Secret Service for stronger key custody."));
    // Loading is tested before emptiness, because lists that are not read yet look the same as
    // having no accounts.
    if (m.loading())
        lines.push_back(caption_text(kReadingAccounts));
    else if (m.lists().is_empty())
        lines.push_back(
            caption_text("You have no accounts yet. Use “Add” to connect your first account."));
    if (m.removal_message())
        lines.push_back(caption_text("Could not remove: " + *m.removal_message()));
    if (m.removing()) lines.push_back(caption_text(kRemovingAccount));
    auto column = vyrn_ui::widget::Column::new_();
    column->with_spacing(8);
    for (auto& l : lines) column->push(std::move(l));
    return column;
}

// Sample text for the empty server field, never a value that is saved. The default branch serves
// Nextcloud; form_card asks for no sample for mail, which has no server field.
std::string_view server_placeholder(AccountKind kind) {
    switch (kind) {
        case AccountKind::CalDav:
            return "https://calendar.example.org/.well-known/caldav";
        case AccountKind::WebDav:
            return "https://files.example.org/remote.php/dav/files/you/";
        default:
            return "https://cloud.example.org";
    }
}

// One card serves both adding and editing. Mail asks for an address and a login name, the other
// kinds for a user name and a server; the name, password, message and buttons are shared. The
// values sit in the model, and this function only lays out the fields.
WidgetPtr form_card(const AccountsModel& m, AccountKind kind) {
    const bool mail = kind == AccountKind::Mail;
    std::vector<WidgetPtr> rows;
    rows.push_back(
        setting_row("Display name", first(field(m.name_cell(), control::kName, InputKind::Name,
                                                "Display name", "Display name"))));
    if (mail) {
        rows.push_back(
            setting_row("Email address", field(m.email_cell(), control::kIdentity, InputKind::Email,
                                               "you@example.org", "Email address")));
        // The login name may stay empty: build_account_from_form then uses the address in its
        // place.
        rows.push_back(
            setting_row("Login name", field(m.username_cell(), control::kUsername, InputKind::Text,
                                            "Username (defaults to your address)", "Login name")));
    } else {
        // For these kinds the user name is the identity, so the field carries the identity's
        // control id although its text is kept in the user name cell.
        rows.push_back(
            setting_row("Username", field(m.username_cell(), control::kIdentity, InputKind::Text,
                                          "Username or email", "Username")));
        rows.push_back(
            setting_row("Server", field(m.server_cell(), control::kServer, InputKind::Url,
                                        std::string(server_placeholder(kind)), "Server URL")));
    }
    rows.push_back(setting_row("Password or app password",
                               secret_field(m.password_buffer(), control::kPassword, "Password",
                                            "Password or app password")));
    // One message slot carries both progress and errors. While a check or a write is running the
    // text is shown as it is; otherwise it is taken as a failure and gets the prefix.
    if (m.form_message())
        rows.push_back(caption_text(m.account_check_running() || m.writing()
                                        ? *m.form_message()
                                        : "Could not save: " + *m.form_message()));
    rows.push_back(caption_text(
        "Required fields, the secure endpoint, and the credential are checked with a bounded "
        "protocol sign-in before anything is saved. Credentials and drafts stay device-local; "
        "they never enter collaboration state or account metadata."));
    // The save and cancel ids given here are the ones passed to as_form below, which is what lets
    // Enter and Escape press these buttons. Change them together.
    rows.push_back(form_buttons(control::kFormSave, "Save account", "save-form",
                                AccountOperation{op::SubmitForm{}}, control::kFormCancel,
                                "cancel-form", AccountOperation{op::CancelForm{}}));
    const std::string title = std::string(m.editing_id() ? "Edit" : "Add") + " " +
                              std::string(kind_label(kind)) + " account";
    return boxed_card(title, as_form(std::move(rows), control::kFormSave, control::kFormCancel));
}

// Needs a set reauth_target, which is read without a test here; accounts_tree checks it before
// calling.
WidgetPtr reauth_card(const AccountsModel& m) {
    std::vector<WidgetPtr> rows;
    rows.push_back(label_value_row("Account", *m.reauth_target()));
    rows.push_back(setting_row(
        "Credential",
        first(secret_field(m.new_password_buffer(), control::kNewPassword,
                           "New password or app password", "New password or app password"))));
    rows.push_back(caption_text(
        "This replaces an existing password or app password in the OS account vault. OAuth "
        "authorization remains with the owning application."));
    // Same rule as in the account form: the prefix appears only when neither a check nor a write
    // is running.
    if (m.reauth_message())
        rows.push_back(caption_text(m.reauth_check_running() || m.writing()
                                        ? *m.reauth_message()
                                        : "Could not update credential: " + *m.reauth_message()));
    rows.push_back(form_buttons(control::kReauthSave, "Update credential", "save-reauthentication",
                                AccountOperation{op::SubmitReauthentication{}},
                                control::kReauthCancel, "cancel-reauthentication",
                                AccountOperation{op::CancelReauthentication{}}));
    return boxed_card("Replace saved password",
                      as_form(std::move(rows), control::kReauthSave, control::kReauthCancel));
}

// Asks before removing. It takes a row that was found, so the title is the one the list shows.
WidgetPtr removal_card(const RowEntry& row) {
    std::vector<WidgetPtr> rows;
    rows.push_back(caption_text(
        row.title +
        " will be removed from this device. Locally cached copies may be removed by its apps; "
        "data on the provider is not deleted. The encrypted credential and local sync-health "
        "record are removed."));
    std::vector<WidgetPtr> buttons;
    // The control id is passed twice, as the button's id and as the key it writes when pressed. No
    // account operation is bound, unlike the buttons made by bound_button.
    auto confirm = Button::new_(std::string(control::kRemoveConfirm), "Remove from this device",
                                std::string(control::kRemoveConfirm));
    confirm->with_variant(ButtonVariant::Destructive);
    buttons.push_back(std::move(confirm));
    auto cancel = Button::new_(std::string(control::kRemoveCancel), "Cancel",
                               std::string(control::kRemoveCancel));
    // The question opens with the keyboard on Cancel, never on what cannot be undone.
    cancel->with_autofocus();
    buttons.push_back(std::move(cancel));
    rows.push_back(button_row(std::move(buttons)));
    // The empty submit name ties Enter to no button of the form, so it does not stand for the
    // removal; Escape presses Cancel.
    return boxed_card("Remove account?", as_form(std::move(rows), {}, control::kRemoveCancel));
}

// Seconds since the Unix epoch. std::time reports failure as -1, which becomes 0 here so that the
// sync lines never work from a negative time.
std::int64_t wall_clock_now() {
    const std::time_t t = std::time(nullptr);
    return t < 0 ? 0 : std::int64_t(t);
}

// The row's line for the shell's connection check of this account.
std::string check_line(const RowEntry& row, const AccountCheckNotice& notice) {
    switch (notice.state) {
        case AccountCheckNotice::State::Running:
            return row.kind == AccountKind::Mail ? "Checking the server…"
                                                 : "Verifying the sign-in…";
        case AccountCheckNotice::State::Succeeded:
            return "Last check: " + notice.message;
        // Failure leaves the switch and uses the return after it, which gives the function a
        // result on every path.
        case AccountCheckNotice::State::Failed:
            break;
    }
    return "Last check failed: " + notice.message;
}

// Builds one account's block from top to bottom: title and badge, summary, last sync, an optional
// check result, then two rows of buttons. `now` is handed in so that all rows of one tree measure
// from the same moment.
WidgetPtr account_row(const AccountsModel& m, const RowEntry& row, std::int64_t now) {
    const std::string item = "settings.account:" + row.id;
    // Read once, so the badge and the sync line below describe the same status.
    const auto status = m.status_of(row.id);
    const RowBadge badge = row_badge(row, status);
    auto top = Row::new_();
    top->with_spacing(8);
    top->push(sized_text(row.title, kLabelTextSize));
    // The filling spacer pushes the badge to the far end of the row; the one between the check and
    // Remove does the same.
    top->push(Spacer::fill());
    top->push(boxed_tone_badge(badge.text, badge.tone));
    std::vector<WidgetPtr> parts;
    parts.push_back(std::move(top));
    parts.push_back(secondary_line(row.summary, kSmallText));
    parts.push_back(secondary_line(sync_line(status, now), kSmallText));
    // The model holds a single notice for all accounts, so the id decides which row shows it.
    const auto& notice = m.check_notice();
    if (notice && notice->id == row.id)
        parts.push_back(secondary_line(check_line(row, *notice), kSmallText));

    // This local hides the function `first` until the end of account_row.
    std::vector<WidgetPtr> first;
    // The prefix and the account id together make the button's id, so that the same button in
    // another row gets a different one. Edit and Sign in again are declared as changing nothing.
    first.push_back(bound_button(panes::named_key(control::kEditPrefix, row.id), "Edit", item,
                                 row.title, "edit", false, AccountOperation{op::Edit{row.id}}));
    first.push_back(bound_button(panes::named_key(control::kReauthPrefix, row.id), "Sign in again",
                                 item, row.title, "reauthenticate", false,
                                 AccountOperation{op::Reauthenticate{row.id}}));
    parts.push_back(button_row(std::move(first)));

    auto second = Row::new_();
    second->with_spacing(8);
    // The check is the only one of the row's bound buttons declared to have an effect. Its label
    // follows the wording of check_line: a server check for mail, a sign-in check for the other
    // kinds.
    second->push(bound_button(panes::named_key(control::kTestPrefix, row.id),
                              row.kind == AccountKind::Mail ? "Check server" : "Verify sign-in",
                              item, row.title, "test", true, AccountOperation{op::Test{row.id}}));
    second->push(Spacer::fill());
    // Only asks: the confirmation card's own button removes.
    const std::string remove_key = panes::named_key(control::kRemovePrefix, row.id);
    auto remove = Button::new_(remove_key, "Remove", remove_key);
    remove->with_variant(ButtonVariant::Destructive);
    second->push(std::move(remove));
    parts.push_back(std::move(second));
    return gap_column(std::move(parts));
}

// Card for one kind of account: a row for each account, or a line saying there are none, with the
// Add button beside the heading.
WidgetPtr kind_card(const AccountsModel& m, AccountKind kind, std::int64_t now) {
    std::vector<WidgetPtr> body;
    for (const auto& row : m.rows(kind)) body.push_back(account_row(m, row, now));
    // While the files are first read nothing is said to be missing.
    if (body.empty() && !m.loading())
        body.push_back(
            caption_text("No " + std::string(kind_in_sentence(kind)) + " accounts yet."));
    // All Add buttons share the section as their item, so the kind id in the action name is what
    // tells them apart.
    auto add = bound_button(panes::named_key(control::kAddPrefix, kind_id(kind)), "Add account",
                            kSection, kSectionName, "add-" + std::string(kind_id(kind)), false,
                            AccountOperation{op::Add{std::string(kind_id(kind))}});
    // The visible label is the same on every card, so the accessible name adds the kind for
    // someone who hears the button without seeing the heading.
    add->with_accessible_name("Add account: " + std::string(kind_label(kind)));
    return boxed_card_with_summary(kind_label(kind), std::move(add),
                                   section_column(std::move(body)));
}

}  // namespace

// Builds the whole pane from the model's present state. Open forms and questions come above the
// account lists, and each depends on its own part of the model. The kind cards follow, including
// those without accounts, since their Add button is the way to connect the first one.
WidgetPtr accounts_tree(const AccountsModel& m) {
    std::vector<WidgetPtr> cards;
    cards.push_back(header(m));
    if (m.form_kind()) cards.push_back(form_card(m, *m.form_kind()));
    if (m.reauth_target()) cards.push_back(reauth_card(m));
    // A pending removal is a pair of kind and id. The question is shown only while such a row
    // exists and is still of that kind, so an account that has gone in the meantime leaves no card
    // behind.
    if (m.pending_removal())
        if (auto row = m.find_row(m.pending_removal()->second);
            row && row->kind == m.pending_removal()->first)
            cards.push_back(removal_card(*row));
    // The clock is read once, so two accounts synced at the same time cannot show different ages.
    const std::int64_t now = wall_clock_now();
    for (AccountKind kind : kAllKinds) cards.push_back(kind_card(m, kind, now));
    return section_column_wide(std::move(cards));
}

}  // namespace settings::sections::external_accounts
