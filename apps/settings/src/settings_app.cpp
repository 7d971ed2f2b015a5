/*
 * Runs the Settings window as one root widget around a shell that holds the navigation column, the
 * search field and the pane of the selected section. Section requests and typed text wait in
 * cells, and sync acts on them before it passes the turn on to the shell. The shell is made in
 * build_layout, on the first pass and again when the UI scale changes; before that, drawing and
 * events do nothing. After the shell's turn, sync lets the section settings save what the controls
 * wrote. The remaining methods answer the host about resources, wake times, pending requests and
 * diagnostics.
 */
#include "settings/settings_app.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>

#include "crdt/document.h"
#include "settings/control_document.h"
#include "settings/prefs/prefs.h"
#include "settings/resources/tree.h"
#include "settings/search.h"
#include "settings/section_registry.h"
#include "settings/sections/section_settings.h"
#include "settings/settings_action.h"
#include "settings/sidebar.h"
#include "vyrn_rt/watchdog.h"
#include "vyrn_ui/events.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/theme.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/text_input.h"

namespace settings {

using namespace vyrn_ui;
using vyrn_ui::widget::AppShell;
using vyrn_ui::widget::NarrowScreen;

namespace {

constexpr double kNavWidth = 264.0;
constexpr double kNarrowBreakpoint = 720.0;

// Visits a widget and then its children, depth first.
void walk(const Widget& w, const std::function<void(const Widget&)>& visit) {
    visit(w);
    for (const Widget* c : w.children()) walk(*c, visit);
}

// The scrolling list inside the navigation column.
widget::Scrollable* nav_scroller(Widget* w) {
    if (!w) return nullptr;
    // The widget itself counts, and the search stops at the first match, so a Scrollable nested
    // inside another is not reached.
    if (auto* s = dynamic_cast<widget::Scrollable*>(w)) return s;
    for (Widget* c : w->children_mut()) {
        if (auto* s = nav_scroller(c)) return s;
    }
    return nullptr;
}

// Takes the request from the first widget that has one, parents before children. It stops there,
// so requests held by later widgets wait for another call.
std::optional<StoredRequest> first_pending(Widget& w) {
    if (auto r = w.take_pending_request()) return r;
    for (Widget* c : w.children_mut()) {
        if (auto r = first_pending(*c)) return r;
    }
    return std::nullopt;
}

// Two lowercase digits for each byte, with the leading zero kept: 0x0a 0xff becomes "0aff".
std::string hex(std::span<const uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

nlohmann::ordered_json rect_json(const Rect& r) { return {r.x0, r.y0, r.x1, r.y1}; }

bool finite_rect(const nlohmann::ordered_json& r) {
    if (!r.is_array() || r.size() != 4) return false;
    for (const auto& v : r) {
        if (!v.is_number() || !std::isfinite(v.get<double>())) return false;
    }
    // The corners must be in order and apart, so a rectangle without area such as [0,0,0,0] fails.
    // diagnostic_snapshot relies on this to report that it is not ready.
    return r[2].get<double>() > r[0].get<double>() && r[3].get<double>() > r[1].get<double>();
}

}  // namespace

SettingsApp::SettingsApp() : SettingsApp(std::nullopt) {}

SettingsApp::SettingsApp(std::optional<std::filesystem::path> accounts_dir)
    : accounts_dir_(std::move(accounts_dir)),
      section_request_(Section::NONE),
      search_text_(std::string()),
      search_catalog_(build_search_catalog()),
      operation_status_(DeviceLocalStatus{}),
      pane_inbox_(std::nullopt),
      narrow_(NarrowScreen{}),
      section_settings_(std::make_unique<sections::SectionSettingsSet>()) {
    start_accounts();
    // at_start is optional, and rows without one are skipped. This runs when the app is
    // constructed, before any shell or pane exists.
    for (const SectionRow& row : section_registry())
        if (row.at_start) row.at_start();
}

SettingsApp::~SettingsApp() = default;

void SettingsApp::select_section(Section section) {
    // Choosing the shown section again does nothing, so its pane is not rebuilt and keeps its
    // state.
    if (section == selected_) return;
    selected_ = section;
    lost_save_.reset();
    structure_dirty_ = true;
    rebuild_shell();
    // Comes after rebuild_shell, so the shell is told once the new columns are in place. Without a
    // shell the choice stays in selected_, and build_layout starts from it.
    if (shell_) shell_->notify_selection();
}

void SettingsApp::replace_nav(bool keep_place) {
    auto nav = build_nav_column(selected_, search_query_, section_request_);
    if (!shell_) return;
    // The focus and the scroll offset belong to the old column and must be read before set_nav
    // puts the new one in its place. The row pointers are collected afresh after that for the same
    // reason.
    bool had_focus = false;
    double offset = 0.0;
    if (Widget* old = shell_->nav()) {
        auto rows = nav_rows(*old);
        had_focus = std::any_of(rows.begin(), rows.end(), [](auto* r) { return r->is_focused(); });
        if (auto* s = nav_scroller(old)) offset = s->offset();
    }
    shell_->set_nav(std::move(nav));
    auto rows = nav_rows(*shell_->nav());
    auto active = std::find_if(rows.begin(), rows.end(), [](auto* r) { return r->active(); });
    // No row need be active, for example when a search leaves the selected section out; then
    // neither the focus nor the scrolling has a target.
    SidebarRow* row = active == rows.end() ? nullptr : *active;
    // Keyboard users keep their place: when a row had the focus, the new column's selected
    // row takes it over.
    if (had_focus && row) row->set_focus(true);
    // After a selection the list stays where it was and shows the selected row; a new search
    // starts at the top of its results.
    if (auto* scroll = nav_scroller(shell_->nav()); scroll && keep_place) {
        scroll->with_offset(offset);
        if (row) scroll->reveal_descendant(row);
    }
}

void SettingsApp::rebuild_shell() {
    auto pane = build_pane();
    replace_nav(true);
    if (shell_) shell_->set_content(std::move(pane));
}

void SettingsApp::sync(SyncContext& ctx) {
    document_ = ctx.document;
    uint8_t requested = section_request_.get();
    if (requested != Section::NONE) {
        // Cleared before it is acted on, so one request selects once. A value that from_value does
        // not know is dropped.
        section_request_.publish(Section::NONE);
        if (auto s = Section::from_value(requested)) select_section(*s);
    }
    collect_root_worker();
    take_lost_root_save();
    end_abandoned_device_local_operation();
    std::string text = search_text_.get();
    // search_query_ is the text the navigation column was last built for. Comparing it with the
    // cell rebuilds the column only when the text has changed, and the pane is left alone.
    if (text != search_query_) {
        search_query_ = std::move(text);
        structure_dirty_ = true;
        replace_nav(false);
    }
    if (shell_) {
        vyrn_rt::WorkScope scope(selected_.id(), "pane");
        shell_->sync(ctx);
    }
    // After the shell, so a value a control wrote in this pass is saved and shown (the theme,
    // for one) in the same frame.
    if (ctx.document) {
        // Counted after the shell's turn, so only changes made by the section settings ask for
        // another layout below, not those the controls wrote.
        const auto before = ctx.document->change_count();
        // A failed save is logged and put back by the section; nobody waits on this pass.
        [[maybe_unused]] auto saved =
            section_settings_->sync(*ctx.document, document_watch_.changed_elsewhere());
        // Values the sections put into the document after the panes took theirs (another
        // program's change read, a save put back) are taken by the frame's second pass, before
        // it draws: no later turn would come for them without input.
        if (ctx.document->change_count() != before) ctx.request_layout();
    }
}

// The same save as in sync, but the failure goes back to a caller that waits for it.
std::expected<void, std::string> SettingsApp::settle_document(crdt::Document& doc) {
    return section_settings_->sync(doc);
}

// Tells whether a setting action lasted once the document was settled: first the section is asked
// about the stored value, then the document must still hold it. Actions of another type pass
// without a look.
std::expected<void, std::string> SettingsApp::check_settled(const crdt::Document& doc,
                                                            std::string_view action_type,
                                                            std::string_view payload) {
    if (action_type != kSettingsActionType) return {};
    auto action = records::decode<SettingsAction>(payload);
    if (!action) return {};  // never dispatched: the handler refused it first
    const auto& set = std::get<SetSetting>(*action);
    if (auto stored = section_settings_->check_stored(set.key, set.value); !stored) return stored;
    // A value the section put back is no longer in the document.
    bool holds = true;
    // Only bool and text are compared. Other kinds leave holds true, but check_settings_action has
    // already refused those for every key.
    if (const auto* b = std::get_if<bool>(&set.value))
        holds = doc_bool(doc, crdt::ROOT, set.key) == *b;
    else if (const auto* t = std::get_if<std::string>(&set.value))
        holds = doc_text(doc, crdt::ROOT, set.key) == *t;
    if (!holds) return std::unexpected(std::string("the setting put its value back"));
    return {};
}

std::optional<ThemePreview> SettingsApp::theme_override() const {
    return section_settings_->window_theme();
}

void SettingsApp::build_layout(LayoutPass& pass) {
    float scale = float(pass.theme().ui_scale());
    // A change of scale builds the whole shell again, with fresh columns. The search text and the
    // narrow-screen state live in members of the app and are handed to the new shell, so they are
    // not lost with the old one.
    if (!shell_ || scale != ui_scale_) {
        ui_scale_ = scale;
        auto nav = build_nav_column(selected_, search_query_, section_request_);
        auto pane = build_pane();
        auto shell = AppShell::new_(std::move(nav), std::move(pane));
        shell->with_search(make_search_field(search_text_));
        shell->with_nav_width(kNavWidth).with_narrow_breakpoint(kNarrowBreakpoint);
        shell->with_narrow_screen(true, narrow_);
        shell_ = std::move(shell);
        structure_dirty_ = true;
    }
    layout::NodeId shell_node = pass.build_child(*shell_);
    layout::Style s;
    s.width = layout::Dimension::percent(1.0);
    s.height = layout::Dimension::percent(1.0);
    layout::NodeId node = pass.tree().new_node(s, std::span(&shell_node, 1));
    // If the full-size wrapper node could not be made, the app registers under the shell's node,
    // so it still has a place in the layout.
    pass.register_node(*this, node == layout::kNoNode ? shell_node : node);
}

void SettingsApp::apply_layout(const LayoutResults& results, Point origin) {
    if (auto l = results.layout_of(*this)) {
        // The layout is relative to the origin: origin (10, 20) with a box at (5, 0) of 100 by 50
        // gives the corners (15, 20) and (115, 70). The shell is then placed from the first of
        // them.
        rect_ = Rect{origin.x + l->x, origin.y + l->y, origin.x + l->x + l->width,
                     origin.y + l->y + l->height};
    } else {
        // With no layout the app gets an empty rectangle at the origin, which finite_rect refuses.
        rect_ = Rect{origin.x, origin.y, origin.x, origin.y};
    }
    if (shell_ && results.layout_of(*shell_)) shell_->apply_layout(results, {rect_.x0, rect_.y0});
}

void SettingsApp::draw(DrawContext& ctx) {
    if (shell_) shell_->draw(ctx);
}

void SettingsApp::draw_with_presence(DrawContext& ctx, const Presence& presence) {
    if (shell_) shell_->draw_with_presence(ctx, presence);
}

void SettingsApp::handle_event(EventContext& ctx) {
    if (!shell_) return;
    // Plain key presses are offered to the window's own navigation first. Keys with a modifier,
    // and those navigation_key returns false for, go on to the shell.
    if (ctx.event.kind == Event::Kind::KeyDown && !ctx.event.modifiers.any() &&
        navigation_key(ctx)) {
        return;
    }
    shell_->handle_event(ctx);
}

// Returns true only after consuming the event; false means that the shell should still see the
// key. Its caller has made sure that shell_ exists.
bool SettingsApp::navigation_key(EventContext& ctx) {
    Key key = ctx.event.key;
    auto rows = shell_->nav() ? nav_rows(*shell_->nav()) : std::vector<SidebarRow*>{};
    Widget* field = shell_->search();
    auto move_to = [&](Widget* target) {
        ctx.request_focus(target);
        ctx.consume();
        return true;
    };
    if (field && field->is_focused()) {
        switch (key) {
            case Key::Escape: {
                // Clears the search; with nothing to clear the key goes on (it closes the folded
                // sidebar).
                auto* input = dynamic_cast<widget::TextInput*>(field);
                if (!input || input->text().empty()) return false;
                input->set_text({});
                ctx.consume();
                return true;
            }
            case Key::Enter: {
                // Reads the cell and not search_query_, so letters typed since the last sync
                // count. The section is only requested here; the next sync selects it.
                const auto best = nav_best_match(search_text_.get());
                if (!best) return false;
                section_request_.publish(best->value());
                ctx.consume();
                return true;
            }
            case Key::Down:
                return !rows.empty() && move_to(rows.front());
            default:
                return false;
        }
    }
    // Within the sidebar the arrow keys move the focus from row to row; Up from the first row
    // goes back to the search field.
    auto at = std::find_if(rows.begin(), rows.end(), [](auto* r) { return r->is_focused(); });
    if (at == rows.end()) return false;
    size_t i = size_t(at - rows.begin());
    switch (key) {
        case Key::Up:
            if (i == 0) return field && field->is_focusable() && move_to(field);
            return move_to(rows[i - 1]);
        case Key::Down:
            // Stops at the last row: with five rows and the focus on index 4, min(5, 4) gives 4.
            // The key is consumed all the same, so it does not go on to the pane.
            return move_to(rows[std::min(i + 1, rows.size() - 1)]);
        case Key::Home:
            return move_to(rows.front());
        case Key::End:
            return move_to(rows.back());
        default:
            return false;
    }
}

std::vector<const Widget*> SettingsApp::children() const {
    if (!shell_) return {};
    return {shell_.get()};
}

std::vector<Widget*> SettingsApp::children_mut() {
    if (!shell_) return {};
    return {shell_.get()};
}

std::vector<std::string> SettingsApp::operation_types() const { return root_operation_types(); }

std::optional<AccessibilityNode> SettingsApp::accessibility() const {
    AccessibilityNode n;
    n.role = AccessibilityRole::Application;
    n.label = "Settings";
    n.identifier = "settings.app";
    return n;
}

bool SettingsApp::needs_idle_sync() const { return shell_ && shell_->needs_idle_sync(); }
bool SettingsApp::needs_animation_frame() { return shell_ && shell_->needs_animation_frame(); }

std::optional<Deadline> SettingsApp::next_wake_deadline() {
    std::optional<Deadline> shell = shell_ ? shell_->next_wake_deadline() : std::nullopt;
    // With an operation running, the earlier of the shell's deadline and the operation's limit
    // wins, so the window wakes to end it even when nothing else happens.
    if (!operation_running_) return shell;
    // Past its limit an operation is reported failed, or dropped when nobody collected it.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(running_operation_deadline_ - operation_now());
    const Deadline limit = Deadline::after_ms(std::max<int64_t>(0, left.count()));
    return shell ? std::min(*shell, limit) : limit;
}
bool SettingsApp::layout_needs_measure() { return shell_ && shell_->layout_needs_measure(); }

bool SettingsApp::take_structure_dirty() {
    bool own = structure_dirty_;
    structure_dirty_ = false;
    // Asked before the two are joined, not inside the ||: with the app's own flag set, the shell
    // would otherwise be skipped, its flag would stay up and the accounts would not be reloaded.
    bool shell = shell_ && shell_->take_structure_dirty();
    if (shell && selected_ == Section::ExternalAccounts) reload_accounts();
    return own || shell;
}

std::vector<vyrn_actions::Resource> SettingsApp::resources(SyncContext& ctx) {
    return resources::settings_root_resource(ctx.document, accounts_);
}

std::optional<Section> SettingsApp::section_for_resource_id(std::string_view id) {
    return resources::owning_section(id);
}

std::optional<vyrn_actions::Resource> SettingsApp::resource_by_id(SyncContext& ctx,
                                                                  std::string_view id) {
    return resources::resource_by_id_lookup(id, ctx.document, accounts_);
}

std::optional<vyrn_actions::Resource> SettingsApp::placed_resource_by_id(SyncContext& ctx,
                                                                         std::string_view id,
                                                                         std::string& parent_id) {
    // The same lookup as resource_by_id, with parent_id passed along for the lookup to fill.
    return resources::resource_by_id_lookup(id, ctx.document, accounts_, &parent_id);
}

std::vector<std::shared_ptr<SearchProvider>> SettingsApp::search_providers() {
    return {std::make_shared<SettingsSearchProvider>(search_catalog_)};
}

std::optional<StoredRequest> SettingsApp::take_pending_request() {
    // Starts from the children, because first_pending asks the widget it is given first; called on
    // the app itself it would come back here without end.
    for (Widget* c : children_mut()) {
        if (auto r = first_pending(*c)) return r;
    }
    return std::nullopt;
}

// Walks the widget tree for the search field and the sidebar rows, then adds the app's own state,
// all as JSON text. When the search field is not found, its entries are null and ready is false.
std::optional<std::string> SettingsApp::diagnostic_snapshot() const {
    std::optional<nlohmann::ordered_json> field;
    std::vector<std::string> rendered;
    walk(*this, [&](const Widget& w) {
        if (w.widget_id() == std::optional<std::string>("settings.search")) {
            nlohmann::ordered_json rec;
            rec["rect"] = rect_json(w.get_rect());
            rec["focused"] = w.is_focused();
            auto review = w.text_review();
            rec["caret_byte"] = review ? nlohmann::ordered_json(review->caret) : nullptr;
            rec["text"] = review ? nlohmann::ordered_json(review->text) : nullptr;
            field = std::move(rec);
        }
        if (w.short_type_name() == "SidebarRow") {
            auto title = w.widget_id();
            for (Section s : Section::SIDEBAR_ORDER) {
                // Rows carry the section's title as their widget id, so it is looked up to get the
                // stable id. A row that matches no section is left out of the ids and of the
                // count.
                if (title && s.title() == *title) {
                    rendered.emplace_back(s.id());
                    break;
                }
            }
        }
    });

    std::vector<std::string> heads;
    std::string actor;
    if (document_) {
        // The heads are asked of a copy, so taking a snapshot does not touch the live document.
        // They are sorted to make snapshots with the same heads compare equal.
        crdt::Document clone(*document_);
        for (const auto& h : clone.heads()) heads.push_back(crdt::hash_hex(h));
        std::sort(heads.begin(), heads.end());
        actor = hex(document_->actor());
    }

    nlohmann::ordered_json root_rect = rect_json(rect_);
    bool ready = field && finite_rect((*field)["rect"]) && finite_rect(root_rect);
    // On a wide window the sidebar counts as open whatever its collapsed flag says; on a narrow
    // one the flag decides.
    bool sidebar_open = shell_ && (!shell_->is_narrow() || !shell_->sidebar_collapsed());
    auto entry = [&](const char* key) {
        return field ? (*field)[key] : nlohmann::ordered_json(nullptr);
    };

    nlohmann::ordered_json out;
    out["app"] = "so.vyrn.settings";
    out["search_id"] = "settings.search";
    out["ready"] = ready;
    out["local_search_text"] = search_text_.get();
    out["synchronized_search_query"] = search_query_;
    out["search_widget_text"] = entry("text");
    out["search_caret_byte"] = entry("caret_byte");
    out["search_focused"] = entry("focused");
    out["search_rect"] = entry("rect");
    out["root_rect"] = root_rect;
    out["selected_category"] = std::string(selected_.id());
    out["rendered_result_count"] = rendered.size();
    out["rendered_category_ids"] = rendered;
    out["narrow"] = is_narrow();
    out["sidebar_open"] = sidebar_open;
    out["document_root"] = "Root";
    out["document_actor"] = actor;
    out["document_witness_kind"] = "effective_heads_on_disposable_clone";
    out["effective_document_heads"] = heads;
    // The window's document commits every change at once, so no transaction is ever open.
    out["original_pending_ops"] = 0;
    return out.dump();
}

}  // namespace settings
