// The Agent Models pane's cards: the privacy promise, the local service's state, the
// accelerator, the recommendation with its license confirmation, the installed models, and the
// hosted providers. Local model buttons write the model's triggers; provider buttons are bound
// to the published provider actions or run the model's provider work.

#include "sections/agent_models/cards.h"

#include <fmt/format.h>

#include <string>
#include <utility>
#include <vector>

#include "sections/agent_models/resources.h"
#include "settings/panes/control_keys.h"
#include "settings/row_builders.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/text_input.h"

namespace settings::sections::agent_models {

using vyrn_ui::WidgetPtr;
using vyrn_ui::widget::Button;
using vyrn_ui::widget::ButtonVariant;
using vyrn_ui::widget::ProgressBar;
using vyrn_ui::widget::Row;
using vyrn_ui::widget::Spacer;
using vyrn_ui::widget::Text;
using vyrn_ui::widget::TextInput;

namespace {

// A button that writes `key` when pressed; shown disabled while a command runs.
std::unique_ptr<Button> trigger(std::string id, std::string label, std::string_view key,
                                bool enabled) {
    // The id names the widget, which is how a form's cancel refers to it, while the key is what a
    // press writes. Two buttons may share a key: accelerator setup and its retry have different
    // ids and write the same trigger.
    auto b = Button::new_(std::move(id), std::move(label), std::string(key));
    b->with_enabled(enabled);
    return b;
}

WidgetPtr summary_text(std::string_view text) {
    auto t = Text::new_(std::string(text));
    t->with_size(kCaptionTextSize).with_color(vyrn_ui::widget::TextColor::Secondary);
    return t;
}

WidgetPtr column(std::vector<WidgetPtr> parts) { return section_column(std::move(parts)); }

// Fixed text that reads nothing from the model, so the card is the same whether or not the service
// answers.
WidgetPtr privacy_card() {
    std::vector<WidgetPtr> parts;
    parts.push_back(caption_text(
        "Models configured here supply inference only. They do not grant an agent access to a "
        "workspace, app, file, message, or device."));
    parts.push_back(label_value_row("Local inference", "Loopback-only Vyrn model gateway"));
    parts.push_back(label_value_row("Downloads", "Explicit, pinned, and visible here"));
    return boxed_card("Private by design", column(std::move(parts)));
}

// Has no default case, so a compiler can point out a state added to the enum but not handled here.
// A value outside the listed states falls through to "Queued".
std::string_view accelerator_summary(AcceleratorState s) {
    switch (s) {
        case AcceleratorState::Available:
            return "Ready to set up";
        case AcceleratorState::Queued:
            return "Queued";
        case AcceleratorState::Staging:
            return "Staging";
        case AcceleratorState::RestartRequired:
            return "Restart required";
        case AcceleratorState::Active:
            return "Active";
        case AcceleratorState::Error:
            return "Needs attention";
    }
    return "Queued";
}

// The state picks the body of the card. Only Available and Error offer a button, and idle decides
// whether it can be pressed; the other states just report, with a moving bar for Queued and
// Staging.
WidgetPtr accelerator_card(const AcceleratorSetup& a, bool idle) {
    std::vector<WidgetPtr> parts;
    parts.push_back(label_value_row("Signed hardware match", a.boot_pack_id));
    switch (a.state) {
        case AcceleratorState::Available:
            parts.push_back(caption_text(
                "Vyrn found a signed accelerator stack matched to this device. Setup stages a new "
                "immutable system image; it does not install a driver into the running system."));
            {
                // The surrounding braces end this list's scope before the next case label, since a
                // switch may not jump past an initialised local into its scope.
                std::vector<WidgetPtr> b;
                b.push_back(trigger("agent-models-accelerator-setup", "Set up accelerator",
                                    control::kAcceleratorSetup, idle));
                parts.push_back(button_row(std::move(b)));
            }
            break;
        case AcceleratorState::Queued:
            parts.push_back(ProgressBar::indeterminate("Preparing accelerator support"));
            parts.push_back(caption_text(
                "The request is queued. You can leave Settings while Vyrn verifies and stages the "
                "signed system image."));
            break;
        case AcceleratorState::Staging:
            parts.push_back(ProgressBar::indeterminate("Staging accelerator support"));
            parts.push_back(caption_text(
                "Vyrn is building the next boot deployment. The current desktop keeps running "
                "normally."));
            break;
        case AcceleratorState::RestartRequired:
            parts.push_back(
                caption_text("Accelerator support is ready for the next boot. Restart from the "
                             "system power menu "
                             "when convenient; Vyrn will verify the booted deployment before "
                             "calling it active."));
            break;
        case AcceleratorState::Active:
            parts.push_back(caption_text(
                "The signed accelerator stack is active and local model setup can use it."));
            break;
        case AcceleratorState::Error:
            parts.push_back(caption_text(a.message));
            parts.push_back(caption_text(
                "Nothing was installed into the running system. Retry rechecks this device against "
                "the signed hardware policy."));
            {
                std::vector<WidgetPtr> b;
                // Writes the same trigger as the first setup, so a retry takes the same path; only
                // the id and the label differ.
                b.push_back(trigger("agent-models-accelerator-retry", "Retry accelerator setup",
                                    control::kAcceleratorSetup, idle));
                parts.push_back(button_row(std::move(b)));
            }
            break;
    }
    return boxed_card_with_summary("Accelerator support",
                                   summary_text(accelerator_summary(a.state)),
                                   column(std::move(parts)));
}

// Shows the hardware facts, then one of three endings: the license question for a pending setup,
// the setup button for a recommendation without one, or a disabled button when nothing is
// recommended. The caller must have a loaded snapshot from an available service.
WidgetPtr recommendation_card(const AgentModelsModel& m, bool idle) {
    const LocalModelSnapshot& s = m.snapshot();
    const auto& h = s.hardware;
    std::vector<WidgetPtr> parts;
    parts.push_back(label_value_row("Hardware fit", fit_label(h.fit)));
    parts.push_back(label_value_row("System memory", fmt::format("{} GiB", h.memory_gib)));
    parts.push_back(label_value_row("Accelerator", h.accelerator));
    // A figure the service did not give is left out, so an unknown size is not mistaken for 0 GiB.
    if (h.accelerator_memory_gib)
        parts.push_back(label_value_row("Accelerator memory",
                                        fmt::format("{} GiB", *h.accelerator_memory_gib)));
    if (h.free_storage_gib)
        parts.push_back(
            label_value_row("Storage available", fmt::format("{} GiB", *h.free_storage_gib)));
    parts.push_back(caption_text(h.reason));
    if (const auto& rec = s.recommendation) {
        parts.push_back(label_value_row("Recommended model", rec->name));
        parts.push_back(caption_text(rec->description));
        std::vector<WidgetPtr> buttons;
        // The question is shown only while the pending setup names this very model. Should the
        // recommendation change to another id in the meantime, the card goes back to the plain
        // setup button and no license is accepted for a model that is not the one shown.
        if (m.pending_setup() == rec->id) {
            parts.push_back(label_value_row("Download", size_text(rec->download_bytes)));
            parts.push_back(
                label_value_row("Storage after install", size_text(rec->installed_bytes)));
            parts.push_back(label_value_row("Source", rec->source));
            parts.push_back(label_value_row("Pinned revision", rec->revision));
            parts.push_back(label_value_row("License", rec->license));
            parts.push_back(caption_text(fmt::format(
                "By continuing, you accept the model license at {}. Vyrn downloads the pinned "
                "snapshot once and keeps inference on this device.",
                rec->license_url)));
            // Confirming writes a different key from the first setup press, so the download is
            // asked for in two steps. The sizes, source, revision and license are placed above it
            // to be read first.
            auto accept = trigger("agent-models-confirm-install", "Accept license & download",
                                  control::kConfirm, idle);
            accept->with_variant(ButtonVariant::Primary);
            buttons.push_back(std::move(accept));
            buttons.push_back(
                trigger("agent-models-cancel-install", "Cancel", control::kCancel, idle));
            // Escape takes the question back as Cancel does.
            auto form = vyrn_ui::widget::Form::new_(button_row(std::move(buttons)));
            // Must repeat the id of the Cancel button above, because the form finds the button by
            // this id.
            form->with_cancel("agent-models-cancel-install");
            parts.push_back(std::move(form));
            // The list was moved into the form, and a moved-from vector has no guaranteed content.
            // Clearing it makes the check below reliable, so no second button row is added.
            buttons.clear();
        } else {
            // Needs both: no command running, and a snapshot that setup_enabled accepts.
            buttons.push_back(trigger("agent-models-setup-local", "Set up on this device",
                                      control::kSetup, idle && setup_enabled(s)));
        }
        if (!buttons.empty()) parts.push_back(button_row(std::move(buttons)));
    } else {
        parts.push_back(label_value_row("Recommended model", "Waiting for signed model catalog"));
        parts.push_back(caption_text(
            "Setup stays disabled until the local model service reports a verified, immutable "
            "model release."));
        std::vector<WidgetPtr> buttons;
        // Has no trigger key, so the button writes nothing and only keeps the place of the setup
        // button.
        auto unavailable = Button::new_("agent-models-setup-unavailable", "Set up unavailable");
        unavailable->with_enabled(false);
        buttons.push_back(std::move(unavailable));
        parts.push_back(button_row(std::move(buttons)));
    }
    // The short text beside the title gives the hardware fit only with a recommendation; without
    // one it reports the service instead, although the fit is still listed in the card.
    return boxed_card_with_summary(
        "Recommended for this device",
        summary_text(s.recommendation ? fit_label(h.fit) : "Service unavailable"),
        column(std::move(parts)));
}

// The phase picks the text and progress in the middle of the card, and offered_actions picks the
// buttons below it. The two are independent, so a change to the offered actions belongs there and
// not in this switch.
WidgetPtr model_card(const AgentModelsModel& m, const InstalledLocalModel& model, bool idle) {
    const auto& p = model.package;
    const auto& ph = model.phase;
    std::vector<WidgetPtr> parts;
    parts.push_back(label_value_row("Status", status_label(ph)));
    parts.push_back(label_value_row("Storage", size_text(p.installed_bytes)));
    parts.push_back(label_value_row("License", p.license));
    switch (ph.state) {
        case LocalModelPhase::State::Downloading:
            // A download whose share is unknown shows an empty bar, since the missing value counts
            // as 0.0. Installing, below, shows an indeterminate bar in that case.
            parts.push_back(ProgressBar::new_(phase_progress(ph).value_or(0.0),
                                              fmt::format("Downloading {}", p.name)));
            parts.push_back(caption_text(
                fmt::format("{} of {} downloaded · safe to leave this page",
                            size_text(ph.downloaded_bytes), size_text(ph.total_bytes))));
            break;
        case LocalModelPhase::State::Installing:
            if (auto f = phase_progress(ph))
                parts.push_back(ProgressBar::new_(*f, fmt::format("Installing {}", p.name)));
            else
                parts.push_back(ProgressBar::indeterminate(fmt::format("Installing {}", p.name)));
            parts.push_back(caption_text(ph.message));
            break;
        case LocalModelPhase::State::Ready:
            // Ready covers both a running and a stopped model, so the running flag chooses the
            // text.
            parts.push_back(caption_text(
                ph.running ? "Available to agents through the local Vyrn gateway. Workspace "
                             "permissions still apply to every task."
                           : "Installed and verified. Start it when you want agents to use it; "
                             "stopped models consume no accelerator memory."));
            break;
        case LocalModelPhase::State::Error:
            parts.push_back(caption_text(ph.message));
            parts.push_back(caption_text(
                "Retry resumes verified files where possible. Remove clears this model's local "
                "snapshot."));
            break;
    }
    const auto actions = offered_actions(ph);
    // With nothing to offer, no button row is added at all, rather than an empty one.
    if (!actions.empty()) {
        std::vector<WidgetPtr> buttons;
        bool asking = false;
        for (ModelAction a : actions) {
            // The key carries the model's id as well as the action, so the same button on two
            // cards writes two different triggers.
            const std::string key = model_action_key(p.id, a);
            std::string label(action_label(a));
            // Holds only for the Remove button of the model whose removal is waiting. With models
            // A and B and a removal pending for A, A's button reads "Confirm remove" while B's
            // still has its usual label. The key does not change, so it is up to the model to tell
            // the first press from the second.
            const bool confirming = a == ModelAction::Remove && m.pending_removal() == p.id;
            if (confirming) label = "Confirm remove";
            auto b = trigger(panes::named_key(fmt::format("agent-models-{}-", action_id(a)), p.id),
                             label, key, idle);
            if (confirming) b->with_variant(ButtonVariant::Destructive);
            buttons.push_back(std::move(b));
            asking = asking || confirming;
        }
        // The extra Cancel button gets true instead of idle, so the question can be taken back
        // while a command runs; the confirming button does wait for idle.
        if (!asking) {
            parts.push_back(button_row(std::move(buttons)));
        } else {
            // While the removal waits: Cancel beside it, and Escape takes it back too.
            buttons.push_back(trigger(panes::named_key("agent-models-keep-", p.id), "Cancel",
                                      control::kKeep, true));
            auto form = vyrn_ui::widget::Form::new_(button_row(std::move(buttons)));
            // Built from the same prefix and model id as the Cancel button; a change to one must
            // be made to both, or Escape finds no button.
            form->with_cancel(panes::named_key("agent-models-keep-", p.id));
            parts.push_back(std::move(form));
        }
    }
    return boxed_card_with_summary(p.name, summary_text(status_label(ph)),
                                   column(std::move(parts)));
}

// A button bound to a published action, shown disabled when the action is not published.
std::unique_ptr<Button> bound_button(const vyrn_actions::Resource& resource, std::string id,
                                     std::string label, const std::optional<std::string>& provider,
                                     std::string_view action) {
    // The provider is left empty for actions of the whole section, such as adding one, and holds a
    // provider's id for actions on that provider. The caller needs no check of its own for what is
    // published.
    auto b = Button::new_(std::move(id), std::move(label));
    if (auto binding = bind_agent_models_action(resource, provider, action))
        b->on_action(std::move(*binding));
    else
        b->with_enabled(false);
    return b;
}

// Shared by the detail fields and the API key field, so they have the same width.
constexpr double kFieldWidth = 320.0;

// A labelled row with a field typing into `buffer`.
WidgetPtr text_field(std::string_view label, std::string id, std::string placeholder,
                     std::string accessible, const vyrn_ui::widget::SharedTextBuffer& buffer,
                     bool autofocus = false) {
    // The typed text goes into the buffer the caller passes in, not into a store of the field's
    // own, so other holders of that buffer see it.
    auto field = TextInput::local();
    field->with_id(std::move(id))
        .with_placeholder(std::move(placeholder))
        .with_accessible_name(std::move(accessible))
        .with_external_buffer(buffer)
        .with_width(kFieldWidth)
        .with_autofocus(autofocus);
    return setting_row(label, std::move(field));
}

}  // namespace

// Shows the two add buttons first and then one of three states: the list is not read yet, it could
// not be read, or one block per provider. Several buttons keep a plain pointer to the model, so
// the model must outlive the tree built here. The other buttons are bound to actions of the given
// resource.
WidgetPtr providers_card(AgentModelsModel& m, const vyrn_actions::Resource& resource) {
    std::vector<WidgetPtr> parts;
    parts.push_back(caption_text(
        "Hosted and compatible endpoints are personal to this device. Credentials remain "
        "references in the system vault."));
    {
        std::vector<WidgetPtr> buttons;
        buttons.push_back(bound_button(resource, "agent-models-add-anthropic", "Add Anthropic",
                                       std::nullopt, "add-anthropic"));
        buttons.push_back(bound_button(resource, "agent-models-add-openai", "Add compatible API",
                                       std::nullopt, "add-openai-compatible"));
        parts.push_back(button_row(std::move(buttons)));
    }
    // Stands above the three states, so a notice is seen even when the provider list cannot be
    // read.
    if (m.provider_notice()) parts.push_back(caption_text(*m.provider_notice()));
    const auto& view = m.providers();
    if (!view) {
        parts.push_back(caption_text("Reading the provider list…"));
    } else if (!view->config) {
        parts.push_back(caption_text(fmt::format(
            "Provider configuration: {}. It is left as it is; nothing here changes it until it "
            "can be read.",
            view->config.error())));
    } else {
        const auto& config = *view->config;
        for (const auto& p : config.profiles) {
            // Providers that run on this device are left out of this card, which deals with hosted
            // and compatible endpoints.
            if (p.locality == modelhosts::ProviderLocality::this_device) continue;
            const std::string& id = p.id;
            const std::string name = p.display_label();
            parts.push_back(label_value_row(name, modelhosts::label(p.locality)));
            // Holds the buffers for the name, the endpoint and the model; the fields below type
            // into them under the provider's id.
            const ProviderForm form = m.form_buffers(id);
            // The details as a form: Enter in a field saves them.
            std::vector<WidgetPtr> details;
            // A provider just added takes the keyboard to its first field.
            details.push_back(text_field("Name", panes::named_key("agent-models-label-", id),
                                         "Provider name", "Name of " + name, form.label, true));
            details.push_back(text_field("Endpoint", panes::named_key("agent-models-url-", id),
                                         "https://api.example.com/v1", "Endpoint of " + name,
                                         form.endpoint));
            details.push_back(text_field("Model", panes::named_key("agent-models-model-", id),
                                         "Model ID", "Model of " + name, form.model));
            {
                std::vector<WidgetPtr> buttons;
                AgentModelsModel* model = &m;
                // The handler copies the id: in this loop id is a reference into the
                // configuration, which may be gone by the time the button is pressed. The model is
                // held as a plain pointer and is not kept alive by it.
                buttons.push_back(Button::for_control(
                    Button::new_(panes::named_key("agent-models-save-provider-", id),
                                 "Save details"),
                    [model, id] { model->save_provider_details(id); }));
                // The label names the protocol to change to, not the current one: a provider using
                // the OpenAI-compatible protocol gets "Use Anthropic". The current protocol is
                // shown in a row of its own further down.
                buttons.push_back(bound_button(
                    resource, panes::named_key("agent-models-protocol-", id),
                    fmt::format("Use {}",
                                p.protocol == modelhosts::ProviderProtocol::openai_compatible
                                    ? "Anthropic"
                                    : "OpenAI-compatible"),
                    id, "set-protocol"));
                // Label and action depend on the same flag and must stay paired: an enabled
                // provider gets "Disable" with the action "disable".
                buttons.push_back(bound_button(
                    resource, panes::named_key("agent-models-enabled-", id),
                    p.enabled ? "Disable" : "Enable", id, p.enabled ? "disable" : "enable"));
                buttons.push_back(
                    bound_button(resource, panes::named_key("agent-models-remove-provider-", id),
                                 "Remove provider", id, "remove"));
                details.push_back(button_row(std::move(buttons)));
                auto f = vyrn_ui::widget::Form::new_(column(std::move(details)));
                // Enter acts through the save button, so this id must be the one given to that
                // button above.
                f->with_submit(panes::named_key("agent-models-save-provider-", id));
                parts.push_back(std::move(f));
            }
            // At most one provider's block shows the question, the one whose id the pending move
            // names. The others keep their usual look while it is open.
            if (const auto& move = m.pending_move(); move && move->provider_id == id) {
                // Told before the key goes, with the choice to keep it.
                parts.push_back(caption_text(fmt::format(
                    "The endpoint moves from {} to {}. The stored API key was given for {}: "
                    "saving removes it from the vault unless you keep it for the new host.",
                    move->from, move->to, move->from)));
                std::vector<WidgetPtr> buttons;
                AgentModelsModel* model = &m;
                auto drop = Button::new_(panes::named_key("agent-models-move-drop-key-", id),
                                         "Save and remove the key");
                drop->with_variant(ButtonVariant::Primary);
                // Neither finish_move nor cancel_move is given a provider: they act on the move
                // that the model holds as pending. Removing the key is the primary choice, and
                // keeping it has to be picked on purpose.
                buttons.push_back(Button::for_control(
                    std::move(drop), [model] { model->finish_move(KeyOnMove::Drop); }));
                buttons.push_back(Button::for_control(
                    Button::new_(panes::named_key("agent-models-move-keep-key-", id),
                                 "Save and keep the key"),
                    [model] { model->finish_move(KeyOnMove::Keep); }));
                buttons.push_back(Button::for_control(
                    Button::new_(panes::named_key("agent-models-move-cancel-", id), "Cancel"),
                    [model] { model->cancel_move(); }));
                // Escape takes the question back, as Cancel does.
                auto f = vyrn_ui::widget::Form::new_(button_row(std::move(buttons)));
                // Must match the id of the Cancel button just above for Escape to reach it.
                f->with_cancel(panes::named_key("agent-models-move-cancel-", id));
                parts.push_back(std::move(f));
            }
            parts.push_back(label_value_row("Protocol", modelhosts::label(p.protocol)));
            // Looked up with find because the view is const and a provider may have no entry. A
            // missing entry and an entry of false both count as no stored key.
            auto stored_it = view->key_stored.find(id);
            const bool stored = stored_it != view->key_stored.end() && stored_it->second;
            {
                auto key = TextInput::local();
                // The key is typed as a secret into its own buffer, apart from the three detail
                // buffers. The stored key is not filled in; the card only says whether there is
                // one.
                key->with_id(panes::named_key("agent-models-api-key-", id))
                    .with_kind(vyrn_ui::widget::InputKind::Secret)
                    .with_placeholder("API key (stored in Vyrn vault)")
                    .with_accessible_name("API key for " + name)
                    .with_external_buffer(m.api_key_buffer(id))
                    .with_width(kFieldWidth);
                auto row = Row::new_();
                row->with_spacing(8);
                row->push(sized_text("API key", kLabelTextSize)).push(Spacer::fill());
                row->push(std::move(key));
                AgentModelsModel* model = &m;
                // The label depends on whether a key is stored, but the id and the handler are the
                // same for both, so the form's submit below works in either case.
                row->push(Button::for_control(
                    Button::new_(panes::named_key("agent-models-set-api-key-", id),
                                 stored ? "Replace key" : "Save key"),
                    [model, id] { model->store_provider_api_key(id); }));
                row->push(Button::for_control(
                    Button::new_(panes::named_key("agent-models-remove-api-key-", id),
                                 "Remove key"),
                    [model, id] { model->remove_provider_api_key(id); }));
                // Enter in the key's field saves it.
                auto f = vyrn_ui::widget::Form::new_(std::move(row));
                // This form is separate from the details form, so Enter here stores the key and
                // does not save the name, endpoint or model.
                f->with_submit(panes::named_key("agent-models-set-api-key-", id));
                parts.push_back(std::move(f));
            }
            parts.push_back(caption_text(stored ? "API key is stored in the Vyrn vault."
                                                : "No API key stored."));
            // A provider can be made the default only once it has a selected model, so without one
            // the button is left out. For the present default the label tells the state instead of
            // offering the change.
            if (p.selected_model) {
                std::vector<WidgetPtr> buttons;
                buttons.push_back(bound_button(
                    resource, panes::named_key("agent-models-default-", id),
                    config.default_provider == id ? "Default for new tasks" : "Use by default", id,
                    "set-default"));
                parts.push_back(button_row(std::move(buttons)));
            }
        }
        // These are problems in a configuration that could be read, so they follow the provider
        // blocks instead of replacing them and can be corrected in the fields above.
        for (const auto& problem : config.validation_errors())
            parts.push_back(
                caption_text(fmt::format("Provider configuration: {}", problem.message)));
    }
    return boxed_card("Hosted and compatible providers", column(std::move(parts)));
}

// Builds the pane in one of three shapes: still checking, service unavailable, or the full set of
// cards. The privacy card comes first and the provider card last in each, so hosted providers can
// be managed without the local service. Through status the caller gets the status line's text
// widget, which the tree owns, so the pointer must be dropped with the tree.
WidgetPtr agent_models_tree(AgentModelsModel& m, Text*& status) {
    // Cleared before anything else because two paths below return early and must not leave a
    // pointer into an earlier tree.
    status = nullptr;
    const bool idle = !m.busy();
    std::vector<WidgetPtr> cards;
    cards.push_back(privacy_card());

    // Built once per tree from what the pane has read: the provider buttons bind to it.
    std::optional<modelhosts::ProviderConfig> config;
    // Stays empty both while the list is unread and when reading it failed, so the resource is
    // built without a configuration in either case.
    if (m.providers() && m.providers()->config) config = *m.providers()->config;
    std::optional<LocalModelSnapshot> snapshot;
    // The snapshot is passed on only when the service has answered and is available; otherwise the
    // resource is built without local models.
    if (m.loaded() && m.service_available()) snapshot = m.snapshot();
    const vyrn_actions::Resource resource = agent_models_section_resource(config, snapshot);

    // Tested before availability, so a service that has not been checked yet is shown as being
    // checked and not as unavailable.
    if (!m.loaded()) {
        std::vector<WidgetPtr> parts;
        parts.push_back(caption_text("Checking the local model service…"));
        cards.push_back(boxed_card("Local model service", column(std::move(parts))));
        cards.push_back(providers_card(m, resource));
        return section_column_wide(std::move(cards));
    }
    if (!m.service_available()) {
        std::vector<WidgetPtr> parts;
        parts.push_back(caption_text(
            "Install or start vyrn-model-manager to inspect hardware, install models, or manage "
            "local model lifecycle. Existing hosted providers remain available below."));
        if (m.unavailable_reason()) parts.push_back(caption_text(*m.unavailable_reason()));
        // A running activity is shown here too, because this path returns before the status card
        // further down is reached.
        if (m.activity()) parts.push_back(ProgressBar::indeterminate(*m.activity()));
        cards.push_back(boxed_card("Local model service unavailable", column(std::move(parts))));
        cards.push_back(providers_card(m, resource));
        return section_column_wide(std::move(cards));
    }
    // The card is added only when there is something to say, so an idle service with no message
    // takes no space.
    if (m.status_line() || m.activity()) {
        std::vector<WidgetPtr> parts;
        if (m.activity()) parts.push_back(ProgressBar::indeterminate(*m.activity()));
        if (m.status_line()) {
            auto line = caption_text(*m.status_line());
            // The pointer is taken before the line is moved into the card. The cast gives null if
            // the caption is not a Text, so a caller must be ready for null even when a status
            // line is shown.
            status = dynamic_cast<Text*>(line.get());
            parts.push_back(std::move(line));
        }
        cards.push_back(boxed_card("Local model service", column(std::move(parts))));
    }
    const LocalModelSnapshot& s = m.snapshot();
    // Left out entirely when the snapshot carries no accelerator setup.
    if (s.accelerator_setup) cards.push_back(accelerator_card(*s.accelerator_setup, idle));
    cards.push_back(recommendation_card(m, idle));
    // With no model installed, one card explains what setup will show; otherwise each model gets a
    // card of its own, in the snapshot's order.
    if (s.models.empty()) {
        std::vector<WidgetPtr> parts;
        parts.push_back(caption_text(
            "No local models are installed. Setup shows the download, storage, source, revision, "
            "and license before anything changes."));
        cards.push_back(boxed_card("Models on this device", column(std::move(parts))));
    } else {
        for (const auto& model : s.models) cards.push_back(model_card(m, model, idle));
    }
    cards.push_back(providers_card(m, resource));
    return section_column_wide(std::move(cards));
}

}  // namespace settings::sections::agent_models
