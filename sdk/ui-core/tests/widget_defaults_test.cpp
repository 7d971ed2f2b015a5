// The defaults of the widget interface, exercised through a configurable probe widget.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "vyrn_actions/resource.h"
#include "vyrn_ui/frame.h"
#include "vyrn_ui/scene.h"
#include "vyrn_ui/text.h"
#include "vyrn_ui/theme.h"
#include "vyrn_ui/widget.h"

using namespace vyrn_ui;

namespace {

// A widget whose answers a test sets, and which records the calls it receives.
class Probe : public Widget {
  public:
    // The parent owns its children here. children() and children_mut() hand out raw pointers in
    // this same order, and the tests on child order rest on that.
    std::vector<std::unique_ptr<Widget>> kids;
    // Not owned, and null means nothing is recorded. The vector must outlive the calls made on the
    // probe.
    std::vector<std::string>* log = nullptr;
    std::string name = "probe";
    Rect rect;
    std::optional<Deadline> deadline;
    bool structure = false;
    bool commit = false;
    bool redraw_override = false;
    // Three states: empty falls through to the default of Widget, while true or false is returned
    // as it stands.
    std::optional<bool> redraw;
    std::optional<std::string> tip;
    std::vector<vyrn_actions::ControlInvocation> invocations;
    // When set, this is returned whatever effect code the request carries, so the default's own
    // check of the effect never runs for this probe.
    std::optional<ExecuteResult> execute_answer;
    std::optional<StartResult> start_answer;
    bool performed = false;

    // Copies the log pointer as it is at this moment, so a test must set the parent's log before
    // adding children, or their calls go unrecorded. The returned pointer stays usable for as long
    // as the parent keeps the child. The downcast holds because the parameter is already a Probe.
    Probe* add(std::unique_ptr<Probe> p) {
        p->log = log;
        kids.push_back(std::move(p));
        return static_cast<Probe*>(kids.back().get());
    }

    std::string_view type_name() const override { return "test::Probe"; }
    std::string_view short_type_name() const override { return "Probe"; }
    void build_layout(LayoutPass&) override {}
    void apply_layout(const LayoutResults&, Point) override {}
    void draw(DrawContext&) override {
        if (log) log->push_back("draw " + name);
    }
    Rect get_rect() const override { return rect; }
    std::vector<const Widget*> children() const override {
        std::vector<const Widget*> out;
        for (auto& k : kids) out.push_back(k.get());
        return out;
    }
    std::vector<Widget*> children_mut() override {
        std::vector<Widget*> out;
        for (auto& k : kids) out.push_back(k.get());
        return out;
    }
    // A leaf answers from its field. A probe with children passes the call to the default in
    // Widget, so the tests exercise the way that default combines the children's answers. The
    // other methods that check kids.empty() split the same way.
    std::optional<Deadline> next_wake_deadline() override {
        if (kids.empty()) return deadline;
        return Widget::next_wake_deadline();
    }
    // Logs before answering, so the log shows who was asked even when the answer is false. Reading
    // a leaf's flag also clears it, so a second call returns false.
    bool take_structure_dirty() override {
        if (log) log->push_back("structure " + name);
        if (kids.empty()) {
            bool s = structure;
            structure = false;
            return s;
        }
        return Widget::take_structure_dirty();
    }
    // Unlike take_structure_dirty, this leaves the flag set, so repeated calls give the same
    // answer.
    bool needs_commit() override {
        if (log) log->push_back("commit " + name);
        return kids.empty() ? commit : Widget::needs_commit();
    }
    bool needs_redraw() override { return redraw ? *redraw : Widget::needs_redraw(); }
    std::optional<std::string> tooltip() const override { return tip; }
    // A leaf gives up the front entry of its queue on each call and returns nullopt once the queue
    // is empty.
    std::optional<vyrn_actions::ControlInvocation> take_control_invocation() override {
        if (kids.empty()) {
            if (invocations.empty()) return std::nullopt;
            auto inv = invocations.front();
            invocations.erase(invocations.begin());
            return inv;
        }
        return Widget::take_control_invocation();
    }
    // The call is logged before the canned answer is looked at, so the order of log entries is the
    // order in which widgets were asked.
    ExecuteResult execute_resource_operation(const ResourceOperationRequest& req) override {
        if (log) log->push_back("execute " + name);
        if (execute_answer) return *execute_answer;
        return Widget::execute_resource_operation(req);
    }
    StartResult start_resource_operation(const OperationId& id,
                                         const ResourceOperationRequest& req) override {
        if (log) log->push_back("start " + name);
        if (start_answer) return *start_answer;
        return Widget::start_resource_operation(id, req);
    }
    // Ignores which action was passed and only records that the call arrived, which lets a test
    // see whether perform_named_action got this far.
    bool perform_action(AccessibilityAction) override {
        performed = true;
        return true;
    }
};

std::unique_ptr<Probe> probe(std::string name) {
    auto p = std::make_unique<Probe>();
    p->name = std::move(name);
    return p;
}

vyrn_actions::ControlInvocation invocation(std::string action) {
    return {"settings.section:sound", std::move(action), {}};
}

}  // namespace

