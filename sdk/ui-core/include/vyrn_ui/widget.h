#pragma once
// The widget interface: the operations through which the event loop drives everything on
// screen, in their fixed order, each with its default. A widget with children answers most
// defaults by asking its children in the order in which they were added.
//
// Each operation keeps its number in the fixed table as "operation N". The hook operations
// whose purpose the toolkit keeps to itself are left out, except the four that ready-made
// widgets answer (hook_33, hook_68, hook_70, hook_80); their names stay, as callers use them.

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vyrn_actions/args.h"
#include "vyrn_actions/context.h"
#include "vyrn_actions/outcome.h"
#include "vyrn_ui/accessibility.h"
#include "vyrn_ui/geometry.h"

namespace vyrn_actions {
class Resource;
}
namespace crdt {
class Document;
}

namespace vyrn_ui {

class Widget;
class LayoutPass;
class LayoutResults;
struct DrawContext;
struct EventContext;
struct SyncContext;
struct ThemePreview;
class SearchProvider;

using WidgetPtr = std::unique_ptr<Widget>;

// Cursor codes follow the CSS cursor keywords, without auto and none.
enum class CursorKind : uint8_t { Default = 0, ContextMenu = 1, Help = 2, Pointer = 3, Text = 8 };

// Five bytes handed down by the loop; the lowest bit of the first byte means "pointer left".
using InteractionEnvironment = std::array<uint8_t, 5>;

// What draw_with_presence is told about the visible area.
struct Presence {
    std::optional<Rect> clip;
};

// A control's tie to one action of a published resource.
struct ControlActionBinding {
    std::string widget_id;
    std::string resource_id;
    std::string action;
    bool bound = false;
    bool available = true;
    friend bool operator==(const ControlActionBinding&, const ControlActionBinding&) = default;
};

// The control action bindings that an accessibility node's default action implies.
std::vector<ControlActionBinding> semantic_action_bindings(const AccessibilityNode& node);

// The text and caret of an editable field, for input methods and review.
struct TextReview {
    std::string text;
    size_t caret = 0;
};

// What a pane reports after it changed preferences.
struct PreferencePaneRecord {
    std::string id;
    std::string kind;
    std::string title;
    std::string summary;
    std::string origin_app_id;
    std::string origin_app_name;
    friend bool operator==(const PreferencePaneRecord&, const PreferencePaneRecord&) = default;
};

// A request a pane stored for the toolkit (an action type and its JSON payload).
struct StoredRequest {
    std::string action_type;
    std::string payload;
    friend bool operator==(const StoredRequest&, const StoredRequest&) = default;
};

using OperationId = vyrn_actions::OperationId;
using EffectCode = vyrn_actions::EffectCode;
using OperationOutcome = vyrn_actions::OperationOutcome;

// Answer of execute_resource_operation: handled flag, or an error text.
using ExecuteResult = std::expected<bool, std::string>;
// Answer of invoke_resource_operation_v2: nothing (not handled), an outcome, or an error text.
using InvokeResult = std::expected<std::optional<OperationOutcome>, std::string>;
// Answer of start_resource_operation[_with_document].
struct NotTaken {
    friend bool operator==(const NotTaken&, const NotTaken&) = default;
};
struct StartError {
    std::string message;
    // Refused only because another operation still runs: the same start may succeed later.
    bool busy = false;
    friend bool operator==(const StartError&, const StartError&) = default;
};
using StartResult = std::variant<NotTaken, StartError, OperationOutcome>;

struct ResourceOperationRequest {
    EffectCode effect = 0;
    std::string operation_type;
    std::string payload;
    vyrn_actions::ActionContext context;
};

class Widget {
  public:
    Widget() = default;
    Widget(const Widget&) = delete;
    Widget& operator=(const Widget&) = delete;
    virtual ~Widget();

