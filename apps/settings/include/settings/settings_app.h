#pragma once
// The root widget of the window: the shell with the search field, the navigation column and
// the one pane of the selected section, and the cells through which rows, panes and workers
// talk to it.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accounts/records.hpp"
#include "settings/account_prober.h"
#include "settings/kept_aside_notice.h"
#include "settings/panes/handed_saves.h"
#include "settings/panes/worker.h"
#include "settings/prefs/document_watch.h"
#include "settings/sections.h"
#include "settings/shell_cells.h"
#include "vyrn_ui/local_state.h"
#include "vyrn_ui/search.h"
#include "vyrn_ui/widget.h"
#include "vyrn_ui/widget/app_shell.h"

namespace settings {

struct RootApply;

namespace sections {
class SectionSettingsSet;
}
namespace panes {
class RootOperationPane;
}

class SettingsApp : public vyrn_ui::Widget {
  public:
    SettingsApp();
    explicit SettingsApp(std::optional<std::filesystem::path> accounts_dir);
    ~SettingsApp() override;
    static std::unique_ptr<SettingsApp> new_() { return std::make_unique<SettingsApp>(); }
    static std::unique_ptr<SettingsApp> with_accounts_dir(
        std::optional<std::filesystem::path> dir) {
        return std::make_unique<SettingsApp>(std::move(dir));
    }

    void select_section(Section section);
    void rebuild_shell();
    // The pane on screen when `section` is shown and its pane hears of the operations the root
    // carries out.
    panes::RootOperationPane* shown_root_operation_pane(Section section);
    // The pane of `section`, a P, when that section is on screen.
    template <class P>
    P* shown_pane(Section section) {
        return dynamic_cast<P*>(find_shown(
            section, [](vyrn_ui::Widget& w) { return dynamic_cast<P*>(&w) != nullptr; }));
    }
    vyrn_ui::Widget* find_shown(Section section,
                                const std::function<bool(vyrn_ui::Widget&)>& wanted);
    // Takes the accounts the External Accounts pane read last (sections/external_accounts/
    // requests.cpp).
    void reload_accounts();
    bool is_narrow() const { return shell_ && shell_->is_narrow(); }
    // The content of the selected section: the header and its pane in a scrolling column.
    vyrn_ui::WidgetPtr build_pane();

    Section selected() const { return selected_; }
    const std::string& search_query() const { return search_query_; }
    const std::vector<accounts::Account>& accounts() const { return accounts_; }
    vyrn_ui::widget::AppShell* shell() const { return shell_.get(); }
    const SectionRequestCell& section_request() const { return section_request_; }
    const SearchTextCell& search_text() const { return search_text_; }
    const OperationStatusCell& operation_status() const { return operation_status_; }
    const PaneInboxCell& pane_inbox() const { return pane_inbox_; }
    // What `section` keeps here across its panes; only its own code knows the type.
    SectionCells& section_cells(Section section) { return section_cells_[section.value()]; }
    const std::shared_ptr<AccountProber>& account_prober() const { return account_prober_; }
    const std::optional<std::filesystem::path>& accounts_dir() const { return accounts_dir_; }
    float ui_scale() const { return ui_scale_; }
    // Every section's personal settings, kept in step with the window's control document.
    sections::SectionSettingsSet& section_settings() const { return *section_settings_; }
    // The watch of the settings document for other programs' changes of it.
    const DocumentWatch& document_watch() const { return document_watch_; }

