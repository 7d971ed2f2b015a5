/*
 * Drives widget trees for tests by feeding them made-up input and drawing on request. Harness
 * hands events straight to a frame driver, and its caller decides when frames are drawn. Window
 * adds an app, a document and an event loop, so input passes through the loop and most input
 * helpers end with a turn. Both find widgets through the accessibility entries and read pixels
 * from the surface as last drawn, so a frame or turn has to come before a look at the result.
 */
#include "vyrn_ui/testing/harness.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "safewrite/safewrite.h"
#include "vyrn_ui/scene.h"
#include "vyrn_ui/wake.h"

namespace vyrn_ui::testing {

namespace {

// How many times slower than the plain build this one runs (VYRN_TEST_SLOWNESS, set by the
// sanitized run; the factor backends::testing::slowness() reads): a wait is bounded by that
// many times its limit.
std::chrono::milliseconds scaled(std::chrono::milliseconds limit) {
    // Read once, at the first call; later changes to the environment have no effect. A factor of
    // 2.5 turns 200 ms into 500, while text that is no number, or a value outside 1 to 100, counts
    // as 1.
    static const double factor = [] {
        const char* v = std::getenv("VYRN_TEST_SLOWNESS");
        const double d = v ? std::strtod(v, nullptr) : 1.0;
        return d >= 1.0 && d <= 100.0 ? d : 1.0;
    }();
    return std::chrono::milliseconds(
        static_cast<std::chrono::milliseconds::rep>(double(limit.count()) * factor));
}

}  // namespace

Harness::Harness(WidgetPtr root, Size size, double pixel_ratio)
    : driver_(std::move(root), size, pixel_ratio) {
    driver_.set_clipboard(&clipboard);
}

// The quiet frame that ends the loop is counted too, so a tree with nothing to do returns 1. A
// result equal to max_frames does not tell whether the tree came to rest or the limit was reached.
int Harness::settle(int max_frames) {
    int n = 0;
    while (n < max_frames) {
        auto stats = driver_.frame();
        ++n;
        if (!stats.laid_out && !stats.drawn && !driver_.wants_frame()) break;
    }
    return n;
}

// The position is passed on as given, without the interface scale that Window::send applies. No
// frame is drawn here: of the input helpers of Harness, only click draws one.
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

// Takes the first entry whose label or identifier matches exactly, even one with an empty
// rectangle, which Window::find would pass over.
std::optional<AccessibilityEntry> Harness::find(std::string_view name) {
    for (auto& e : accessibility()) {
        if (e.node.label == name || e.node.identifier == name) return e;
    }
    return std::nullopt;
}

bool Harness::screenshot(const std::string& path, std::string* error) {
    return driver_.surface().write_png(path, error);
}

// ---- Window ----

Window::Window(const LaunchDescriptor& d, Size size, double pixel_ratio) {
    if (d.configure) d.configure(app_);
    WidgetPtr root = d.root_factory ? d.root_factory() : nullptr;
    driver_ = std::make_unique<FrameDriver>(std::move(root), size, pixel_ratio);
    // Each window here has a font map of its own: its fonts are found before its first turn,
    // as the program's are while its window is set up.
    driver_->text().find_fonts(d.text_styles);
    driver_->set_app(&app_);
    driver_->set_document(&document_);
    driver_->set_clipboard(&clipboard);
    // Made last, because the loop's constructor reads the app and document from the driver; set
    // afterwards, they would not reach its control road. With no action host, turns run no host
    // requests, so a frame is never left owed.
    loop_ = std::make_unique<EventLoop>(*driver_, nullptr);
}

Window::~Window() = default;

EventLoop::Turn Window::turn(bool force) {
    // The program takes the wakes raised before a turn (by the input it delivered, by a worker)
    // with the input, ahead of the turn: only those raised from now on call for another.
    wake_loop::take_pending_wakes();
    auto t = loop_->turn(force);
    safewrite::wait_for_writes();
    return t;
}

// Beyond a quiet frame, this also asks that the control road has nothing running or waiting. Turns
// follow each other without sleeping, so max_turns bounds the number of turns and not the time
// spent.
int Window::settle(int max_turns) {
    int n = 0;
    while (n < max_turns) {
        auto t = turn();
        ++n;
        if (!t.stats.laid_out && !t.stats.drawn && !driver_->wants_frame() &&
            loop_->road().running() == 0 && loop_->road().waiting() == 0)
            break;
    }
    return n;
}

// Takes only the turns that are due at once, through a pending wake or a wait of zero. A wait of
// 16 ms with no wake ends the loop, so an animation or a later deadline does not keep it going.
// Returns 0 when nothing was due.
int Window::rest(int max_turns) {
    int n = 0;
    while (n < max_turns) {
        const auto wait = loop_->wait_time();
        const bool now = wait && wait->count() == 0;
        if (wake_loop::take_pending_wakes() == 0 && !now) break;
        turn();
        ++n;
    }
    return n;
}

bool Window::run_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    using std::chrono::milliseconds;
    const auto end = Clock::now() + scaled(timeout);
    while (true) {
        wake_loop::take_pending_wakes();
        turn();
        if (done()) return true;
        // Asleep as the program is: the next turn comes with a wake or the loop's own deadline,
        // never from the passing of time alone, so a change that wakes nobody is not shown
        // here either. The condition is looked at now and then meanwhile: it may wait for
        // something outside the window.
        const auto wait = loop_->wait_time();
        const auto due = wait ? Clock::now() + *wait : Clock::time_point::max();
        auto next_look = Clock::now() + milliseconds(20);
        while (true) {
            const auto now = Clock::now();
            // The limit is checked only after a turn, so even a zero timeout gets one turn and a
            // look at the condition. The last look here catches a condition met since the previous
            // one.
            if (now >= end) return done();
            if (wake_loop::take_pending_wakes() > 0 || now >= due) break;
            if (now >= next_look) {
                if (done()) return true;
                next_look = now + milliseconds(20);
            }
            std::this_thread::sleep_for(milliseconds(1));
        }
    }
}

