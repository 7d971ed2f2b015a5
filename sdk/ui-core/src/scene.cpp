#include "vyrn_ui/scene.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace vyrn_ui {

namespace {

void set_color(cairo_t* cr, const Color& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); }

void apply_stroke(cairo_t* cr, const StrokeStyle& s) {
    cairo_set_line_width(cr, std::max(0.0, s.width));
    if (s.round) {
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    } else {
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        cairo_set_miter_limit(cr, 4.0);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    }
}

// Adds a rounded rectangle path; the radius is clamped so opposite corners never overlap.
void rounded_path(cairo_t* cr, const Rect& r, double radius) {
    double w = r.width(), h = r.height();
    if (w <= 0.0 || h <= 0.0) return;
    double rad = std::clamp(radius, 0.0, std::min(w, h) / 2.0);
    if (rad <= 0.0) {
        cairo_rectangle(cr, r.x0, r.y0, w, h);
        return;
    }
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.x1 - rad, r.y0 + rad, rad, -M_PI / 2.0, 0.0);
    cairo_arc(cr, r.x1 - rad, r.y1 - rad, rad, 0.0, M_PI / 2.0);
    cairo_arc(cr, r.x0 + rad, r.y1 - rad, rad, M_PI / 2.0, M_PI);
    cairo_arc(cr, r.x0 + rad, r.y0 + rad, rad, M_PI, 3.0 * M_PI / 2.0);
    cairo_close_path(cr);
}

}  // namespace

// ---- Surface ----

Surface::Surface(int width_px, int height_px)
    : width_(std::max(1, width_px)),
      height_(std::max(1, height_px)),
      surface_(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width_, height_)) {
    // A window's pixels are megabytes of fresh memory, and the first write to each page is
    // slow (a fault in the kernel and, in a virtual machine, in the host too): about 10 ms at
    // 1280 x 800. Writing them once on another thread takes that off the first frame, which
    // is busy laying out meanwhile; anything that reaches the pixels waits for it first.
    uint8_t* data = cairo_image_surface_get_data(surface_);
    size_t bytes = size_t(cairo_image_surface_get_stride(surface_)) * size_t(height_);
    if (data && bytes >= kPrefaultBytes) {
        try {
            prefault_ = std::thread([data, bytes] { std::memset(data, 0, bytes); });
        } catch (const std::system_error&) {
            // No thread to spare: the first frame takes the faults itself.
        }
    }
}

Surface::~Surface() {
    wait_for_pixels();
    cairo_surface_destroy(surface_);
}

void Surface::wait_for_pixels() const {
    if (prefault_.joinable()) prefault_.join();
}

cairo_surface_t* Surface::raw() const {
    wait_for_pixels();
    return surface_;
}

const uint8_t* Surface::pixels() const {
    wait_for_pixels();
    cairo_surface_flush(surface_);
    return cairo_image_surface_get_data(surface_);
}

int Surface::stride() const { return cairo_image_surface_get_stride(surface_); }

bool Surface::write_png(const std::string& path, std::string* error) const {
    wait_for_pixels();
    cairo_surface_flush(surface_);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS) {
        if (error) *error = cairo_status_to_string(cairo_surface_status(surface_));
        return false;
    }
    cairo_status_t st = cairo_surface_write_to_png(surface_, path.c_str());
    if (st != CAIRO_STATUS_SUCCESS) {
        if (error) *error = std::string("cannot write ") + path + ": " + cairo_status_to_string(st);
        return false;
    }
    return true;
}

void Surface::flush() {
    wait_for_pixels();
    cairo_surface_flush(surface_);
}

// ---- Scene ----

Scene::Scene(Surface& surface, double scale)
    : cr_(cairo_create(surface.raw())), scale_(std::isfinite(scale) && scale > 0.0 ? scale : 1.0) {
    cairo_scale(cr_, scale_, scale_);
    cairo_set_antialias(cr_, CAIRO_ANTIALIAS_GOOD);
}

Scene::~Scene() {
    cairo_surface_flush(cairo_get_target(cr_));
    cairo_destroy(cr_);
}

Rect Scene::snap(const Rect& r) const {
    double x0 = r.x0, y0 = r.y0, x1 = r.x1, y1 = r.y1;
    cairo_user_to_device(cr_, &x0, &y0);
    cairo_user_to_device(cr_, &x1, &y1);
    x0 = std::round(x0);
    y0 = std::round(y0);
    x1 = std::round(x1);
    y1 = std::round(y1);
    cairo_device_to_user(cr_, &x0, &y0);
    cairo_device_to_user(cr_, &x1, &y1);
    return {x0, y0, x1, y1};
}

void Scene::save() { cairo_save(cr_); }
void Scene::restore() { cairo_restore(cr_); }
void Scene::translate(double dx, double dy) { cairo_translate(cr_, dx, dy); }
void Scene::scale_by(double sx, double sy) { cairo_scale(cr_, sx, sy); }

void Scene::clip(const Rect& r) {
    cairo_new_path(cr_);
    cairo_rectangle(cr_, r.x0, r.y0, std::max(0.0, r.width()), std::max(0.0, r.height()));
    cairo_clip(cr_);
}

