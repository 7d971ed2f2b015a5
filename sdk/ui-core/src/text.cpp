#include "vyrn_ui/text.h"

#include <pango/pangocairo.h>

#include <cmath>
#include <cstring>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "vyrn_ui/scene.h"

namespace vyrn_ui {

namespace {

constexpr const char* kDefaultFamily = "Inter, Cantarell, DejaVu Sans, sans-serif";
constexpr const char* kMonoFamily = "DejaVu Sans Mono, monospace";
// Labels measured in one frame of a large pane stay well below this.
constexpr size_t kCacheCapacity = 2048;

PangoWeight pango_weight(FontWeight w) {
    switch (w) {
        case FontWeight::Medium:
            return PANGO_WEIGHT_MEDIUM;
        case FontWeight::Semibold:
            return PANGO_WEIGHT_SEMIBOLD;
        case FontWeight::Bold:
            return PANGO_WEIGHT_BOLD;
        case FontWeight::Regular:
            break;
    }
    return PANGO_WEIGHT_NORMAL;
}

PangoAlignment pango_align(TextAlign a) {
    switch (a) {
        case TextAlign::Center:
            return PANGO_ALIGN_CENTER;
        case TextAlign::End:
            return PANGO_ALIGN_RIGHT;
        case TextAlign::Start:
            break;
    }
    return PANGO_ALIGN_LEFT;
}

template <typename T>
void append_raw(std::string& key, const T& v) {
    key.append(reinterpret_cast<const char*>(&v), sizeof v);
}

double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// The family Pango opens for a family list, called by that family's own name.
//
// Pango measures each font it opens through a description of that font alone (its family,
// weight and pixel size), and matches each description new to it on two threads of its own.
// Texts described the same way make that measuring find its match already made: one match
// per text style instead of two. Glyphs the family lacks still come from fontconfig's
// fallback fonts.
class ChosenFamilies {
  public:
    const std::string& for_list(PangoContext* context, const std::string& list) {
        auto it = by_list_.find(list);
        if (it != by_list_.end()) return it->second;
        std::string chosen = list;
        PangoFontDescription* fd = pango_font_description_new();
        pango_font_description_set_family(fd, list.c_str());
        pango_font_description_set_absolute_size(fd, 14.0 * PANGO_SCALE);
        if (PangoFont* font = pango_context_load_font(context, fd)) {
            PangoFontDescription* own = pango_font_describe(font);
            if (const char* family = pango_font_description_get_family(own); family && *family)
                chosen = family;
            pango_font_description_free(own);
            g_object_unref(font);
        }
        pango_font_description_free(fd);
        return by_list_.emplace(list, std::move(chosen)).first->second;
    }

