// The card over the window that asks the person to allow a destructive or privileged request
// from another program.
#include <algorithm>

#include "vyrn_ui/action_host_bridge.h"
#include "vyrn_ui/driver.h"
#include "vyrn_ui/scene.h"
#include "vyrn_ui/text.h"
#include "vyrn_ui/theme.h"

namespace vyrn_ui {

namespace {

constexpr double kPadding = 24.0;
constexpr double kButtonHeight = 36.0;
constexpr double kButtonWidth = 104.0;
constexpr double kGap = 12.0;

}  // namespace

bool ActionHostBridge::handle_event(const Event& event, double ui_scale) {
    if (!confirmation_open()) {
        // Drops a press left over from an earlier card, so that its release cannot answer the next
        // one.
        pointer_down_on_card_ = false;
        return false;
    }
    // Turns the event position into the logical units in which draw_confirmation() stored the two
    // button rects: at scale 2 a pointer at (300, 200) becomes (150, 100). A scale of zero or less
    // counts as 1.
    double s = ui_scale > 0 ? ui_scale : 1.0;
    Point p{event.position.x / s, event.position.y / s};
    switch (event.kind) {
        case Event::Kind::KeyDown:
            if (event.key == Key::Enter) resolve_confirmation(true);
            if (event.key == Key::Escape) resolve_confirmation(false);
            break;
        case Event::Kind::PointerDown:
            pointer_down_on_card_ =
                event.button == 1 && (allow_rect_.contains(p) || deny_rect_.contains(p));
            break;
        case Event::Kind::PointerUp:
            // A release answers only after a press that began on one of the two buttons, so a drag
            // that starts elsewhere does nothing. The rects lie 12 apart, so at most one of the
            // two tests matches.
            if (pointer_down_on_card_ && event.button == 1) {
                if (allow_rect_.contains(p)) resolve_confirmation(true);
                if (deny_rect_.contains(p)) resolve_confirmation(false);
            }
            pointer_down_on_card_ = false;
            break;
        default:
            break;
    }
    return true;  // the window below stays still while the card waits
}

// Works in two passes: the first measures the lines to find the height, which centring the card
// needs, and the second draws them. It also stores allow_rect_ and deny_rect_, so handle_event()
// tests the pointer against the places used by the last drawing.
void ActionHostBridge::draw_confirmation(Scene& scene, TextRenderer& text, const Theme& theme,
                                         Size viewport) {
    auto lines = confirmation_text();
    if (lines.empty()) return;
    const auto& pal = theme.palette();

    scene.fill_rect(Rect::from_xywh(0, 0, viewport.width, viewport.height),
                    Color::rgb8(0, 0, 0, 0.45));

    // Leaves 16 on either side, within limits: a viewport of 800 gives 480, one of 400 gives 368,
    // and one of 200 still gives 240, where the lower bound on x below pins the card to the left
    // edge.
    double width = std::clamp(viewport.width - 32.0, 240.0, 480.0);
    double inner = width - 2 * kPadding;
    TextStyle title_style;
    title_style.size = 17.0;
    title_style.weight = FontWeight::Semibold;
    title_style.wrap = true;
    TextStyle body_style;
    body_style.size = theme.body_size();
    body_style.wrap = true;
    TextStyle note_style = body_style;
    note_style.size = theme.caption_size();

    std::vector<std::pair<const TextStyle*, double>> blocks;
    double height = kPadding;
    for (size_t i = 0; i < lines.size(); ++i) {
        const TextStyle* st = i == 0 ? &title_style : i == 1 ? &body_style : &note_style;
        double h = text.measure(lines[i], *st, inner).size.height;
        blocks.emplace_back(st, h);
        // These gaps must equal those in the drawing loop. Two lines of height 20 and 40 give 24 +
        // 20 + 12 + 40 + 8 = 104, and the button row with its spacing brings the card to 176.
        height += h + (i == 0 ? 12.0 : 8.0);
    }
    height += kGap + kButtonHeight + kPadding;

    double x = std::max(0.0, (viewport.width - width) / 2);
    double y = std::max(0.0, (viewport.height - height) / 2);
    Rect card = Rect::from_xywh(x, y, width, height);
    scene.shadow(card, theme.card_radius(), 24.0, pal.shadow);
    scene.fill_rounded(card, theme.card_radius(), pal.surface_raised);
    scene.stroke_rounded(card, theme.card_radius(), pal.edge);

    double ty = y + kPadding;
    for (size_t i = 0; i < lines.size(); ++i) {
        const Color& c = i == 0 ? pal.text : i == 1 ? pal.text : pal.text_secondary;
        text.draw_text(scene, lines[i], *blocks[i].first, Point{x + kPadding, ty}, c, inner);
        ty += blocks[i].second + (i == 0 ? 12.0 : 8.0);
    }

    double by = y + height - kPadding - kButtonHeight;
    // Placed from the right edge inwards: on a card 480 wide Allow starts at x + 352 and Deny at x
    // + 236.
    allow_rect_ =
        Rect::from_xywh(x + width - kPadding - kButtonWidth, by, kButtonWidth, kButtonHeight);
    deny_rect_ =
        Rect::from_xywh(allow_rect_.x0 - kGap - kButtonWidth, by, kButtonWidth, kButtonHeight);

    TextStyle button_style;
    button_style.size = theme.body_size();
    button_style.weight = FontWeight::Medium;
    button_style.align = TextAlign::Center;
    auto button = [&](const Rect& r, const char* label, const Color& fill, const Color& ink) {
        scene.fill_rounded(r, theme.control_radius(), fill);
        double h = text.measure(label, button_style, r.width()).size.height;
        text.draw_text(scene, label, button_style, Point{r.x0, r.y0 + (r.height() - h) / 2}, ink,
                       r.width());
    };
    button(deny_rect_, "Deny", pal.surface_sunken, pal.text);
    button(allow_rect_, "Allow", pal.destructive, pal.destructive_text);
    // Enter allows, so the Allow button carries the focus ring.
    Rect ring{allow_rect_.x0 - 3, allow_rect_.y0 - 3, allow_rect_.x1 + 3, allow_rect_.y1 + 3};
    StrokeStyle stroke;
    stroke.width = theme.focus_ring_width();
    scene.stroke_rounded(ring, theme.control_radius() + 3, pal.focus_ring, stroke);
}

bool ActionHostBridge::draw_over(FrameDriver& driver) {
    if (!confirmation_open()) return false;
    double s = driver.theme().ui_scale() > 0 ? driver.theme().ui_scale() : 1.0;
    {
        // The inner block destroys the Scene before flush() runs. The viewport is divided by the
        // same s that scales the scene, so the dimming still covers the window: a width of 1200 at
        // 1.5 is laid out as 800.
        Scene scene(driver.surface(), driver.pixel_ratio() * s);
        Size logical{driver.viewport().width / s, driver.viewport().height / s};
        draw_confirmation(scene, driver.text(), driver.theme(), logical);
    }
    driver.surface().flush();
    return true;
}

}  // namespace vyrn_ui
