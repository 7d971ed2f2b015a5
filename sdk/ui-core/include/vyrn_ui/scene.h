#pragma once
// Drawing surface over cairo. Coordinates are logical pixels; the scene carries the device
// scale (UI scale times the window's pixel ratio) so widgets never see device pixels.

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "vyrn_ui/geometry.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace vyrn_ui {

struct StrokeStyle {
    double width = 1.0;
    bool round = true;  // round joins and caps; otherwise miter (limit 4) and butt caps
};

// An ARGB32 image that the scene draws into; owned by the window or the harness.
class Surface {
  public:
    Surface(int width_px, int height_px);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    cairo_surface_t* raw() const;
    // Pointer to the first pixel row (premultiplied ARGB32, native endian) and the row stride.
    const uint8_t* pixels() const;
    int stride() const;
    // Writes a PNG; false with the reason in `error` on failure.
    bool write_png(const std::string& path, std::string* error = nullptr) const;
    void flush();

  private:
    // Large surfaces have their pixels written once on another thread (see the constructor).
    static constexpr size_t kPrefaultBytes = size_t(1) << 20;
    void wait_for_pixels() const;

    int width_;
    int height_;
    cairo_surface_t* surface_;
    mutable std::thread prefault_;
};

class Scene {
  public:
    // Draws into `surface` with `scale` device pixels per logical pixel.
    Scene(Surface& surface, double scale);
    ~Scene();
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    double scale() const { return scale_; }
    cairo_t* cairo() const { return cr_; }
    // One device pixel in logical pixels: the width of the thinnest crisp line.
    double hairline() const { return 1.0 / scale_; }
    // `r` with its edges moved to the nearest device pixel edges (under the current
    // transform), so fills and 1-device-pixel borders drawn inside it are crisp.
    Rect snap(const Rect& r) const;

    void save();
    void restore();
    void translate(double dx, double dy);
    void scale_by(double sx, double sy);
    // Intersects the clip with a rectangle (logical pixels).
    void clip(const Rect& r);
    void clip_rounded(const Rect& r, double radius);
    void push_alpha();  // begin a group drawn later with an opacity
    // The same for drawing that stays inside `bounds`: the group covers only that area, not
    // the whole surface (a dimmed control costs its own size, not a frame's).
    void push_alpha(const Rect& bounds);
    void pop_alpha(double alpha);  // composite the group with that opacity

    // Replaces every pixel inside the clip with `c` (no blending).
    void clear(const Color& c);
    void fill_rect(const Rect& r, const Color& c);
    void fill_rounded(const Rect& r, double radius, const Color& c);
    void stroke_rounded(const Rect& r, double radius, const Color& c, const StrokeStyle& s = {});
    void fill_circle(Point centre, double radius, const Color& c);
    void stroke_circle(Point centre, double radius, const Color& c, const StrokeStyle& s = {});
    void line(Point a, Point b, const Color& c, const StrokeStyle& s = {});
    void polyline(const std::vector<Point>& pts, const Color& c, const StrokeStyle& s = {});
    // A soft shadow under a rounded rectangle (cheap: a few stacked translucent fills).
    void shadow(const Rect& r, double radius, double blur, const Color& c);

  private:
    cairo_t* cr_;
    double scale_;
    // For each open alpha group, whether it was bounded (and its clip must be undone).
    std::vector<bool> bounded_groups_;
};

}  // namespace vyrn_ui
