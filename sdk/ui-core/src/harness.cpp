#include "vyrn_ui/testing/harness.h"

namespace vyrn_ui::testing {

Harness::Harness(WidgetPtr root, Size size, double pixel_ratio)
    : driver_(std::move(root), size, pixel_ratio) {
    driver_.set_clipboard(&clipboard);
}

int Harness::settle(int max_frames) {
    int n = 0;
    while (n < max_frames) {
        auto stats = driver_.frame();
        ++n;
        if (!stats.laid_out && !stats.drawn && !driver_.wants_frame()) break;
    }
    return n;
}

void Harness::send(Event e) { driver_.dispatch(e); }

void Harness::move(Point p) {
    Event e;
    e.kind = Event::Kind::PointerMove;
    e.position = p;
    send(e);
}

void Harness::press(Point p, int button) {
    Event e;
    e.kind = Event::Kind::PointerDown;
    e.position = p;
    e.button = button;
    send(e);
}

void Harness::release(Point p, int button) {
    Event e;
    e.kind = Event::Kind::PointerUp;
    e.position = p;
    e.button = button;
    send(e);
}

void Harness::click(Point p, int button) {
    move(p);
    press(p, button);
    release(p, button);
    driver_.frame();
}

void Harness::wheel(Point p, double dy) {
    move(p);
    Event e;
    e.kind = Event::Kind::Wheel;
    e.position = p;
    e.wheel_dy = dy;
    send(e);
}

void Harness::key(Key key, Modifiers mods, std::string keysym) {
    Event e;
    e.kind = Event::Kind::KeyDown;
    e.key = key;
    e.modifiers = mods;
    e.keysym = std::move(keysym);
    send(e);
    e.kind = Event::Kind::KeyUp;
    send(e);
}

void Harness::type(std::string_view text) {
    Event e;
    e.kind = Event::Kind::TextInput;
    e.text = std::string(text);
    send(e);
}

std::optional<AccessibilityEntry> Harness::find(std::string_view name) {
    for (auto& e : accessibility()) {
        if (e.node.label == name || e.node.identifier == name) return e;
    }
    return std::nullopt;
}

bool Harness::screenshot(const std::string& path, std::string* error) {
    return driver_.surface().write_png(path, error);
}

}  // namespace vyrn_ui::testing