TEST(WidgetDefaults, LeafAnswers) {
    // Value-initialised: g++ 12 otherwise takes its optional members for unset memory.
    Probe leaf{};
    // With no children and no preset answer the default asks for a redraw, so a widget that
    // doesn't override it is repainted rather than left stale.
    EXPECT_TRUE(leaf.needs_redraw());
    EXPECT_TRUE(leaf.is_layout_dirty());
    EXPECT_TRUE(leaf.layout_needs_measure());  // its own is_layout_dirty
    EXPECT_FALSE(leaf.next_wake_deadline());
    EXPECT_FALSE(leaf.take_structure_dirty());
    EXPECT_FALSE(leaf.needs_animation_frame());
    EXPECT_TRUE(leaf.control_action_bindings().empty());
    EXPECT_TRUE(leaf.resource_operation_handlers().empty());
    EXPECT_TRUE(leaf.is_enabled());
    EXPECT_FALSE(leaf.is_focusable());
    EXPECT_FALSE(leaf.as_any());
    SyncContext ctx;
    EXPECT_TRUE(leaf.resources(ctx).empty());
}

TEST(WidgetDefaults, EarliestDeadlineKeepsFirstOfEqualsAndSkipsNone) {
    Probe root;
    auto* a = root.add(probe("a"));
    auto* b = root.add(probe("b"));
    auto* c = root.add(probe("c"));
    // The child between the two has no deadline, and that must not end the search before the third
    // child is reached.
    a->deadline = Deadline{10, 5};
    b->deadline = std::nullopt;
    c->deadline = Deadline{10, 5};
    EXPECT_EQ(root.next_wake_deadline(), (Deadline{10, 5}));
    // The seconds are equal at 10, so the second field decides: 4 is earlier than 5.
    c->deadline = Deadline{10, 4};
    EXPECT_EQ(root.next_wake_deadline(), (Deadline{10, 4}));
    // -1 comes before 10 even though its second field is far larger. An unsigned comparison would
    // turn -1 into the largest value and pick the first child instead.
    c->deadline = Deadline{-1, 999999999};  // seconds compare signed first
    EXPECT_EQ(root.next_wake_deadline(), (Deadline{-1, 999999999}));
}

TEST(WidgetDefaults, OrFamilyAsksEveryChildButAnyFamilyStopsEarly) {
    std::vector<std::string> log;
    Probe root;
    // Set before the children are added, because add copies the pointer.
    root.log = &log;
    auto* a = root.add(probe("a"));
    auto* b = root.add(probe("b"));
    a->structure = true;
    b->structure = true;
    EXPECT_TRUE(root.take_structure_dirty());
    EXPECT_FALSE(b->structure);  // the later child was asked and cleared too
    // The first call cleared both leaf flags, so nothing is left to report.
    EXPECT_FALSE(root.take_structure_dirty());

    // The structure calls above also wrote to the log, and the exact comparison below needs it
    // empty.
    log.clear();
    a->commit = true;
    EXPECT_TRUE(root.needs_commit());
    EXPECT_EQ(log, (std::vector<std::string>{"commit probe", "commit a"}));  // b not asked
}