void Scene::clip_rounded(const Rect& r, double radius) {
    cairo_new_path(cr_);
    if (r.width() <= 0.0 || r.height() <= 0.0) {
        cairo_rectangle(cr_, r.x0, r.y0, 0, 0);
    } else {
        rounded_path(cr_, r, radius);
    }
    cairo_clip(cr_);
}

void Scene::push_alpha() {
    bounded_groups_.push_back(false);
    cairo_push_group(cr_);
}

void Scene::push_alpha(const Rect& bounds) {
    cairo_save(cr_);
    cairo_rectangle(cr_, bounds.x0, bounds.y0, bounds.x1 - bounds.x0, bounds.y1 - bounds.y0);
    cairo_clip(cr_);
    bounded_groups_.push_back(true);
    cairo_push_group(cr_);
}

void Scene::pop_alpha(double alpha) {
    cairo_pop_group_to_source(cr_);
    cairo_paint_with_alpha(cr_, std::clamp(alpha, 0.0, 1.0));
    // Drop the group pattern so later drawing does not keep it alive.
    cairo_set_source_rgba(cr_, 0, 0, 0, 0);
    if (bounded_groups_.empty()) return;
    const bool bounded = bounded_groups_.back();
    bounded_groups_.pop_back();
    if (bounded) cairo_restore(cr_);
}

void Scene::clear(const Color& c) {
    cairo_save(cr_);
    cairo_set_operator(cr_, CAIRO_OPERATOR_SOURCE);
    set_color(cr_, c);
    cairo_paint(cr_);
    cairo_restore(cr_);
}

void Scene::fill_rect(const Rect& r, const Color& c) {
    if (r.width() <= 0.0 || r.height() <= 0.0) return;
    cairo_new_path(cr_);
    cairo_rectangle(cr_, r.x0, r.y0, r.width(), r.height());
    set_color(cr_, c);
    cairo_fill(cr_);
}

void Scene::fill_rounded(const Rect& r, double radius, const Color& c) {
    cairo_new_path(cr_);
    rounded_path(cr_, r, radius);
    set_color(cr_, c);
    cairo_fill(cr_);
}

void Scene::stroke_rounded(const Rect& r, double radius, const Color& c, const StrokeStyle& s) {
    cairo_new_path(cr_);
    rounded_path(cr_, r, radius);
    set_color(cr_, c);
    apply_stroke(cr_, s);
    cairo_stroke(cr_);
}

void Scene::fill_circle(Point centre, double radius, const Color& c) {
    if (radius <= 0.0) return;
    cairo_new_path(cr_);
    cairo_arc(cr_, centre.x, centre.y, radius, 0.0, 2.0 * M_PI);
    set_color(cr_, c);
    cairo_fill(cr_);
}

void Scene::stroke_circle(Point centre, double radius, const Color& c, const StrokeStyle& s) {
    if (radius <= 0.0) return;
    cairo_new_path(cr_);
    cairo_arc(cr_, centre.x, centre.y, radius, 0.0, 2.0 * M_PI);
    set_color(cr_, c);
    apply_stroke(cr_, s);
    cairo_stroke(cr_);
}

void Scene::line(Point a, Point b, const Color& c, const StrokeStyle& s) {
    cairo_new_path(cr_);
    cairo_move_to(cr_, a.x, a.y);
    cairo_line_to(cr_, b.x, b.y);
    set_color(cr_, c);
    apply_stroke(cr_, s);
    cairo_stroke(cr_);
}

void Scene::polyline(const std::vector<Point>& pts, const Color& c, const StrokeStyle& s) {
    if (pts.size() < 2) return;
    cairo_new_path(cr_);
    cairo_move_to(cr_, pts[0].x, pts[0].y);
    for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr_, pts[i].x, pts[i].y);
    set_color(cr_, c);
    apply_stroke(cr_, s);
    cairo_stroke(cr_);
}

void Scene::shadow(const Rect& r, double radius, double blur, const Color& c) {
    if (r.width() <= 0.0 || r.height() <= 0.0 || c.a <= 0.0) return;
    if (!(blur > 0.0)) return;
    // Concentric rings around the rectangle, each a little larger and equally faint, so the
    // sum falls off smoothly from the edge. The rectangle itself is left out (even-odd) since
    // the card painted over it would hide the shadow there anyway and filling it is the
    // expensive part. The light comes from above, so the rings sit a little lower.
    int layers = std::clamp(int(std::ceil(blur * scale_ / 1.5)), 2, 12);
    double a = 1.0 - std::pow(1.0 - std::min(c.a, 0.999), 1.0 / layers);
    double dy = blur * 0.3;
    cairo_save(cr_);
    cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_EVEN_ODD);
    cairo_set_source_rgba(cr_, c.r, c.g, c.b, a);
    for (int i = 1; i <= layers; ++i) {
        // Spacing grows outward: the shadow is darker close to the edge.
        double t = double(i) / layers;
        double d = blur * t * t;
        Rect outer = r.translated(0.0, dy * t).inset(-d);
        cairo_new_path(cr_);
        rounded_path(cr_, outer, radius + d);
        rounded_path(cr_, r, radius);
        cairo_fill(cr_);
    }
    cairo_restore(cr_);
}

}  // namespace vyrn_ui