    std::string_view type_name() const override { return "settings::settings_app::SettingsApp"; }
    std::string_view short_type_name() const override { return "SettingsApp"; }
    std::optional<std::string> diagnostic_snapshot() const override;
    void sync(vyrn_ui::SyncContext& ctx) override;
    std::expected<void, std::string> settle_document(crdt::Document& doc) override;
    // A setting another program changed is done only when the document still holds the value
    // and its file stores it.
    std::expected<void, std::string> check_settled(const crdt::Document& doc,
                                                   std::string_view action_type,
                                                   std::string_view payload) override;
    void build_layout(vyrn_ui::LayoutPass& pass) override;
    void apply_layout(const vyrn_ui::LayoutResults& results, vyrn_ui::Point origin) override;
    void draw(vyrn_ui::DrawContext& ctx) override;
    void handle_event(vyrn_ui::EventContext& ctx) override;
    std::vector<const vyrn_ui::Widget*> children() const override;
    std::vector<vyrn_ui::Widget*> children_mut() override;
    std::vector<std::string> operation_types() const override;
    vyrn_ui::Rect get_rect() const override { return rect_; }
    std::optional<vyrn_ui::AccessibilityNode> accessibility() const override;
    bool needs_idle_sync() const override;
    std::vector<vyrn_actions::Resource> resources(vyrn_ui::SyncContext& ctx) override;
    std::optional<vyrn_actions::Resource> resource_by_id(vyrn_ui::SyncContext& ctx,
                                                         std::string_view id) override;
    std::optional<vyrn_actions::Resource> placed_resource_by_id(vyrn_ui::SyncContext& ctx,
                                                                std::string_view id,
                                                                std::string& parent_id) override;
    std::vector<std::shared_ptr<vyrn_ui::SearchProvider>> search_providers() override;
    std::optional<vyrn_ui::StoredRequest> take_pending_request() override;
    vyrn_ui::ExecuteResult execute_resource_operation(
        const vyrn_ui::ResourceOperationRequest& req) override;
    vyrn_ui::StartResult start_resource_operation_with_document(
        const vyrn_ui::OperationId& id, const vyrn_ui::ResourceOperationRequest& req,
        crdt::Document* doc) override;
    // A model provider's change started through the control road, carried out on a worker (the
    // row of its type names it); the operation ends when the provider file holds the change.
    vyrn_ui::StartResult start_provider_request(const vyrn_ui::OperationId& id,
                                                const vyrn_ui::ResourceOperationRequest& req);
    std::optional<vyrn_ui::OperationOutcome> poll_resource_operation(
        const vyrn_ui::OperationId& id, bool cancel,
        const vyrn_actions::ActionContext& ctx) override;
    bool needs_animation_frame() override;
    // The shell's deadlines, and the time limit of a device-local operation under way.
    std::optional<vyrn_ui::Deadline> next_wake_deadline() override;
    bool take_structure_dirty() override;
    bool layout_needs_measure() override;
    // The window follows the appearance settings, from the first frame on.
    std::optional<vyrn_ui::ThemePreview> theme_override() const override;
    void draw_with_presence(vyrn_ui::DrawContext& ctx, const vyrn_ui::Presence& presence) override;

    // The section that a resource id belongs to: the section resources by id, then the item
    // prefixes ("settings.audio-playback:" and the like); nothing for any other id.
    static std::optional<Section> section_for_resource_id(std::string_view id);

    // ---- Device-local operations (operation_routing.cpp) ----
    // The executor of the fourteen device-local types: pending, a refusal, or not taken.
    vyrn_ui::StartResult run_device_local_operation(vyrn_ui::EffectCode effect,
                                                    std::string_view type,
                                                    std::string_view payload);
    // Reports an operation the root widget applied itself (a success or a failure message).
    vyrn_ui::StartResult complete_device_local_operation(
        std::string_view type, std::string_view payload,
        const std::expected<std::string, std::string>& result);
    // The clock that times operations and the accounts pane's checks.
    std::chrono::steady_clock::time_point operation_now() const;
    // The clock that time-limits a running operation (steady_clock::now unless replaced).
    using OperationClock = std::function<std::chrono::steady_clock::time_point()>;
    SettingsApp& with_operation_clock(OperationClock clock);

    // ---- Account requests (sections/external_accounts/requests.cpp) ----
    // Replaces the prober the External Accounts pane and the connection test use.
    SettingsApp& with_account_prober(std::shared_ptr<AccountProber> prober);

  private:
    // A new navigation column for the selection and the search text. `keep_place` keeps the
    // list's scroll position and shows the selected row.
    void replace_nav(bool keep_place);
    // The keys of the search field and the sidebar rows: clearing and opening a search, and
    // moving the focus between the rows. Answers whether the key was taken.
    bool navigation_key(vyrn_ui::EventContext& ctx);