TEST(WidgetDefaults, ControlInvocationsComeOneAtATimeInChildOrder) {
    Probe root;
    auto* a = root.add(probe("a"));
    auto* b = root.add(probe("b"));
    a->invocations.push_back(invocation("first"));
    b->invocations.push_back(invocation("second"));
    // Each call yields one invocation. The second call finds the first child's queue empty and
    // moves on to the next child.
    EXPECT_EQ(root.take_control_invocation()->action, "first");
    EXPECT_EQ(root.take_control_invocation()->action, "second");
    EXPECT_FALSE(root.take_control_invocation());
}

TEST(WidgetDefaults, ResourceOperationChain) {
    std::vector<std::string> log;
    Probe root;
    root.log = &log;
    auto* a = root.add(probe("a"));
    auto* b = root.add(probe("b"));
    b->execute_answer = ExecuteResult(true);
    ResourceOperationRequest req{0, "settings.audio-operation", "{}", {}};

    // Effect code 0: not handled, children not asked.
    EXPECT_EQ(root.execute_resource_operation(req), ExecuteResult(false));
    // The second child is set to answer true, so the false result together with a single log entry
    // shows that the root stopped before its children.
    EXPECT_EQ(log, (std::vector<std::string>{"execute probe"}));

    req.effect = 1;
    // The first child has no preset answer and no children, so it doesn't handle the request and
    // the second child's answer is returned.
    EXPECT_EQ(root.execute_resource_operation(req), ExecuteResult(true));
    auto invoked = root.invoke_resource_operation_v2(req);
    // There are two layers to check: the outer one tells an error from a result, the inner one
    // tells whether an outcome is present.
    ASSERT_TRUE(invoked && *invoked);
    EXPECT_TRUE((*invoked)->outputs.empty());
    EXPECT_FALSE((*invoked)->value);

    // start with effect 0 reaches the children, but its own fallback answers not taken.
    log.clear();
    req.effect = 0;
    b->execute_answer.reset();  // an override may handle any effect; leave the defaults alone here
    OperationId id{};
    EXPECT_TRUE(std::holds_alternative<NotTaken>(root.start_resource_operation(id, req)));
    EXPECT_NE(std::find(log.begin(), log.end(), "start a"), log.end());

    // A child that refuses hides the request from the children after it.
    log.clear();
    req.effect = 1;
    // A refusal counts as an answer, unlike NotTaken, so the search ends at this child.
    a->start_answer = StartResult(StartError{"refused"});
    auto r = root.start_resource_operation(id, req);
    ASSERT_TRUE(std::holds_alternative<StartError>(r));
    EXPECT_EQ(std::get<StartError>(r).message, "refused");
    EXPECT_EQ(std::find(log.begin(), log.end(), "start b"), log.end());

    // An error from execute stays an error through invoke.
    a->execute_answer = ExecuteResult(std::unexpected(std::string("bad payload")));
    // The effect is still 1 here. With 0 the root would answer before the child holding the error
    // was asked.
    auto e = root.invoke_resource_operation_v2(req);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), "bad payload");
}

TEST(WidgetDefaults, DrawWithPresenceSkipsZeroAreaClip) {
    std::vector<std::string> log;
    Probe w;
    w.log = &log;
    w.name = "w";
    // Corners, not a size: the area runs from 10 to 20 on both axes. The clip {20, 10, 30, 20}
    // shares only x = 20 with it, a width of zero, so nothing is drawn. {15, 15, 16, 16} leaves a
    // 1 by 1 overlap and is drawn.
    w.rect = {10, 10, 20, 20};
    struct Case {
        std::optional<Rect> clip;
        bool drawn;
    } cases[] = {
        {std::nullopt, true},
        {Rect{20, 10, 30, 20}, false},  // touches the right edge only
        {Rect{0, 0, 10, 10}, false},    // touches a corner
        {Rect{15, 15, 16, 16}, true},
        {Rect{std::nan(""), 0, 100, 100}, true},  // a NaN operand is ignored
    };
    Surface surface(32, 32);
    Scene scene(surface, 1.0);
    TextRenderer text;
    Theme theme = Theme::light();
    DrawContext ctx{scene, text, theme, std::nullopt, 0.0, true};
    for (const auto& c : cases) {
        // An empty log is how the check below recognises a skipped draw, so entries from the case
        // before must go.
        log.clear();
        w.draw_with_presence(ctx, Presence{c.clip});
        EXPECT_EQ(!log.empty(), c.drawn) << (c.clip ? c.clip->x0 : -1);
    }
}

