#pragma once
// Headless test harness: builds a root widget, runs frames, injects pointer and key events,
// reads the accessibility tree and writes screenshots. Needs no display.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrn_ui/driver.h"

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
    bool screenshot(const std::string& path, std::string* error = nullptr);

    MemoryClipboard clipboard;

  private:
    void send(Event e);
    FrameDriver driver_;
};

}  // namespace vyrn_ui::testing
