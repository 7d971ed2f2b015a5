#pragma once
// Basic value types shared by the whole toolkit: rectangles, points, sizes, colours, deadlines.

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdint>

namespace vyrn_ui {

struct Point {
    double x = 0.0;
    double y = 0.0;
    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0.0;
    double height = 0.0;
    friend bool operator==(const Size&, const Size&) = default;
};

// Left, top, right, bottom in window coordinates. The left and top edges belong to the
// rectangle, the right and bottom edges do not.
struct Rect {
    double x0 = 0.0;
    double y0 = 0.0;
    double x1 = 0.0;
    double y1 = 0.0;

    static Rect from_xywh(double x, double y, double w, double h) { return {x, y, x + w, y + h}; }
    double width() const { return x1 - x0; }
    double height() const { return y1 - y0; }
    bool contains(Point p) const { return x0 <= p.x && p.x < x1 && y0 <= p.y && p.y < y1; }
    bool is_zero() const { return x0 == 0.0 && y0 == 0.0 && x1 == 0.0 && y1 == 0.0; }
    double area() const { return std::max(0.0, width()) * std::max(0.0, height()); }
    bool intersects(const Rect& o) const {
        return x0 < o.x1 && o.x0 < x1 && y0 < o.y1 && o.y0 < y1;
    }
    Rect translated(double dx, double dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
    Rect inset(double d) const { return {x0 + d, y0 + d, x1 - d, y1 - d}; }
    Rect united(const Rect& o) const {
        return {std::min(x0, o.x0), std::min(y0, o.y0), std::max(x1, o.x1), std::max(y1, o.y1)};
    }
    friend bool operator==(const Rect&, const Rect&) = default;
};

// Colour with straight (not premultiplied) alpha, components 0..1.
struct Color {
    double r = 0.0;
    double g = 0.0;
    double b = 0.0;
    double a = 1.0;

    static constexpr Color rgb8(uint8_t r, uint8_t g, uint8_t b, double a = 1.0) {
        return {r / 255.0, g / 255.0, b / 255.0, a};
    }
    static constexpr Color hex(uint32_t rgb, double a = 1.0) {
        return rgb8(uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), a);
    }
    Color with_alpha(double na) const { return {r, g, b, na}; }
    // Linear mix towards `o` by t in 0..1.
    Color mix(const Color& o, double t) const {
        return {r + (o.r - r) * t, g + (o.g - g) * t, b + (o.b - b) * t, a + (o.a - a) * t};
    }
    friend bool operator==(const Color&, const Color&) = default;
};

// A point in monotonic time: signed seconds and nanoseconds below one billion.
struct Deadline {
    int64_t seconds = 0;
    uint32_t nanos = 0;

    static Deadline now();
    static Deadline after_ms(int64_t ms);
    // Milliseconds from now until the deadline, never negative.
    int64_t millis_from_now() const;
    friend auto operator<=>(const Deadline&, const Deadline&) = default;
    friend bool operator==(const Deadline&, const Deadline&) = default;
};

}  // namespace vyrn_ui
