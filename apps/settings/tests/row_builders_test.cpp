// The row builders: the shape of the trees they build, the fixed control width, and a demo
// card of every control drawn in the light and dark themes.
#include "settings/row_builders.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "vyrn_ui/testing/harness.h"
#include "vyrn_ui/widget/button.h"
#include "vyrn_ui/widget/containers.h"
#include "vyrn_ui/widget/display.h"
#include "vyrn_ui/widget/dropdown.h"
#include "vyrn_ui/widget/shortcut_recorder.h"
#include "vyrn_ui/widget/slider.h"
#include "vyrn_ui/widget/text_input.h"
#include "vyrn_ui/widget/toggle.h"

namespace settings {
namespace {

using namespace vyrn_ui::widget;
using vyrn_ui::Widget;

// Only direct children are named, in order. Anything nested, such as the Slider inside a
// Container, needs its own call on that child. A widget without children gives an empty list.
std::vector<std::string> shape(Widget& w) {
    std::vector<std::string> out;
    for (Widget* c : w.children_mut()) out.emplace_back(c->short_type_name());
    return out;
}

// The cast is to a reference, so a child that is not a Text throws std::bad_cast and fails the
// test there, instead of handing back a null pointer.
const Text& text_of(Widget* w) { return dynamic_cast<const Text&>(*w); }

// No harness is made here, so nothing is laid out: these checks cover child order and style
// values, while widths are measured in the next test. The lists stand in parentheses because a
// macro would otherwise split them at their commas.
TEST(RowBuilders, TreeShapes) {
    using V = std::vector<std::string>;
    auto row = setting_row("", Toggle::new_());
    EXPECT_EQ(row->short_type_name(), "Row");
    EXPECT_EQ(shape(*row), (V{"Text", "Spacer", "Toggle"}));  // an empty label still has its Text
    EXPECT_EQ(text_of(row->children_mut()[0]).text_style().size, 13.0);

    // Unlike setting_row, this builder puts a Container in the third place and the control one
    // level below it, so code that reaches for the control by index must go one step deeper.
    auto gap = setting_row_with_gap("Volume", Slider::new_());
    EXPECT_EQ(shape(*gap), (V{"Text", "Spacer", "Container"}));
    EXPECT_EQ(dynamic_cast<Row&>(*gap).style().gap_column, 4.0);
    EXPECT_EQ(shape(*gap->children_mut()[2]), (V{"Slider"}));

    auto lv = label_value_row("Model", "Vyrn Book 14");
    EXPECT_EQ(shape(*lv), (V{"Text", "Spacer", "Text"}));
    EXPECT_EQ(text_of(lv->children_mut()[2]).text(), "Vyrn Book 14");

    // The description is a sibling below a complete setting row, not part of it. The control is
    // therefore child 2 of child 0.
    auto described =
        described_setting_row("Night light", "Warmer colours after sunset", Toggle::new_());
    EXPECT_EQ(described->short_type_name(), "Column");
    EXPECT_EQ(dynamic_cast<Column&>(*described).style().gap_row, 4.0);
    EXPECT_EQ(shape(*described), (V{"Row", "Text"}));
    EXPECT_EQ(shape(*described->children_mut()[0]), (V{"Text", "Spacer", "Toggle"}));
    const Text& desc = text_of(described->children_mut()[1]);
    EXPECT_EQ(desc.text_style().size, 12.0);
    EXPECT_EQ(desc.text(), "Warmer colours after sunset");

    // Same outer shape as the described row, but the control's place is taken by a Container, as
    // in the row with a gap.
    auto contained = contained_described_row("A", "B", Toggle::new_());
    EXPECT_EQ(shape(*contained->children_mut()[0]), (V{"Text", "Spacer", "Container"}));

    auto labelled = labelled_column("Name", TextInput::new_());
    EXPECT_EQ(shape(*labelled), (V{"Text", "TextInput"}));

    // The column takes over the vector and keeps its order. The shape check also shows that the
    // spacer and badge helpers return the bare widget with no wrapper around it.
    std::vector<vyrn_ui::WidgetPtr> kids;
    kids.push_back(caption_text("first"));
    kids.push_back(boxed_spacer(3));
    kids.push_back(boxed_tone_badge("Connected", vyrn_ui::Tone::Positive));
    auto col = section_column(std::move(kids));
    EXPECT_EQ(shape(*col), (V{"Text", "Spacer", "Badge"}));
    EXPECT_EQ(dynamic_cast<Column&>(*col).style().gap_row, 12.0);
    EXPECT_EQ(text_of(col->children_mut()[0]).text_style().size, 12.0);
    // The temporary column lives until the end of the whole expression, so reading its style
    // through the reference is valid.
    EXPECT_EQ(dynamic_cast<Column&>(*section_column_wide({})).style().gap_row, 24.0);
    EXPECT_TRUE(shape(*section_column({})).empty());

    auto card = boxed_card_with_summary("Output", Button::new_("b", "Test"), caption_text("x"));
    EXPECT_EQ(card->short_type_name(), "Card");
    EXPECT_EQ(boxed_badge("Beta", vyrn_ui::Color::hex(0x7a5af8))->short_type_name(), "Badge");
}

TEST(RowBuilders, ContainedControlsAreExactly220Wide) {
    // Plain pointers that own nothing, taken before the widgets are moved into the rows. Moving an
    // owner leaves the widget at its address, and the harness then keeps the tree alive while they
    // are read.
    Toggle* own = nullptr;
    Widget* contained = nullptr;
    auto t1 = Toggle::new_();
    own = t1.get();
    auto r2 = setting_row_with_gap("Gap", Toggle::new_());
    // Index 2 is the Container, not the Toggle inside it, so the width measured below is that of
    // the control's slot.
    contained = r2->children_mut()[2];
    std::vector<vyrn_ui::WidgetPtr> rows;
    rows.push_back(setting_row("Own width", std::move(t1)));
    rows.push_back(std::move(r2));
    vyrn_ui::testing::Harness h(section_column(std::move(rows)), {600, 200});
    // Rectangles mean something only after layout. In the 600 wide window the slot should run from
    // 380 to 600.
    h.settle();
    EXPECT_DOUBLE_EQ(own->get_rect().width(), 44.0);
    EXPECT_DOUBLE_EQ(contained->get_rect().width(), 220.0);
    EXPECT_DOUBLE_EQ(contained->get_rect().x1, 600.0);  // the control sits at the right edge
}

// A card with every control, as a pane would build it.
vyrn_ui::WidgetPtr demo_pane() {
    auto wifi = Toggle::new_("Wi-Fi");
    wifi->with_id("demo.wifi").with_value(true);
    auto volume = Slider::new_(0.62);
    volume->with_id("demo.volume").with_label("Output volume");
    auto theme = Dropdown::new_({"Light", "Dark", "Vyrn Blue"});
    theme->with_id("demo.theme").with_selected("Vyrn Blue");
    auto name = TextInput::new_();
    name->with_id("demo.name").with_placeholder("Device name").with_width(0);
    auto password = TextInput::new_("hunter2");
    password->with_kind(9).with_id("demo.password").with_width(0);
    auto shortcut = ShortcutRecorder::new_("shortcuts.search", "shortcuts.search.edit",
                                           "Super+Space", "Super+Space");
    auto mono = Toggle::new_("Mono audio");
    mono->with_id("demo.mono").with_enabled(false);

    // Row order matters to the screenshot test, which counts Tab presses: Wi-Fi, then volume, then
    // theme. A focusable control added before the theme row would shift that count.
    std::vector<vyrn_ui::WidgetPtr> rows;
    rows.push_back(setting_row("Wi-Fi", std::move(wifi)));
    rows.push_back(setting_row_with_gap("Output volume", std::move(volume)));
    rows.push_back(setting_row_with_gap("Theme", std::move(theme)));
    rows.push_back(described_setting_row(
        "Mono audio", "Play the same sound in both ears (unavailable on this device)",
        std::move(mono)));
    rows.push_back(setting_row_with_gap("Device name", std::move(name)));
    rows.push_back(setting_row_with_gap("Password", std::move(password)));
    rows.push_back(setting_row("Search", std::move(shortcut)));
    rows.push_back(label_value_row("Firmware", "2.4.1"));
    auto buttons = std::make_unique<Row>();
    buttons->with_spacing(8);
    auto primary = Button::new_("demo.apply", "Apply");
    primary->with_variant(ButtonVariant::Primary);
    auto plain = Button::new_("demo.cancel", "Cancel");
    auto danger = Button::new_("demo.forget", "Forget network");
    danger->with_variant(ButtonVariant::Destructive);
    auto off = Button::new_("demo.off", "Disabled");
    off->with_enabled(false);
    // The filling spacer comes first and takes the spare width, which pushes the buttons to the
    // right with the primary one last.
    buttons->push(Spacer::fill())
        .push(std::move(off))
        .push(std::move(danger))
        .push(std::move(plain))
        .push(std::move(primary));
    rows.push_back(std::move(buttons));
    auto card =
        boxed_card_with_summary("Controls", boxed_tone_badge("Connected", vyrn_ui::Tone::Positive),
                                section_column(std::move(rows)));
    std::vector<vyrn_ui::WidgetPtr> page;
    page.push_back(std::move(card));
    page.push_back(caption_text(
        "Changes apply at once. Tab moves between controls; Space and Enter activate them."));
    auto col = std::make_unique<Column>();
    col->with_padding(28);
    col->push(section_column(std::move(page)));
    return col;
}

TEST(RowBuilders, DemoPaneScreenshots) {
    for (bool dark : {false, true}) {
        // Each theme gets a new pane and harness, so the focus and open dropdown of the light pass
        // cannot carry over into the dark one.
        vyrn_ui::testing::Harness h(demo_pane(), {760, 720}, 1.0);
        h.driver().set_theme(dark ? vyrn_ui::Theme::dark() : vyrn_ui::Theme::light());
        h.settle();
        // Each pass writes two pictures, for example controls-light.png and
        // controls-light-open.png.
        std::string base = std::string("/tmp/controls-") + (dark ? "dark" : "light");
        std::string err;
        // Focus the slider with Tab so its ring shows; then the dropdown, opened.
        h.key(vyrn_ui::Key::Tab);
        h.key(vyrn_ui::Key::Tab);
        h.frame(true);
        ASSERT_TRUE(h.screenshot(base + ".png", &err)) << err;
        // This third Tab moves from the slider to the dropdown, and Enter opens it. The check at
        // the end expects focus to be still on the dropdown while its list is open.
        h.key(vyrn_ui::Key::Tab);
        h.key(vyrn_ui::Key::Enter);
        h.settle();
        h.frame(true);
        ASSERT_TRUE(h.screenshot(base + "-open.png", &err)) << err;
        auto dd = h.find("demo.theme");
        ASSERT_TRUE(dd);
        EXPECT_TRUE(dd->node.focused);
    }
}

}  // namespace
}  // namespace settings
