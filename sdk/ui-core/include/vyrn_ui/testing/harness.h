#pragma once
// Headless test harness: builds a root widget, runs frames, injects pointer and key events,
// reads the accessibility tree and writes screenshots. Needs no display.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crdt/document.h"
#include "vyrn_ui/app.h"
#include "vyrn_ui/driver.h"
#include "vyrn_ui/event_loop.h"
#include "vyrn_ui/launch.h"

namespace vyrn_ui::testing {

class MemoryClipboard : public Clipboard {
  public:
    std::string get() override { return text; }
    void set(const std::string& t) override { text = t; }
    std::string text;
};

class Harness {
  public:
    explicit Harness(WidgetPtr root, Size size = {1280, 800}, double pixel_ratio = 1.0);

    FrameDriver& driver() { return driver_; }
    Widget& root() { return driver_.root(); }
    Surface& surface() { return driver_.surface(); }

    FrameStats frame(bool force = false) { return driver_.frame(force); }
    // Runs frames until nothing more changes (at most `max_frames`); answers the frames run.
    int settle(int max_frames = 20);

    void move(Point p);
    void press(Point p, int button = 1);
    void release(Point p, int button = 1);
    // Press and release at a point, then a frame.
    void click(Point p, int button = 1);
    void wheel(Point p, double dy);
    void key(Key key, Modifiers mods = {}, std::string keysym = {});
    void type(std::string_view text);

    std::vector<AccessibilityEntry> accessibility() { return driver_.accessibility_tree(); }
    // The first node whose label or identifier equals `name`.
    std::optional<AccessibilityEntry> find(std::string_view name);
    Point centre_of(const AccessibilityEntry& e) const {
        return {(e.rect.x0 + e.rect.x1) / 2, (e.rect.y0 + e.rect.y1) / 2};
    }
    // The colour of the pixel at a point in logical coordinates (after the last frame).
    Color pixel(Point logical);
    bool screenshot(const std::string& path, std::string* error = nullptr);

    MemoryClipboard clipboard;

  private:
    void send(Event e);
    FrameDriver driver_;
};

// The whole window as the program runs it: the application configured and the root widget
// built from the program's own launch descriptor, with its control document, driven through
// the same event loop turn as the executable (input, outside requests, the controls'
// invocations, the frame), headless. Events are aimed at widgets found by their accessibility
// label or identifier (and role), never at fixed coordinates.
class Window {
  public:
    explicit Window(const LaunchDescriptor& descriptor, Size size = {1280, 800},
                    double pixel_ratio = 1.0);
    ~Window();

    FrameDriver& driver() { return *driver_; }
    EventLoop& loop() { return *loop_; }
    Widget& root() { return driver_->root(); }
    app::App& app() { return app_; }
    crdt::Document& document() { return document_; }
    Surface& surface() { return driver_->surface(); }

    // One turn of the loop. After each turn the harness waits until the files the window wrote
    // are committed (safewrite), so a test reads them as another program would.
    EventLoop::Turn turn(bool force = false);
    // Turns until the window is quiet: nothing laid out or drawn, no frame wanted, no control
    // operation running (at most `max_turns`). Answers the turns run.
    int settle(int max_turns = 60);
    // The turns the program takes by itself, with no input: while a wake is pending or the loop
    // asks for no wait (at most `max_turns`). It stops where the program would sleep, so what
    // the window shows then is what a person sees until the next event. Answers the turns run.
    int rest(int max_turns = 60);
    // Turns until `done` answers true or `timeout` (times the build's slowness) passes. Between
    // turns it sleeps as the program does, until a wake (work on another thread answered, a value
    // was published) or the loop's next deadline: what the program would not show without input is
    // not shown here either. Answers `done()`.
    bool run_until(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

    std::vector<AccessibilityEntry> accessibility() { return driver_->accessibility_tree(); }
    // The first node, in display order, whose label or identifier is `name` (and whose role is
    // `role` when given) and which has an area on screen.
    std::optional<AccessibilityEntry> find(std::string_view name,
                                           std::optional<AccessibilityRole> role = std::nullopt);

    // Pointer input at a node found by name; false when no such node is on screen.
    bool click(std::string_view name, std::optional<AccessibilityRole> role = std::nullopt);
    // Press at `from` of the node's width (0 = left edge, 1 = right edge), move to `to` in
    // `steps` motions with a turn after each, release.
    bool drag(std::string_view name, double from, double to, int steps = 6,
              std::optional<AccessibilityRole> role = std::nullopt);
    // Pointer input at a point in logical coordinates, as one batch followed by a turn.
    void click_at(Point logical);
    void move_to(Point logical);
    void wheel_at(Point logical, double dy);
    // A key press and release, then a turn.
    void key(Key key, Modifiers mods = {}, std::string keysym = {});
    void type(std::string_view text);

    // The colour of the pixel at a point in logical coordinates (after the last frame).
    Color pixel(Point logical);
    bool screenshot(const std::string& path, std::string* error = nullptr);
    static Point centre_of(const AccessibilityEntry& e) {
        return {(e.rect.x0 + e.rect.x1) / 2, (e.rect.y0 + e.rect.y1) / 2};
    }

    MemoryClipboard clipboard;

  private:
    void send(Event e);
    Point to_window(Point logical) const;

    app::App app_;
    crdt::Document document_;
    std::unique_ptr<FrameDriver> driver_;
    std::unique_ptr<EventLoop> loop_;
};

}  // namespace vyrn_ui::testing