std::optional<AccessibilityEntry> Window::find(std::string_view name,
                                               std::optional<AccessibilityRole> role) {
    for (auto& e : accessibility()) {
        if (e.node.label != name && e.node.identifier != name) continue;
        if (role && e.node.role != *role) continue;
        // An entry without area has no place to click, so it is skipped and a later one of the
        // same name can still be found.
        if (e.rect.width() <= 0 || e.rect.height() <= 0) continue;
        return e;
    }
    return std::nullopt;
}

Point Window::to_window(Point logical) const {
    double s = driver_->theme().ui_scale() > 0 ? driver_->theme().ui_scale() : 1.0;
    return {logical.x * s, logical.y * s};
}

void Window::send(Event e) {
    // Scales the by-value copy, so a caller can send one event several times and its own position
    // stays logical. At a scale of 1.5, (100, 40) is delivered as (150, 60). Keys and text skip
    // this step and go directly to the loop.
    e.position = to_window(e.position);
    loop_->deliver(e);
}

void Window::move_to(Point p) {
    Event e;
    e.kind = Event::Kind::PointerMove;
    e.position = p;
    send(e);
    turn();
}

// Move, press and release are all delivered before the single turn, so no frame is drawn while the
// button is down. drag takes a turn after the press and after each move instead.
void Window::click_at(Point p) {
    Event e;
    e.kind = Event::Kind::PointerMove;
    e.position = p;
    send(e);
    e.kind = Event::Kind::PointerDown;
    e.button = 1;
    e.clicks = 1;
    send(e);
    e.kind = Event::Kind::PointerUp;
    send(e);
    turn();
}

bool Window::click(std::string_view name, std::optional<AccessibilityRole> role) {
    auto e = find(name, role);
    if (!e) return false;
    click_at(centre_of(*e));
    return true;
}

bool Window::drag(std::string_view name, double from, double to, int steps,
                  std::optional<AccessibilityRole> role) {
    auto found = find(name, role);
    if (!found) return false;
    // The rectangle is taken once, so the path stays put even if the widget moves during the drag.
    // With x0 = 20 and a width of 200, going from 0.25 to 0.75 in 4 steps presses at 70 and moves
    // to 95, 120, 145 and 170.
    const Rect r = found->rect;
    auto at = [&](double f) { return Point{r.x0 + r.width() * f, (r.y0 + r.y1) / 2}; };
    Event e;
    e.kind = Event::Kind::PointerMove;
    e.position = at(from);
    send(e);
    e.kind = Event::Kind::PointerDown;
    e.button = 1;
    e.clicks = 1;
    send(e);
    turn();
    // With no steps the pointer would reach the end only in the release, with no move before it.
    steps = std::max(1, steps);
    for (int i = 1; i <= steps; ++i) {
        Event m;
        m.kind = Event::Kind::PointerMove;
        m.position = at(from + (to - from) * double(i) / double(steps));
        send(m);
        turn();
    }
    e.kind = Event::Kind::PointerUp;
    e.position = at(to);
    send(e);
    turn();
    return true;
}

void Window::wheel_at(Point p, double dy) {
    Event e;
    e.kind = Event::Kind::PointerMove;
    e.position = p;
    send(e);
    e.kind = Event::Kind::Wheel;
    e.wheel_dy = dy;
    send(e);
    turn();
}

void Window::key(Key key, Modifiers mods, std::string keysym) {
    Event e;
    e.kind = Event::Kind::KeyDown;
    e.key = key;
    e.modifiers = mods;
    e.keysym = std::move(keysym);
    loop_->deliver(e);
    e.kind = Event::Kind::KeyUp;
    loop_->deliver(e);
    turn();
}

void Window::type(std::string_view text) {
    Event e;
    e.kind = Event::Kind::TextInput;
    e.text = std::string(text);
    loop_->deliver(e);
    turn();
}

namespace {
Color pixel_of(FrameDriver& driver, Point logical) {
    Surface& s = driver.surface();
    double scale =
        driver.pixel_ratio() * (driver.theme().ui_scale() > 0 ? driver.theme().ui_scale() : 1.0);
    // A logical x of 10 at pixel ratio 2 and interface scale 1.5 reads column 30. Points outside
    // the surface read the nearest edge pixel. The colour is not divided by its alpha, so
    // half-transparent pure red comes back with red near 0.5.
    int x = std::clamp(int(logical.x * scale), 0, s.width() - 1);
    int y = std::clamp(int(logical.y * scale), 0, s.height() - 1);
    const uint8_t* p = s.pixels() + size_t(y) * size_t(s.stride()) + size_t(x) * 4;
    // Premultiplied ARGB32 in native (little-endian) order: B, G, R, A.
    return Color{p[2] / 255.0, p[1] / 255.0, p[0] / 255.0, p[3] / 255.0};
}
}  // namespace

Color Harness::pixel(Point logical) { return pixel_of(driver_, logical); }

Color Window::pixel(Point logical) { return pixel_of(*driver_, logical); }

bool Window::screenshot(const std::string& path, std::string* error) {
    return driver_->surface().write_png(path, error);
}

}  // namespace vyrn_ui::testing