    // operation 0: the full type path, e.g. "vyrn_ui::widget::row::Row"; no default.
    virtual std::string_view type_name() const = 0;
    // operation 9: a JSON text describing the widget's state, for diagnostics; none by default.
    virtual std::optional<std::string> diagnostic_snapshot() const;
    // operation 33: a flag handed down the whole tree. ShortcutRecorder keeps it, and its
    // inverse, for the toolkit; nothing else reads it, and no widget of the program sets it.
    virtual void hook_33(bool flag);
    // operation 34: takes the loop's interaction environment; handed down to the children.
    virtual void set_interaction_environment(const InteractionEnvironment& env);
    // operation 35: reads live values into the widget before layout; does nothing by default.
    virtual void sync(SyncContext& ctx);
    // operation 38: advances the widget's own state; answers whether something changed.
    virtual bool update();
    // operation 39: adds the widget's layout node (and its children's) to the pass; no default.
    virtual void build_layout(LayoutPass& pass) = 0;
    // operation 40: the widget's natural size; zero by default.
    virtual Size measure() const;
    // operation 41: lets the widget change its layout style; answers whether it did.
    virtual bool adjust_layout_style(LayoutPass& pass);
    // operation 44: as 41, once measuring is known; by default the widget's own 41.
    virtual bool adjust_layout_with_measure(LayoutPass& pass);
    // operation 45: stores the rectangle the layout gave and places the children; no default.
    virtual void apply_layout(const LayoutResults& results, Point origin) = 0;
    // operation 46: draws the widget; no default.
    virtual void draw(DrawContext& ctx) = 0;
    // operation 47: handles one input event; ignored by default.
    virtual void handle_event(EventContext& ctx);
    // operation 49: the direct children, read-only, in display order.
    virtual std::vector<const Widget*> children() const;
    // operation 50: applies a visitor to each child of children_mut, in order.
    virtual void for_each_child(const std::function<void(Widget&)>& visit);
    // operation 51: the direct children, mutable, in the same order.
    virtual std::vector<Widget*> children_mut();
    // operation 52: the operation types this widget itself accepts.
    virtual std::vector<std::string> operation_types() const;
    // operation 53: the widget's own operation types united with every descendant's.
    virtual std::set<std::string> resource_operation_handlers();
    // operation 54: the short type name, e.g. "Row"; no default.
    virtual std::string_view short_type_name() const = 0;
    // operation 55: the widget's identifier text, when it has one.
    virtual std::optional<std::string> widget_id() const;
    // operation 56: answers itself when the caller may downcast (Scrollable).
    virtual Widget* as_any();
    // operation 57: brings a descendant into view; true when the target was found below.
    virtual bool reveal_descendant(const Widget* target);
    // After a layout: the scrollers holding the focused `target` that revealed it and were not
    // scrolled by the person since bring it back into view when the layout moved it out (what
    // was read in above it); true when one of them scrolled.
    virtual bool keep_in_view(const Widget* target);
    // operation 59: the rectangle set by the last apply_layout; no default.
    virtual Rect get_rect() const = 0;
    // operation 60: the rectangle children are clipped to, when the widget clips.
    virtual std::optional<Rect> child_clip_rect() const;
    // operation 62: the pointer shape over a point, when the widget has one.
    virtual std::optional<CursorKind> cursor_at(Point p) const;
    // operation 63: the widget's tooltip text.
    virtual std::optional<std::string> tooltip() const;
    // operation 64: the tooltip and its rectangle when the point is inside the widget.
    virtual std::optional<std::pair<Rect, std::string>> tooltip_at(Point p) const;
    // operation 65: whether the widget can take keyboard focus.
    virtual bool is_focusable() const;
    // operation 66: gives or takes keyboard focus.
    virtual void set_focus(bool focused);
    // operation 67: whether the widget has keyboard focus.
    virtual bool is_focused() const;
    // operation 68: whether the widget takes typed text right now: TextInput answers true while
    // it has keyboard focus (an input method may attach to it then); false by default.
    virtual bool hook_68() const;
    // operation 69: where an input method should place its window, while editing.
    virtual std::optional<Rect> ime_cursor_rect() const;
    // operation 70: Container answers the first of the two flags given to
    // Container::with_flags; false by default. The program never sets them.
    virtual bool hook_70() const;
    // operation 71: the widget's accessibility node.
    virtual std::optional<AccessibilityNode> accessibility() const;
    // operation 76: carries out an accessibility action; answers whether it was handled.
    virtual bool perform_action(AccessibilityAction action);
    // operation 77: as 76, with the caller's action context (unused by default).
    virtual bool perform_action_with_context(AccessibilityAction action,
                                             const vyrn_actions::ActionContext& ctx);
    // operation 78: carries out an action named by a key-action address; false for any other name.
    virtual bool perform_named_action(std::string_view name, AccessibilityAction action);
    // operation 79: whether the widget takes input; true by default.
    virtual bool is_enabled() const;
    // operation 80: the kind of value a control takes, as a small code: TextInput answers its
    // InputKind (0 plain text ... 9 secret, shown masked), Dropdown answers 0; none by default.
    virtual std::optional<uint8_t> hook_80() const;
    // operation 83: whether a pending edit waits to be committed, anywhere below.
    virtual bool needs_commit();
    // operation 84: the change record of a pane whose preferences changed; first answer below.
    virtual std::optional<PreferencePaneRecord> editing_record();
    // operation 85: hands over the oldest queued control invocation; first answer below.
    virtual std::optional<vyrn_actions::ControlInvocation> take_control_invocation();
    // operation 87: the control action bindings of this widget and every child.
    virtual std::vector<ControlActionBinding> control_action_bindings();
    // operation 88: whether any control action binding of this widget is bound.
    virtual bool has_action_control_bindings();
    // operation 89: the argument answers whether an action of a resource is currently available.
    using AvailabilityQuery =
        std::function<bool(std::string_view resource_id, std::string_view action)>;
    virtual void refresh_control_action_availability(const AvailabilityQuery& query);
    // operation 90: tells the widget its pending edit was committed; handed down.
    virtual void on_commit();
    // operation 91: a state text (SidebarRow: "active" or "inactive").
    virtual std::optional<std::string> get_state() const;
    // operation 92: sets the state text; does nothing by default.
    virtual void set_state(std::string_view state);
    // operation 93: the text and caret of an editable field.
    virtual std::optional<TextReview> text_review() const;
    // operation 100: a preview theme the toolkit should apply live (Appearance pane).
    virtual std::optional<ThemePreview> theme_override() const;
    // operation 103: a key that identifies the widget across rebuilds, when it has one.
    virtual std::optional<uint64_t> presence_key() const;
    // operation 105: whether sync must run even when nothing woke the loop.
    virtual bool needs_idle_sync() const;
    // operation 106: the permission scope the widget acts under, when it has one.
    virtual std::optional<std::string> permission_scope() const;
    // operation 107: the published resources (the root answers the "settings.root" tree).
    virtual std::vector<vyrn_actions::Resource> resources(SyncContext& ctx);
    // operation 110: one published resource by its id.
    virtual std::optional<vyrn_actions::Resource> resource_by_id(SyncContext& ctx,
                                                                 std::string_view id);
    // As resource_by_id, also naming the id of the resource's parent in the published tree
    // ("" for a top resource), so `show` needs no whole tree; nothing when the widget cannot
    // tell without one.
    virtual std::optional<vyrn_actions::Resource> placed_resource_by_id(SyncContext& ctx,
                                                                        std::string_view id,
                                                                        std::string& parent_id);
    // operation 112: the search providers the widget publishes.
    virtual std::vector<std::shared_ptr<SearchProvider>> search_providers();
    // operation 114: hands over and clears a request the widget stored for the toolkit.
    virtual std::optional<StoredRequest> take_pending_request();
    // operation 119: carries out a resource operation: handled, not handled, or an error text.
    virtual ExecuteResult execute_resource_operation(const ResourceOperationRequest& req);
    // operation 120: as 119, answered as an outcome.
    virtual InvokeResult invoke_resource_operation_v2(const ResourceOperationRequest& req);
    // operation 121: starts a resource operation: not taken, an error text or an outcome.
    virtual StartResult start_resource_operation(const OperationId& id,
                                                 const ResourceOperationRequest& req);
    // operation 122: as 121, with the window's control document.
    virtual StartResult start_resource_operation_with_document(const OperationId& id,
                                                               const ResourceOperationRequest& req,
                                                               crdt::Document* doc);
    // operation 123: polls (or cancels) a started resource operation; first answer below.
    virtual std::optional<OperationOutcome> poll_resource_operation(
        const OperationId& id, bool cancel, const vyrn_actions::ActionContext& ctx);
    // operation 126: whether the widget keeps the pointer while a button is held.
    virtual bool wants_pointer_capture() const;
    // operation 128: whether another frame is needed for an animation.
    virtual bool needs_animation_frame();
    // operation 129: the earliest time the loop must wake for this widget or a child.
    virtual std::optional<Deadline> next_wake_deadline();
    // operation 131: takes (clears) the structure-dirty flags of the widget and every child.
    virtual bool take_structure_dirty();
    // operation 133: whether the widget needs drawing again.
    virtual bool needs_redraw();
    // operation 134: adds the widget's rectangle to the damage list when it needs drawing.
    virtual void collect_damage(std::vector<Rect>& damage);
    // operation 135: tells the widget it was drawn; handed down.
    virtual void mark_drawn();
    // operation 136: drops cached drawing; handed down.
    virtual void release_scene_cache();
    // operation 137: whether the widget's layout must be computed again.
    virtual bool is_layout_dirty();
    // operation 138: whether layout must measure again (a leaf: its own is_layout_dirty).
    virtual bool layout_needs_measure();
    // operation 139: draws unless the visible area leaves nothing of the widget to see.
    virtual void draw_with_presence(DrawContext& ctx, const Presence& presence);
    // operation 140: draws what lies above everything else (open lists); handed down.
    virtual void draw_overlay(DrawContext& ctx);
    // The toolkit's own (no number): stores durably what the control document now holds that
    // the widget or a child keeps on disk, before an outside caller is told its change is
    // done; the error of a save that failed. Handed down; nothing to store by default.
    virtual std::expected<void, std::string> settle_document(crdt::Document& doc);
    // The toolkit's own (no number): after settle_document, whether the change an outside
    // caller dispatched (`action_type`, `payload`) is what the document and the stored files now
    // hold; the reason when it was refused or put back, so the caller is not told it was done.
    // Handed down; nothing to check by default.
    virtual std::expected<void, std::string> check_settled(const crdt::Document& doc,
                                                           std::string_view action_type,
                                                           std::string_view payload);
};

// Key-action names: "vyrn.key-action:" + target + ":" + path of "/"-separated unsigned numbers.
inline constexpr std::string_view kKeyActionPrefix = "vyrn.key-action:";
struct KeyActionAddress {
    std::string target;
    std::vector<uint64_t> path;
};
std::optional<KeyActionAddress> parse_key_action(std::string_view name);

// The widget and accessibility key of a text: 64-bit FNV-1a over its bytes and one 0xFF byte.
uint64_t widget_key(std::string_view text);

}  // namespace vyrn_ui
