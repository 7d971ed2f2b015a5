// TextInput through the headless harness: typing, caret keys, selection, clipboard, the
// control document, and the secret kind.
#include "vyrn_ui/widget/text_input.h"

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>
#include <spdlog/spdlog.h>

#include <cstring>
#include <sstream>

#include "crdt/document.h"
#include "vyrn_actions/resource.h"
#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/containers.h"

namespace vyrn_ui {
namespace {

using testing::Harness;
using widget::TextInput;

// Drives a text field through a headless harness and checks what each input leaves in the widget
// and in the places it is tied to: the harness clipboard, a state cell, a shared buffer, a CRDT
// document or a queued action. The tests that edit click the field first, because typing reaches
// it only while it has focus. Where an edit or an outside change has to cross between the field
// and the cell, buffer or document, they run a frame before comparing the two sides. The harness
// takes over the widget tree, so the raw input pointer here is good only as long as h is.
struct Field {
    std::unique_ptr<Harness> h;
    TextInput* input = nullptr;
};

// Takes the raw pointer before the unique_ptr is moved into the column; after that the tree owns
// the widget. The document is attached before settle() runs, and the layout that centre() reads is
// in place once this returns.
Field make_field(std::unique_ptr<TextInput> input, crdt::Document* doc = nullptr) {
    Field f;
    f.input = input.get();
    auto col = std::make_unique<widget::Column>();
    col->with_padding(20);
    col->push(std::move(input));
    f.h = std::make_unique<Harness>(std::move(col), Size{400, 120});
    if (doc) f.h->driver().set_document(doc);
    f.h->settle();
    return f;
}

// Reads the laid-out rectangle, so the field must have been through make_field() first.
Point centre(const TextInput& t) {
    Rect r = t.get_rect();
    return {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
}

TEST(TextInput, TypingCaretKeysSelectionAndClipboard) {
    auto f = make_field(TextInput::new_());
    auto& h = *f.h;
    h.click(centre(*f.input));
    ASSERT_TRUE(f.input->is_focused());
    h.type("hello world");
    EXPECT_EQ(f.input->text(), "hello world");

    h.key(Key::Backspace);
    EXPECT_EQ(f.input->text(), "hello worl");
    h.key(Key::Home);
    h.type(">");
    EXPECT_EQ(f.input->text(), ">hello worl");
    h.key(Key::End);
    // Four shifted Lefts from the end of ">hello worl" stretch the selection back over "worl".
    h.key(Key::Left, {.shift = true});
    h.key(Key::Left, {.shift = true});
    h.key(Key::Left, {.shift = true});
    h.key(Key::Left, {.shift = true});
    EXPECT_EQ(f.input->selected_text(), "worl");

    // Copying leaves the selection standing, and the typing that follows relies on that to replace
    // "worl" with "there".
    h.key(Key::Character, {.ctrl = true}, "c");
    EXPECT_EQ(h.clipboard.text, "worl");
    h.type("there");  // replaces the selection
    EXPECT_EQ(f.input->text(), ">hello there");

    // Select all and cut: the field ends up empty and its former text is on the clipboard.
    h.key(Key::Character, {.ctrl = true}, "a");
    h.key(Key::Character, {.ctrl = true}, "x");
    EXPECT_EQ(f.input->text(), "");
    EXPECT_EQ(h.clipboard.text, ">hello there");

    h.clipboard.text = "pasted\nline";
    h.key(Key::Character, {.ctrl = true}, "v");
    EXPECT_EQ(f.input->text(), "pasted line");  // line breaks become spaces

    // Ctrl+Backspace removes the word before the caret but keeps the space in front of it, so
    // "pasted line" becomes "pasted ".
    h.key(Key::Backspace, {.ctrl = true});
    EXPECT_EQ(f.input->text(), "pasted ");
    h.key(Key::Home);
    h.key(Key::Delete);
    EXPECT_EQ(f.input->text(), "asted ");
}

TEST(TextInput, MultibyteCharactersAreEditedWhole) {
    // In UTF-8 the three characters take one, two and three bytes. Backspace has to drop all three
    // bytes of "€" and Delete both bytes of "ñ"; taking a single byte would leave broken text.
    auto f = make_field(TextInput::new_("añ€"));
    f.h->click(centre(*f.input));
    f.h->key(Key::End);
    f.h->key(Key::Backspace);
    EXPECT_EQ(f.input->text(), "añ");
    // One Left crosses both bytes of "ñ", which puts the caret between "a" and "ñ" for the Delete.
    f.h->key(Key::Left);
    f.h->key(Key::Delete);
    EXPECT_EQ(f.input->text(), "a");
}

TEST(TextInput, PointerDragSelectsAndKeysNeedFocus) {
    auto f = make_field(TextInput::new_("abcdefghij"));
    auto& h = *f.h;
    h.type("zzz");  // not focused: ignored
    EXPECT_EQ(f.input->text(), "abcdefghij");
    Rect r = f.input->get_rect();
    // The drag starts 11 px inside the left edge, where the caret lands before "a", and ends 2 px
    // inside the right edge, beyond the last letter, so the whole text is selected.
    h.move({r.x0 + 11, centre(*f.input).y});
    h.press({r.x0 + 11, centre(*f.input).y});
    // The field holds the pointer from press to release, so a drag that leaves its rectangle would
    // still reach it.
    EXPECT_TRUE(f.input->wants_pointer_capture());
    h.move({r.x1 - 2, centre(*f.input).y});
    h.release({r.x1 - 2, centre(*f.input).y});
    EXPECT_FALSE(f.input->wants_pointer_capture());
    EXPECT_EQ(f.input->selected_text(), "abcdefghij");
    // Losing focus clears the selection.
    f.input->set_focus(false);
    EXPECT_EQ(f.input->selected_text(), "");
}

TEST(TextInput, EditsReachCellBufferAndDocumentAndOutsideChangesComeBack) {
    crdt::Document doc;
    LocalState<std::string> cell(std::string("start"));
    auto buffer = std::make_shared<widget::TextBuffer>();
    auto input = TextInput::from_state(cell);
    input->with_id("network.hotspot.ssid")
        .with_on_change_path("network.hotspot.ssid")
        .with_external_buffer(buffer);
    auto f = make_field(std::move(input), &doc);
    auto& h = *f.h;
    EXPECT_EQ(f.input->text(), "start");
    h.click(centre(*f.input));
    // End makes the result independent of where in the text the click put the caret.
    h.key(Key::End);
    h.type("!");
    h.frame();
    EXPECT_EQ(cell.get(), "start!");
    EXPECT_EQ(buffer->get(), "start!");
    // v itself tells whether the lookup worked and *v whether the key holds a value. At this point
    // the key holds a plain string scalar.
    auto v = doc.get(crdt::ROOT, "network.hotspot.ssid");
    ASSERT_TRUE(v && *v);
    EXPECT_EQ(std::get<std::string>(std::get<crdt::ScalarValue>(**v)), "start!");

    // A Text object at the key is edited in place.
    auto obj = doc.put_object(crdt::ROOT, "network.hotspot.ssid", crdt::ObjType::Text);
    ASSERT_TRUE(obj);
    ASSERT_TRUE(doc.splice_text(*obj, 0, 0, "from doc"));
    h.frame();
    EXPECT_EQ(f.input->text(), "from doc");
    // The caret stood after the six characters of "start!". Had it stayed at six, this would give
    // "from d?oc"; the expected "from doc?" shows that an outside change moves it to the end of
    // the new text.
    h.type("?");
    h.frame();
    // Reads through the same object id, so the edit must have been spliced into that object and
    // not written over the key as a new string.
    EXPECT_EQ(*doc.text(*obj), "from doc?");

    // A publish on the cell replaces the text that came from the document, and the same frame
    // passes it on to the buffer.
    cell.publish("from cell");
    h.frame();
    EXPECT_EQ(f.input->text(), "from cell");
    EXPECT_EQ(buffer->get(), "from cell");
}

TEST(TextInput, EnterMarksACommitThatOnCommitClears) {
    auto f = make_field(TextInput::new_("x"));
    f.h->click(centre(*f.input));
    EXPECT_FALSE(f.input->needs_commit());
    f.h->key(Key::Enter);
    EXPECT_TRUE(f.input->needs_commit());
    // The root answers for the field below it, and on_commit() on the root reaches down to clear
    // the field's mark.
    EXPECT_TRUE(f.h->root().needs_commit());
    f.h->root().on_commit();
    EXPECT_FALSE(f.input->needs_commit());
}

TEST(TextInput, SecretNeverShowsItsText) {
    std::ostringstream log;
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
    auto logger = std::make_shared<spdlog::logger>("capture", sink);
    logger->set_level(spdlog::level::trace);
    // Keeps the current default logger so it can be put back before the captured output is
    // searched.
    auto previous = spdlog::default_logger();
    spdlog::set_default_logger(logger);

    auto buffer = std::make_shared<widget::TextBuffer>();
    crdt::Document doc;
    auto input = TextInput::local();
    input->with_kind(widget::InputKind::Secret)
        .with_id("accounts.form.password")
        .with_external_buffer(buffer)
        .with_on_change_path("accounts.form.password")
        .with_placeholder("Password");
    auto f = make_field(std::move(input), &doc);
    auto& h = *f.h;
    h.click(centre(*f.input));
    h.type("hunter2");
    h.frame(true);
    EXPECT_EQ(f.input->text(), "hunter2");
    EXPECT_EQ(buffer->get(), "hunter2");
    // One bullet for each of the seven characters.
    EXPECT_EQ(f.input->display_text(), "•••••••");

    // Searches each node of the tree, not just the field's own, and counts a missing value as
    // empty text.
    for (const auto& e : h.accessibility()) {
        EXPECT_EQ(e.node.value.value_or("").find("hunter2"), std::string::npos);
        EXPECT_EQ(e.node.label.find("hunter2"), std::string::npos);
    }
    auto node = f.input->accessibility();
    ASSERT_TRUE(node);
    EXPECT_FALSE(node->value.has_value());
    auto review = f.input->text_review();
    ASSERT_TRUE(review);
    EXPECT_EQ(review->text.find("hunter"), std::string::npos);

    // Not in the control document, not on the clipboard.
    auto v = doc.get(crdt::ROOT, "accounts.form.password");
    // The lookup succeeds but finds nothing: the change path is set, yet a secret is not written
    // there.
    EXPECT_TRUE(v && !*v);
    // With everything selected, neither copy nor cut may fill the clipboard, and cut must not
    // remove the text either.
    h.key(Key::Character, {.ctrl = true}, "a");
    h.key(Key::Character, {.ctrl = true}, "c");
    h.key(Key::Character, {.ctrl = true}, "x");
    EXPECT_EQ(h.clipboard.text, "");
    EXPECT_EQ(f.input->text(), "hunter2");

    // A different secret of the same length draws the same pixels.
    h.frame(true);
    const Surface& s = h.surface();
    // The pixels are copied because the same surface is drawn on again for the second secret.
    std::vector<uint8_t> first(s.pixels(), s.pixels() + s.stride() * s.height());
    f.input->set_text("abcdefg");
    // The first picture was taken with the whole text selected, so the new text is selected too; a
    // missing highlight would otherwise make the pictures differ.
    h.key(Key::Character, {.ctrl = true}, "a");
    h.frame(true);
    std::vector<uint8_t> second(s.pixels(), s.pixels() + s.stride() * s.height());
    EXPECT_TRUE(first == second);

    spdlog::set_default_logger(previous);
    EXPECT_EQ(log.str().find("hunter2"), std::string::npos);
    EXPECT_EQ(log.str().find("abcdefg"), std::string::npos);
}

TEST(TextInput, WipeLeavesNoBytesBehind) {
    std::string s = "correct horse battery staple";
    // Pointer and capacity are taken before the wipe, because afterwards the length is 0. The loop
    // reads the old buffer over its full capacity and so depends on secure_wipe() keeping that
    // buffer allocated.
    const char* p = s.data();
    size_t cap = s.capacity();
    widget::secure_wipe(s);
    EXPECT_TRUE(s.empty());
    for (size_t i = 0; i < cap; ++i) EXPECT_EQ(p[i], 0) << i;
}

TEST(TextInput, IdentityFocusCursorAndMeasureRules) {
    auto plain = TextInput::new_();
    EXPECT_EQ(plain->widget_id(), "text_input");
    EXPECT_EQ(plain->type_name(), "vyrn_ui::widget::text_input::TextInput");
    EXPECT_EQ(plain->short_type_name(), "TextInput");
    // An empty id falls back to the default one.
    plain->with_id("");
    EXPECT_EQ(plain->widget_id(), "text_input");
    EXPECT_TRUE(plain->layout_needs_measure());  // never laid out

    auto f = make_field(TextInput::new_());
    Point c = centre(*f.input);
    EXPECT_FALSE(f.input->layout_needs_measure());
    EXPECT_EQ(f.input->cursor_at(c), CursorKind::Text);
    // The right edge does not belong to the field: x1 is already outside.
    EXPECT_EQ(f.input->cursor_at({f.input->get_rect().x1, c.y}), std::nullopt);
    f.input->with_disabled(true);
    EXPECT_EQ(f.input->cursor_at(c), std::nullopt);
    EXPECT_FALSE(f.input->is_focusable());
    f.input->with_disabled(false);
    f.input->set_action_available(false);
    EXPECT_TRUE(f.input->is_focusable());  // unbound: availability does not matter
    EXPECT_EQ(f.input->hook_80(), 0);
    // hook_80() returns the kind as a number: 0 for a field without a set kind, and 9 comes back
    // unchanged.
    f.input->with_kind(9);
    EXPECT_EQ(f.input->hook_80(), 9);
    f.input->set_focus(true);
    EXPECT_TRUE(f.input->focus_gained());
    EXPECT_TRUE(f.input->hook_68());
}

TEST(TextInput, BoundFieldFollowsItsActionAndQueuesTheTextOnEnter) {
    auto res =
        vyrn_actions::Resource::new_("settings.section:network", "settings.section", "Network")
            .with_action(vyrn_actions::ActionSpec::with_encoder(
                "hostname", "Host name", "", false,
                {vyrn_actions::ActionParam::text("value", "Value")},
                [](const vyrn_actions::ActionArgs& a) {
                    // The encoded form is not looked at below; the test reads the action name and
                    // arguments of the queued invocation.
                    return vyrn_actions::EncodedAction{"x", a.json().dump()};
                }));
    // Turns the field's text into arguments under "value", the parameter the action declares.
    auto binding = vyrn_actions::ActionBinding<std::string>::for_action(
        res, "hostname", [](const std::string& v) {
            vyrn_actions::ActionArgs a;
            a.set("value", v);
            return a;
        });
    ASSERT_TRUE(binding);
    auto input = TextInput::new_("vyrnbook");
    input->on_action(*binding);
    auto f = make_field(std::move(input));
    Point c = centre(*f.input);
    // With an action bound, availability decides: while it is off the field takes no focus, shows
    // no text cursor and ignores clicks. The unbound field in the test above stays focusable.
    f.input->set_action_available(false);
    EXPECT_FALSE(f.input->is_focusable());
    EXPECT_EQ(f.input->cursor_at(c), std::nullopt);
    f.h->click(c);
    EXPECT_FALSE(f.input->is_focused());
    f.input->set_action_available(true);
    f.h->click(c);
    ASSERT_TRUE(f.input->is_focused());
    f.h->key(Key::End);
    f.h->type("-2");
    f.h->key(Key::Enter);
    // Enter queued the text as it stood after the edit, and the invocation is collected at the
    // root.
    auto inv = f.h->root().take_control_invocation();
    ASSERT_TRUE(inv);
    EXPECT_EQ(inv->action, "hostname");
    EXPECT_EQ(inv->args.text("value"), "vyrnbook-2");
    auto node = f.input->accessibility();
    ASSERT_TRUE(node && node->key);
    // The accessibility key is built from the resource id and action name together, not from the
    // field's text.
    EXPECT_EQ(
        *node->key,
        widget_key(vyrn_actions::ActionAddress{"settings.section:network", "hostname"}.encode()));
}

}  // namespace
}  // namespace vyrn_ui
