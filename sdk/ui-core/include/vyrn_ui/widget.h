#pragma once
// The widget interface: the operations through which the event loop drives everything on
// screen, in their fixed order, each with its default. A widget with children answers most
// defaults by asking its children in the order in which they were added.
//
// The hook operations whose purpose the toolkit keeps to itself are left out, except the four
// that ready-made widgets answer (hook_33, hook_68, hook_70, hook_80).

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

    // 0
    virtual std::string_view type_name() const = 0;
    // 9: a JSON text.
    virtual std::optional<std::string> diagnostic_snapshot() const;
    // 33
    virtual void hook_33(bool flag);
    // 34
    virtual void set_interaction_environment(const InteractionEnvironment& env);
    // 35
    virtual void sync(SyncContext& ctx);
    // 38
    virtual bool update();
    // 39
    virtual void build_layout(LayoutPass& pass) = 0;
    // 40
    virtual Size measure() const;
    // 41
    virtual bool adjust_layout_style(LayoutPass& pass);
    // 44
    virtual bool adjust_layout_with_measure(LayoutPass& pass);
    // 45
    virtual void apply_layout(const LayoutResults& results, Point origin) = 0;
    // 46
    virtual void draw(DrawContext& ctx) = 0;
    // 47
    virtual void handle_event(EventContext& ctx);
    // 49
    virtual std::vector<const Widget*> children() const;
    // 50
    virtual void for_each_child(const std::function<void(Widget&)>& visit);
    // 51
    virtual std::vector<Widget*> children_mut();
    // 52
    virtual std::vector<std::string> operation_types() const;
    // 53
    virtual std::set<std::string> resource_operation_handlers();
    // 54
    virtual std::string_view short_type_name() const = 0;
    // 55
    virtual std::optional<std::string> widget_id() const;
    // 56: answers itself when the caller may downcast (Scrollable).
    virtual Widget* as_any();
    // 57
    virtual bool reveal_descendant(const Widget* target);
    // 59
    virtual Rect get_rect() const = 0;
    // 60
    virtual std::optional<Rect> child_clip_rect() const;
    // 62
    virtual std::optional<CursorKind> cursor_at(Point p) const;
    // 63
    virtual std::optional<std::string> tooltip() const;
    // 64
    virtual std::optional<std::pair<Rect, std::string>> tooltip_at(Point p) const;
    // 65
    virtual bool is_focusable() const;
    // 66
    virtual void set_focus(bool focused);
    // 67
    virtual bool is_focused() const;
    // 68
    virtual bool hook_68() const;
    // 69
    virtual std::optional<Rect> ime_cursor_rect() const;
    // 70
    virtual bool hook_70() const;
    // 71
    virtual std::optional<AccessibilityNode> accessibility() const;
    // 76
    virtual bool perform_action(AccessibilityAction action);
    // 77
    virtual bool perform_action_with_context(AccessibilityAction action,
                                             const vyrn_actions::ActionContext& ctx);
    // 78
    virtual bool perform_named_action(std::string_view name, AccessibilityAction action);
    // 79
    virtual bool is_enabled() const;
    // 80
    virtual std::optional<uint8_t> hook_80() const;
    // 83
    virtual bool needs_commit();
    // 84
    virtual std::optional<PreferencePaneRecord> editing_record();
    // 85
    virtual std::optional<vyrn_actions::ControlInvocation> take_control_invocation();
    // 87
    virtual std::vector<ControlActionBinding> control_action_bindings();
    // 88
    virtual bool has_action_control_bindings();
    // 89: the argument answers whether an action of a resource is currently available.
    using AvailabilityQuery =
        std::function<bool(std::string_view resource_id, std::string_view action)>;
    virtual void refresh_control_action_availability(const AvailabilityQuery& query);
    // 90
    virtual void on_commit();
    // 91
    virtual std::optional<std::string> get_state() const;
    // 92
    virtual void set_state(std::string_view state);
    // 93
    virtual std::optional<TextReview> text_review() const;
    // 100
    virtual std::optional<ThemePreview> theme_override() const;
    // 103
    virtual std::optional<uint64_t> presence_key() const;
    // 105
    virtual bool needs_idle_sync() const;
    // 106
    virtual std::optional<std::string> permission_scope() const;
    // 107
    virtual std::vector<vyrn_actions::Resource> resources(SyncContext& ctx);
    // 110
    virtual std::optional<vyrn_actions::Resource> resource_by_id(SyncContext& ctx,
                                                                 std::string_view id);
    // 112
    virtual std::vector<std::shared_ptr<SearchProvider>> search_providers();
    // 114
    virtual std::optional<StoredRequest> take_pending_request();
    // 119
    virtual ExecuteResult execute_resource_operation(const ResourceOperationRequest& req);
    // 120
    virtual InvokeResult invoke_resource_operation_v2(const ResourceOperationRequest& req);
    // 121
    virtual StartResult start_resource_operation(const OperationId& id,
                                                 const ResourceOperationRequest& req);
    // 122
    virtual StartResult start_resource_operation_with_document(const OperationId& id,
                                                               const ResourceOperationRequest& req,
                                                               crdt::Document* doc);
    // 123
    virtual std::optional<OperationOutcome> poll_resource_operation(
        const OperationId& id, bool cancel, const vyrn_actions::ActionContext& ctx);
    // 126
    virtual bool wants_pointer_capture() const;
    // 128
    virtual bool needs_animation_frame();
    // 129
    virtual std::optional<Deadline> next_wake_deadline();
    // 131
    virtual bool take_structure_dirty();
    // 133
    virtual bool needs_redraw();
    // 134
    virtual void collect_damage(std::vector<Rect>& damage);
    // 135
    virtual void mark_drawn();
    // 136
    virtual void release_scene_cache();
    // 137
    virtual bool is_layout_dirty();
    // 138
    virtual bool layout_needs_measure();
    // 139
    virtual void draw_with_presence(DrawContext& ctx, const Presence& presence);
    // 140
    virtual void draw_overlay(DrawContext& ctx);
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