TEST(WidgetDefaults, TooltipEdges) {
    Probe w{};  // value-initialised, as in LeafAnswers
    // The left and top edges belong to the area and the right and bottom edges don't: x = 0 hits,
    // x = 100 and y = 20 miss, and 99.9 by 19.9 still hits.
    w.rect = {0, 0, 100, 20};
    w.tip = "Hello";
    EXPECT_TRUE(w.tooltip_at({0, 0}));
    EXPECT_FALSE(w.tooltip_at({100, 10}));
    EXPECT_FALSE(w.tooltip_at({50, 20}));
    auto t = w.tooltip_at({99.9, 19.9});
    ASSERT_TRUE(t);
    EXPECT_EQ(t->second, "Hello");
    w.tip = "";
    EXPECT_FALSE(w.tooltip_at({5, 5}));
}

TEST(WidgetDefaults, NamedKeyActions) {
    // The accepted names have a label, which may be empty, and then unsigned decimal numbers
    // separated by slashes. A leading plus is allowed, but a minus, an empty segment or a trailing
    // letter is not. The two long numbers sit on either side of the 64-bit limit: 2^64 - 1 passes
    // and 2^64 is refused.
    struct Case {
        const char* name;
        bool accepted;
    } cases[] = {
        {"vyrn.key-action:pane:1", true},
        {"vyrn.key-action:pane:1/2/+3", true},
        {"vyrn.key-action::7", true},
        {"vyrn.key-action:pane", false},
        {"vyrn.key-action:pane:", false},
        {"vyrn.key-action:pane:1//2", false},
        {"vyrn.key-action:pane:-1", false},
        {"vyrn.key-action:pane:18446744073709551615", true},
        {"vyrn.key-action:pane:18446744073709551616", false},
        {"vyrn.key-action:pane:1a", false},
        {"vyrn.other:pane:1", false},
    };
    for (const auto& c : cases) {
        // A new probe for each case, since performed is never reset once it is true.
        Probe w;
        EXPECT_EQ(w.perform_named_action(c.name, AccessibilityAction::Default), c.accepted)
            << c.name;
        // A rejected name must also leave the action unperformed, not just return false.
        EXPECT_EQ(w.performed, c.accepted) << c.name;
    }
}

TEST(WidgetDefaults, RevealFindsDirectChildByIdentity) {
    Probe root;
    auto* a = root.add(probe("a"));
    // A grandchild of the root, so finding it requires the search to go below the direct children.
    auto* nested = a->add(probe("nested"));
    Probe stranger;
    EXPECT_TRUE(root.reveal_descendant(a));
    EXPECT_TRUE(root.reveal_descendant(nested));
    // The stranger has the same default name as the root but is not in its tree, and the match
    // goes by object, not by name.
    EXPECT_FALSE(root.reveal_descendant(&stranger));
}

TEST(WidgetDefaults, RedrawAndMeasureFollowChildren) {
    Probe root;
    auto* a = root.add(probe("a"));
    auto* b = root.add(probe("b"));
    // Both need an explicit false, because a leaf left unset falls back to the default, which asks
    // for a redraw.
    a->redraw = false;
    b->redraw = false;
    EXPECT_FALSE(root.needs_redraw());
    // One child is enough, even the last one.
    b->redraw = true;
    EXPECT_TRUE(root.needs_redraw());
    std::vector<Rect> damage;
    root.rect = {1, 2, 3, 4};
    // The root needs a redraw at this point, and it reports its own whole rectangle as a single
    // entry, with none added for the children.
    root.collect_damage(damage);
    ASSERT_EQ(damage.size(), 1u);
    EXPECT_EQ(damage[0], (Rect{1, 2, 3, 4}));
}

TEST(WidgetKey, Fnv1aWithTrailingFF) {
    // The empty text hashes the single byte 0xFF.
    uint64_t h = 0xcbf29ce484222325ULL;
    // The xor comes before the multiply, as FNV-1a requires; swapping them gives a different hash.
    // The product wraps modulo 2^64, which is well defined for an unsigned type.
    h ^= 0xFF;
    h *= 0x100000001b3ULL;
    EXPECT_EQ(widget_key(""), h);
    EXPECT_NE(widget_key("a"), widget_key("b"));
}
