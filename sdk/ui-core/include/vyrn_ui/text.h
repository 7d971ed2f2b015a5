#pragma once
// Text measuring and drawing with Pango. One renderer per window; not thread-safe.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrn_ui/geometry.h"

namespace vyrn_ui {

class Scene;

enum class FontWeight : uint8_t { Regular, Medium, Semibold, Bold };
enum class TextAlign : uint8_t { Start, Center, End };

struct TextStyle {
    double size = 14.0;         // logical pixels
    double line_height = 1.25;  // times size
    FontWeight weight = FontWeight::Regular;
    bool monospace = false;
    TextAlign align = TextAlign::Start;
    // Wrap at the width limit (otherwise one line, ellipsized at the end when too long).
    bool wrap = false;
    // Maximum number of lines when wrapping (0: no limit); the last one is ellipsized.
    int max_lines = 0;
};

struct TextMetrics {
    Size size;
    double baseline = 0.0;  // distance from the top of the first line to its baseline
    int lines = 1;
    bool ellipsized = false;
};

class TextRenderer {
  public:
    TextRenderer();
    ~TextRenderer();

    // Starts loading the fonts (fontconfig's configuration and font list, and the fonts of
    // `styles`, or of the body text when none are given) on a background thread, so that a
    // program's first texts do not wait for them: Pango finds the fonts for each new size and
    // weight on a thread of its own and the first text of each waits for it. Call it as early as
    // possible; the next renderer created takes what it built, waiting for it to finish if need
    // be. Later calls do nothing.
    static void prepare_fonts(std::vector<TextStyle> styles = {});
    // Finds the fonts of `styles` for this renderer now, on the calling thread (what
    // prepare_fonts does ahead for the first renderer), so that their first texts do not wait.
    void find_fonts(const std::vector<TextStyle>& styles);
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // The font family list the theme asks for ("Inter, Cantarell, DejaVu Sans, sans-serif").
    void set_font_family(std::string family);
    const std::string& font_family() const;
    // Multiplies every text size (the person's text-size preference).
    void set_text_scale(double scale);
    double text_scale() const;

    // Size of `text` in `style`; `width_limit` (logical pixels) wraps or ellipsizes. The
    // width is that of the text itself (at most the limit); the height is lines × line height.
    // Results are cached, so measuring the same label every frame is cheap.
    TextMetrics measure(std::string_view text, const TextStyle& style,
                        std::optional<double> width_limit = std::nullopt);
    // Draws with its top-left at `origin`; returns the metrics used. With a width limit,
    // Center and End alignment place the text inside [origin.x, origin.x + width_limit].
    TextMetrics draw_text(Scene& scene, std::string_view text, const TextStyle& style, Point origin,
                          const Color& color, std::optional<double> width_limit = std::nullopt);

    // Caret support for single-line text fields (byte offsets into UTF-8 text).
    double x_for_index(std::string_view text, const TextStyle& style, size_t byte_index);
    size_t index_for_x(std::string_view text, const TextStyle& style, double x);

    // Number of measure calls that missed the cache (benchmarks and tests).
    uint64_t cache_misses() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vyrn_ui
