#pragma once
// Input events as widgets receive them, and what a handler may ask of the loop.

#include <cstdint>
#include <string>

#include "vyrn_ui/geometry.h"

namespace vyrn_ui {

class Widget;
class TextRenderer;

struct Modifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
    bool super = false;
    bool any() const { return shift || ctrl || alt || super; }
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

enum class Key : uint16_t {
    Unknown = 0,
    Tab,
    Enter,
    Escape,
    Space,
    Backspace,
    Delete,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Character,  // a printable key; `keysym` names it ("a", "1", "comma")
    Function,   // F1..F24; `keysym` is "F1".."F24"
    Other,      // any other named key; `keysym` names it ("Print", "XF86AudioMute")
};

struct Event {
    enum class Kind : uint8_t {
        PointerMove,
        PointerDown,
        PointerUp,
        PointerLeave,  // the pointer left the window
        Wheel,
        KeyDown,
        KeyUp,
        TextInput,  // committed text (UTF-8) from the keyboard or input method
        FocusLost,  // the window lost keyboard focus
    };
    Kind kind = Kind::PointerMove;
    Point position;         // logical pixels, window coordinates
    int button = 0;         // 1 primary, 2 middle, 3 secondary
    int clicks = 1;         // 2 for a double click
    double wheel_dx = 0.0;  // logical pixels to scroll; positive moves content up/left
    double wheel_dy = 0.0;
    Key key = Key::Unknown;
    std::string keysym;  // XKB-style key name for shortcut recording
    Modifiers modifiers;
    std::string text;
    // A move the window makes itself when its widgets moved under a resting pointer (a scroll,
    // a reveal, a new pane): it changes hover and nothing else.
    bool hover_only = false;

    bool is_pointer() const {
        return kind == Kind::PointerMove || kind == Kind::PointerDown || kind == Kind::PointerUp ||
               kind == Kind::Wheel || kind == Kind::PointerLeave;
    }
};

// Services of the loop that a clipboard user needs.
class Clipboard {
  public:
    virtual ~Clipboard() = default;
    virtual std::string get() = 0;
    virtual void set(const std::string& text) = 0;
};

struct EventContext {
    const Event& event;
    TextRenderer* text = nullptr;
    Clipboard* clipboard = nullptr;
    // Set by the widget that consumed the event; containers stop forwarding then.
    bool handled = false;
    // A widget that wants the keyboard focus after this event (clicked control).
    Widget* focus_request = nullptr;
    bool layout_requested = false;
    bool redraw_requested = false;

    explicit EventContext(const Event& e) : event(e) {}
    void consume() {
        handled = true;
        redraw_requested = true;
    }
    void request_focus(Widget* w) { focus_request = w; }
    void request_layout() { layout_requested = true; }
    void request_redraw() { redraw_requested = true; }
};

}  // namespace vyrn_ui