    // ---- Device-local operations (operation_routing.cpp) ----
    std::optional<vyrn_ui::OperationOutcome> poll_device_local_operation(
        const vyrn_ui::OperationId& id, bool cancel);
    // Reports the running operation failed when its pane was dropped or its time ran out, so
    // the next poll collects it and the one-at-a-time lock is released.
    void end_abandoned_device_local_operation();
    void release_device_local_operation();
    // Ends the change the root widget runs on a worker once it answered, or as failed once
    // its time is up (the worker's late answer is then dropped).
    void collect_root_worker();
    // An operation the root widget applies itself: at once, or on its worker when the service
    // may wait for the person to authorise it (network time, the time zone).
    vyrn_ui::StartResult start_root_operation(Section section, std::string_view type,
                                              std::string_view payload, RootApply apply);
    struct RootWorker {
        std::string type;
        std::string payload;
        panes::Worker<std::expected<std::string, std::string>> worker;
    };
    std::optional<RootWorker> root_worker_;
    // The file writes of the operations the root widget applied itself, still with the
    // committer; one it could not finish shows the stored section again with the reason.
    panes::HandedSaves root_saves_;
    std::optional<Section> root_saves_section_;
    // Why the last change the root handed to the committer was not written; said under the
    // pane until the next change or another section.
    std::optional<std::string> lost_save_;
    // Damaged files kept aside since the program started, said under every pane.
    KeptAsideNotice kept_aside_;
    void take_lost_root_save();
    OperationClock operation_clock_;
    std::optional<Section> running_operation_section_;
    std::chrono::steady_clock::time_point running_operation_deadline_{};
    std::chrono::steady_clock::duration running_operation_limit_{};

    // ---- Account requests (sections/external_accounts/requests.cpp) ----
    // At construction: finishes an interrupted account change in accounts_dir_, removes stale
    // temporaries, reads the stored accounts and takes the default prober.
    void start_accounts();
    vyrn_ui::ExecuteResult execute_account_operation(const vyrn_ui::ResourceOperationRequest& req);
    vyrn_ui::StartResult start_account_operation(const vyrn_ui::OperationId& id,
                                                 const vyrn_ui::ResourceOperationRequest& req);
    std::optional<vyrn_ui::OperationOutcome> poll_account_check(const vyrn_ui::OperationId& id,
                                                                bool cancel);
    vyrn_ui::StartResult start_account_check(const vyrn_ui::OperationId& id,
                                             const std::string& account_id);
    // Checked against the kept account list, then removed on a worker; the operation ends when
    // the files no longer hold the account.
    vyrn_ui::StartResult remove_account_request(const vyrn_ui::OperationId& id,
                                                const std::string& account_id);
    std::optional<vyrn_ui::OperationOutcome> poll_account_removal(const vyrn_ui::OperationId& id);
    struct AccountRemoval {
        vyrn_ui::OperationId id{};
        // The outcome and the accounts the files hold afterwards.
        panes::Worker<std::pair<std::expected<void, std::string>, std::vector<accounts::Account>>>
            worker;
    };
    std::optional<AccountRemoval> account_removal_;
    // The running connection test: its operation id and its worker, which never sees the
    // widget; dropping ours drops the answer.
    struct AccountCheck {
        vyrn_ui::OperationId id{};
        panes::Worker<std::expected<std::string, std::string>> worker;
    };
    std::optional<AccountCheck> account_check_;
    std::optional<vyrn_ui::OperationOutcome> poll_provider_request(const vyrn_ui::OperationId& id);
    struct ProviderRequest {
        vyrn_ui::OperationId id{};
        panes::Worker<std::expected<void, std::string>> worker;
    };
    std::optional<ProviderRequest> provider_request_;

    // The accounts' directory and what start_accounts read from it.
    std::optional<std::filesystem::path> accounts_dir_;
    SectionRequestCell section_request_;
    SearchTextCell search_text_;
    vyrn_ui::SearchCatalog search_catalog_;
    std::vector<accounts::Account> accounts_;
    std::array<SectionCells, Section::COUNT> section_cells_;
    std::shared_ptr<AccountProber> account_prober_;
    OperationStatusCell operation_status_;
    PaneInboxCell pane_inbox_;
    std::unique_ptr<vyrn_ui::widget::AppShell> shell_;
    std::string search_query_;
    std::optional<std::string> running_operation_key_;
    vyrn_ui::LocalState<vyrn_ui::widget::NarrowScreen> narrow_;
    vyrn_ui::Rect rect_;
    float ui_scale_ = 1.0f;
    bool structure_dirty_ = false;
    bool operation_running_ = false;
    std::array<uint8_t, 16> running_operation_id_{};
    Section selected_ = Section::Network;
    // Each section's settings: saved whichever pane is shown; a section's pane shares them.
    std::unique_ptr<sections::SectionSettingsSet> section_settings_;
    DocumentWatch document_watch_;
    // The window's control document as last handed to sync, for the diagnostic snapshot.
    crdt::Document* document_ = nullptr;
};

}  // namespace settings