  private:
    std::unordered_map<std::string, std::string> by_list_;
};

// The font map and context a renderer draws with.
struct FontSetup {
    PangoFontMap* font_map = nullptr;
    PangoContext* context = nullptr;
    ChosenFamilies families;
};

FontSetup make_font_setup() {
    FontSetup f;
    // A private font map with a fixed resolution, so sizes and measurements do not depend
    // on the display (or on there being none).
    f.font_map = pango_cairo_font_map_new();
    pango_cairo_font_map_set_resolution(PANGO_CAIRO_FONT_MAP(f.font_map), 96.0);
    f.context = pango_font_map_create_context(f.font_map);
    pango_cairo_context_set_resolution(f.context, 96.0);
    // Unhinted outlines at fractional positions: even spacing at every scale, and the
    // metrics do not change with the device scale.
    cairo_font_options_t* opts = cairo_font_options_create();
    cairo_font_options_set_hint_style(opts, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_hint_metrics(opts, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_antialias(opts, CAIRO_ANTIALIAS_GRAY);
    pango_cairo_context_set_font_options(f.context, opts);
    cairo_font_options_destroy(opts);
    pango_context_set_round_glyph_positions(f.context, FALSE);
    // An empty text finds its font through the context's language and other texts through
    // their own; named outright, both ask for the same description.
    pango_context_set_language(f.context, pango_language_get_default());
    return f;
}

// Lays out a short text in each of `styles` at the text scale of 1: this loads fontconfig's
// configuration and font list, matches the family list and opens the font files for each size
// and weight, which is most of what a window's first text in that style costs.
void warm_fonts(FontSetup& f, const std::vector<TextStyle>& styles) {
    for (const TextStyle& s : styles) {
        PangoLayout* layout = pango_layout_new(f.context);
        PangoFontDescription* fd = pango_font_description_new();
        const std::string& family =
            f.families.for_list(f.context, s.monospace ? kMonoFamily : kDefaultFamily);
        pango_font_description_set_family(fd, family.c_str());
        pango_font_description_set_weight(fd, pango_weight(s.weight));
        pango_font_description_set_absolute_size(fd, finite_or(s.size, 14.0) * PANGO_SCALE);
        pango_layout_set_font_description(layout, fd);
        pango_font_description_free(fd);
        pango_layout_set_text(layout, "Settings 0123", -1);
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        g_object_unref(layout);
    }
}

// A font setup being built ahead of the first renderer (see TextRenderer::prepare_fonts).
struct Prepared {
    std::mutex mu;
    bool started = false;
    std::optional<std::future<FontSetup>> pending;
};

Prepared& prepared() {
    static Prepared p;
    return p;
}

// The setup being prepared, if any (handed to the first renderer that asks).
std::optional<std::future<FontSetup>> take_prepared() {
    std::optional<std::future<FontSetup>> pending;
    Prepared& p = prepared();
    std::lock_guard lock(p.mu);
    pending.swap(p.pending);
    return pending;
}

}  // namespace

struct TextRenderer::Impl {
    FontSetup fonts;
    std::string family = kDefaultFamily;
    double text_scale = 1.0;
    uint64_t misses = 0;

    struct Entry {
        std::string key;
        PangoLayout* layout = nullptr;
        TextMetrics metrics;
    };
    std::list<Entry> lru;  // most recently used first
    std::unordered_map<std::string_view, std::list<Entry>::iterator> index;

    // A setup still being prepared on another thread: waited for at the first text, so the
    // program goes on setting up (frame driver, action host, window) in the meantime.
    std::optional<std::future<FontSetup>> pending;

    Impl() {
        pending = take_prepared();
        if (!pending) adopt(make_font_setup());
    }

    ~Impl() {
        clear();
        ready();
        g_object_unref(fonts.context);
        g_object_unref(fonts.font_map);
    }

    void adopt(FontSetup f) { fonts = std::move(f); }

    void ready() {
        if (!pending) return;
        adopt(pending->get());
        pending.reset();
    }

    void clear() {
        for (Entry& e : lru) g_object_unref(e.layout);
        index.clear();
        lru.clear();
    }

    static std::string make_key(std::string_view text, const TextStyle& s,
                                std::optional<double> width, double scale) {
        std::string key;
        key.reserve(64 + text.size());
        append_raw(key, s.size);
        append_raw(key, s.line_height);
        append_raw(key, s.weight);
        append_raw(key, s.monospace);
        append_raw(key, s.align);
        append_raw(key, s.wrap);
        append_raw(key, s.max_lines);
        bool limited = width.has_value();
        double w = width ? *width : 0.0;
        append_raw(key, limited);
        append_raw(key, w);
        append_raw(key, scale);
        key.append(text);
        return key;
    }

    PangoLayout* build(std::string_view text, const TextStyle& s, std::optional<double> width,
                       bool& cut) {
        cut = false;
        PangoLayout* layout = pango_layout_new(fonts.context);
        // Pango insists on valid UTF-8; repair rather than drop the label.
        if (g_utf8_validate(text.data(), gssize(text.size()), nullptr)) {
            pango_layout_set_text(layout, text.data(), int(text.size()));
        } else {
            gchar* fixed = g_utf8_make_valid(text.data(), gssize(text.size()));
            pango_layout_set_text(layout, fixed, -1);
            g_free(fixed);
        }

        double size = std::max(1.0, finite_or(s.size, 14.0) * text_scale);
        PangoFontDescription* fd = pango_font_description_new();
        pango_font_description_set_family(
            fd, fonts.families.for_list(fonts.context, s.monospace ? kMonoFamily : family).c_str());
        pango_font_description_set_weight(fd, pango_weight(s.weight));
        pango_font_description_set_absolute_size(fd, size * PANGO_SCALE);
        pango_layout_set_font_description(layout, fd);
        pango_font_description_free(fd);

        // The line box is exactly line_height × size, whatever the font's own metrics.
        double lh = std::max(0.5, finite_or(s.line_height, 1.25));
        PangoAttrList* attrs = pango_attr_list_new();
        pango_attr_list_insert(
            attrs, pango_attr_line_height_new_absolute(int(std::lround(lh * size * PANGO_SCALE))));
        // A word broken over two lines never gets a hyphen that is not in the text (a name such
        // as "Home_Inkjet" must not read "Home_Ink-jet").
        if (s.wrap) pango_attr_list_insert(attrs, pango_attr_insert_hyphens_new(FALSE));
        pango_layout_set_attributes(layout, attrs);
        pango_attr_list_unref(attrs);

        pango_layout_set_alignment(layout, pango_align(s.align));
        if (width) {
            double w = std::max(0.0, finite_or(*width, 0.0));
            pango_layout_set_width(layout, int(std::min(w * PANGO_SCALE, 1e9)));
        }
        bool one_line = !s.wrap;
        if (s.wrap) {
            // Lines break between words. A word wider than a whole line breaks inside only in
            // running text (a long address); a single word, such as a name, stays whole and is
            // ellipsized, its full text being in the accessible label.
            pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
            if (width && overflows(layout, *width)) {
                if (is_one_word(text))
                    one_line = true;
                else
                    pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
            }
        }
        if (!one_line && s.max_lines > 0) {
            // A height in units, not a negative line count: Pango applies a line count to each
            // paragraph, and the limit is for the whole text. Half a line of slack keeps
            // rounding from dropping the last line.
            if (width) {
                pango_layout_set_height(
                    layout, int(std::min((s.max_lines + 0.5) * lh * size * PANGO_SCALE, 1e9)));
                pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
            }
            cut = cut_after_lines(layout, s.max_lines);
        } else if (one_line) {
            pango_layout_set_single_paragraph_mode(layout, TRUE);
            if (width) pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
        }
        return layout;
    }

    static bool overflows(PangoLayout* layout, double width) {
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        return logical.width > std::max(0.0, width) * PANGO_SCALE + PANGO_SCALE / 2;
    }

    static bool is_one_word(std::string_view text) {
        return !text.empty() && text.find_first_of(" \t\n\r") == std::string_view::npos;
    }

    // When whole paragraphs are left out (which Pango does without an ellipsis), or there is
    // no width to ellipsize at, ends the text after `max_lines` lines with an ellipsis.
    static bool cut_after_lines(PangoLayout* layout, int max_lines) {
        if (pango_layout_get_line_count(layout) < max_lines || pango_layout_is_ellipsized(layout))
            return false;
        const char* t = pango_layout_get_text(layout);
        size_t len = std::strlen(t);
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout, max_lines - 1);
        size_t end = std::min(len, size_t(line->start_index + line->length));
        bool more = false;
        for (size_t i = end; i < len && !more; ++i)
            more = !(t[i] == '\n' || t[i] == '\r' || t[i] == ' ' || t[i] == '\t');
        if (!more) return false;
        std::string prefix(t, end);
        while (!prefix.empty() && (prefix.back() == '\n' || prefix.back() == '\r' ||
                                   prefix.back() == ' ' || prefix.back() == '\t'))
            prefix.pop_back();
        prefix += "\u2026";
        pango_layout_set_text(layout, prefix.data(), int(prefix.size()));
        return true;
    }

    Entry& lookup(std::string_view text, const TextStyle& style, std::optional<double> width) {
        ready();
        std::string key = make_key(text, style, width, text_scale);
        if (auto it = index.find(key); it != index.end()) {
            lru.splice(lru.begin(), lru, it->second);
            return *it->second;
        }
        // Layout asks for the same label at many widths; when the text fits anyway, the
        // unconstrained layout is the answer (start alignment draws it the same way).
        Entry e;
        if (width && style.align == TextAlign::Start) {
            Entry& natural = lookup(text, style, std::nullopt);
            if (natural.metrics.size.width <= *width) {
                // Remembered under this width too, sharing the layout.
                e.layout = PANGO_LAYOUT(g_object_ref(natural.layout));
                e.metrics = natural.metrics;
                e.key = std::move(key);
                return insert(std::move(e));
            }
        }
        ++misses;
        bool cut = false;
        e.layout = build(text, style, width, cut);
        PangoRectangle logical;
        pango_layout_get_extents(e.layout, nullptr, &logical);
        e.metrics.size = {double(logical.width) / PANGO_SCALE,
                          double(logical.height) / PANGO_SCALE};
        e.metrics.baseline = double(pango_layout_get_baseline(e.layout)) / PANGO_SCALE;
        e.metrics.lines = std::max(1, pango_layout_get_line_count(e.layout));
        e.metrics.ellipsized = cut || pango_layout_is_ellipsized(e.layout);
        e.key = std::move(key);
        return insert(std::move(e));
    }

    Entry& insert(Entry e) {
        lru.push_front(std::move(e));
        index.emplace(std::string_view(lru.front().key), lru.begin());
        while (lru.size() > kCacheCapacity) {
            Entry& old = lru.back();
            index.erase(std::string_view(old.key));
            g_object_unref(old.layout);
            lru.pop_back();
        }
        return lru.front();
    }
};

void TextRenderer::prepare_fonts(std::vector<TextStyle> styles) {
    Prepared& p = prepared();
    std::lock_guard lock(p.mu);
    if (p.started) return;
    p.started = true;
    if (styles.empty()) styles.emplace_back();
    // Fontconfig, cairo and Pango's font map take their own locks; the objects built here are
    // handed over whole through the future and touched by one thread at a time.
    p.pending = std::async(std::launch::async, [styles = std::move(styles)] {
        FontSetup f = make_font_setup();
        warm_fonts(f, styles);
        return f;
    });
}

void TextRenderer::find_fonts(const std::vector<TextStyle>& styles) {
    impl_->ready();
    warm_fonts(impl_->fonts, styles);
}

TextRenderer::TextRenderer() : impl_(std::make_unique<Impl>()) {}
TextRenderer::~TextRenderer() = default;

void TextRenderer::set_font_family(std::string family) {
    if (family.empty()) family = kDefaultFamily;
    if (family == impl_->family) return;
    impl_->family = std::move(family);
    impl_->clear();
}

const std::string& TextRenderer::font_family() const { return impl_->family; }

void TextRenderer::set_text_scale(double scale) {
    if (!std::isfinite(scale) || scale <= 0.0) scale = 1.0;
    if (scale == impl_->text_scale) return;
    impl_->text_scale = scale;
    impl_->clear();
}

double TextRenderer::text_scale() const { return impl_->text_scale; }

TextMetrics TextRenderer::measure(std::string_view text, const TextStyle& style,
                                  std::optional<double> width_limit) {
    return impl_->lookup(text, style, width_limit).metrics;
}

TextMetrics TextRenderer::draw_text(Scene& scene, std::string_view text, const TextStyle& style,
                                    Point origin, const Color& color,
                                    std::optional<double> width_limit) {
    Impl::Entry& e = impl_->lookup(text, style, width_limit);
    cairo_t* cr = scene.cairo();
    cairo_save(cr);
    cairo_new_path(cr);
    cairo_move_to(cr, origin.x, origin.y);
    cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
    pango_cairo_show_layout(cr, e.layout);
    cairo_restore(cr);
    return e.metrics;
}

double TextRenderer::x_for_index(std::string_view text, const TextStyle& style, size_t byte_index) {
    TextStyle single = style;
    single.wrap = false;
    PangoLayout* layout = impl_->lookup(text, single, std::nullopt).layout;
    const char* t = pango_layout_get_text(layout);
    size_t len = std::strlen(t);
    size_t idx = std::min(byte_index, len);
    // A caret sits between characters: step back to the start of the one it points into.
    while (idx > 0 && idx < len && (static_cast<unsigned char>(t[idx]) & 0xC0) == 0x80) --idx;
    PangoRectangle pos;
    pango_layout_index_to_pos(layout, int(idx), &pos);
    return double(pos.x) / PANGO_SCALE;
}

size_t TextRenderer::index_for_x(std::string_view text, const TextStyle& style, double x) {
    TextStyle single = style;
    single.wrap = false;
    PangoLayout* layout = impl_->lookup(text, single, std::nullopt).layout;
    const char* t = pango_layout_get_text(layout);
    size_t len = std::strlen(t);
    if (len == 0 || !(x > 0.0)) return 0;
    int index = 0, trailing = 0;
    int px = int(std::min(x * PANGO_SCALE, 1e9));
    pango_layout_xy_to_index(layout, px, 0, &index, &trailing);
    const char* p = t + index;
    for (int i = 0; i < trailing && *p; ++i) p = g_utf8_next_char(p);
    return std::min(size_t(p - t), len);
}

uint64_t TextRenderer::cache_misses() const { return impl_->misses; }

}  // namespace vyrn_ui
