#include "vyrn_ui/icons.h"

#include <cairo.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <librsvg/rsvg.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "safewrite/read.h"
#include "vyrn_rt/log.h"
#include "vyrn_rt/shared_library.h"
#include "vyrn_ui/scene.h"

namespace vyrn_ui::icons {

namespace {

namespace fs = std::filesystem;

// The vector renderer and what it brings (GIO, the pixbuf loader, an XML parser) take tens of
// milliseconds to map and relocate: loaded on first use, which is the icon worker's warm-up
// while the window is being set up, rather than before the program's first line runs.
struct Rsvg {
    decltype(&rsvg_handle_new_from_data) new_from_data = nullptr;
    decltype(&rsvg_handle_set_dpi) set_dpi = nullptr;
    decltype(&rsvg_handle_render_document) render_document = nullptr;
};

// Null when the library cannot be loaded: vector icons are then not drawn (said once).
const Rsvg* rsvg() {
    static const auto api = [] {
        auto loaded =
            vyrn_rt::load_library<Rsvg>("librsvg-2.so.2", [](vyrn_rt::SharedLibrary& lib, Rsvg& r) {
                return lib.bind("rsvg_handle_new_from_data", r.new_from_data) &&
                       lib.bind("rsvg_handle_set_dpi", r.set_dpi) &&
                       lib.bind("rsvg_handle_render_document", r.render_document);
            });
        if (!loaded)
            vyrn_rt::log::warn("vyrn::ui", "vector icons cannot be drawn",
                               {{"error", loaded.error()}});
        return loaded;
    }();
    return api ? &*api : nullptr;
}

struct Found {
    std::string path;
    bool svg = false;
    bool symbolic = false;
    int size = 0;   // nominal pixel size of a PNG directory
    int theme = 0;  // lower wins: Adwaita before hicolor before a plain folder
    int rank = 0;   // within a theme, lower wins: search directory, then sub-directory
    // Whether the file is large enough to be slow to draw (-1: not looked at yet).
    mutable int heavy = -1;
};

struct Candidates {
    std::optional<Found> svg;  // the best vector image of the best theme that has one
    std::vector<Found> pngs;
};

// Shapes drawn from vector files, kept on disk between runs so that a start whose icons were
// all drawn before needs no vector renderer. One file per shape, named by a hash of its key
// (the source file's path, size and modification time, and the pixel size) and holding the
// whole key, so a hash that collides is a miss and nothing outside the folder is ever named;
// written to a temporary file and renamed, so a reader never sees half a file. Used under the
// registry's lock.
class DiskShapes {
  public:
    void set_dir(std::string dir) {
        dir_ = std::move(dir);
        made_ = false;
    }
    bool enabled() const { return !dir_.empty(); }
    // Whether the folder holds no shape yet (a first run: the renderer will be wanted soon).
    bool empty() const {
        if (dir_.empty()) return false;
        std::error_code ec;
        return fs::is_empty(dir_, ec) || ec;
    }

    // The key of the shape of `f` at `px`, or nothing when the file cannot be looked at.
    static std::optional<std::string> key_of(const Found& f, int px) {
        struct stat st {};
        if (::stat(f.path.c_str(), &st) != 0) return std::nullopt;
        return fmt::format("{}\n{}\n{}.{:09}\n{}", f.path, st.st_size, st.st_mtim.tv_sec,
                           st.st_mtim.tv_nsec, px);
    }

    cairo_surface_t* load(const std::string& key, int px) const {
        std::string path = file_for(key);
        if (path.empty()) return nullptr;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return nullptr;
        std::string bytes;
        struct stat st {};
        const std::string head = header(key, px);
        const size_t want = head.size() + size_t(px) * size_t(px) * 4;
        bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) == want;
        if (ok) {
            bytes.resize(want);
            ok = read_all(fd, bytes.data(), want);
        }
        ::close(fd);
        if (!ok || bytes.compare(0, head.size(), head) != 0) return nullptr;
        cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px, px);
        if (cairo_surface_status(out) != CAIRO_STATUS_SUCCESS) {
            cairo_surface_destroy(out);
            return nullptr;
        }
        cairo_surface_flush(out);
        unsigned char* dst = cairo_image_surface_get_data(out);
        const int stride = cairo_image_surface_get_stride(out);
        const char* src = bytes.data() + head.size();
        for (int row = 0; row < px; ++row)
            std::memcpy(dst + size_t(row) * size_t(stride), src + size_t(row) * size_t(px) * 4,
                        size_t(px) * 4);
        cairo_surface_mark_dirty(out);
        return out;
    }

    // Best effort: a folder that cannot be written costs the next run a render, nothing more.
    void store(const std::string& key, int px, cairo_surface_t* shape) {
        std::string path = file_for(key);
        if (path.empty() || !shape) return;
        if (!ensure_dir()) return;
        std::string bytes = header(key, px);
        cairo_surface_flush(shape);
        const unsigned char* src = cairo_image_surface_get_data(shape);
        const int stride = cairo_image_surface_get_stride(shape);
        if (!src) return;
        for (int row = 0; row < px; ++row)
            bytes.append(reinterpret_cast<const char*>(src) + size_t(row) * size_t(stride),
                         size_t(px) * 4);
        std::string tmp = path + ".XXXXXX";
        int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
        if (fd < 0) return;
        bool ok = write_all(fd, bytes.data(), bytes.size());
        ok = ::close(fd) == 0 && ok;
        if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) ::unlink(tmp.c_str());
    }

  private:
    std::string file_for(const std::string& key) const {
        if (dir_.empty()) return {};
        // FNV-1a: only a name; the key inside the file decides.
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
        return fmt::format("{}/{:016x}.shape", dir_, h);
    }
    bool ensure_dir() {
        if (made_) return true;
        std::error_code ec;
        fs::create_directories(dir_, ec);
        if (ec) return false;
        ::chmod(dir_.c_str(), 0700);
        made_ = true;
        return true;
    }
    // The format's name with the byte order and pixel layout it was written in, then the key.
    static std::string header(const std::string& key, int px) {
        constexpr const char* order = std::endian::native == std::endian::little ? "le" : "be";
        std::string h = fmt::format("vyrn-icon-shape 1 argb32-{} {}\n{}\n", order, px, key);
        h.push_back('\0');
        return h;
    }

    static bool read_all(int fd, char* p, size_t n) {
        while (n > 0) {
            ssize_t r = ::read(fd, p, n);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            p += r;
            n -= size_t(r);
        }
        return true;
    }
    static bool write_all(int fd, const char* p, size_t n) {
        while (n > 0) {
            ssize_t w = ::write(fd, p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return false;
            p += w;
            n -= size_t(w);
        }
        return true;
    }

    std::string dir_;
    bool made_ = false;
};

constexpr size_t kCacheCapacity = 512;
constexpr size_t kParsedCapacity = 64;
// Symbolic line art is a few kilobytes. Larger vector files carry embedded bitmaps, masks and
// filters (some legacy icons hold a 1024 x 800 picture), which take librsvg hundreds of
// milliseconds to draw at any size; a pre-rendered bitmap of the same icon is used instead.
constexpr std::uintmax_t kHeavySvgBytes = 16 * 1024;
const char* const kThemes[] = {"Adwaita", "hicolor"};

std::vector<std::string> default_dirs() {
    std::vector<std::string> dirs;
    if (const char* h = std::getenv("XDG_DATA_HOME"); h && *h == '/') {
        dirs.push_back(std::string(h) + "/icons");
    } else if (const char* home = std::getenv("HOME"); home && *home) {
        dirs.push_back(std::string(home) + "/.local/share/icons");
    }
    std::string list = "/usr/local/share:/usr/share";
    if (const char* d = std::getenv("XDG_DATA_DIRS"); d && *d) list = d;
    size_t start = 0;
    while (start <= list.size()) {
        size_t end = list.find(':', start);
        if (end == std::string::npos) end = list.size();
        std::string part = list.substr(start, end - start);
        if (!part.empty() && part[0] == '/') dirs.push_back(part + "/icons");
        start = end + 1;
    }
    return dirs;
}

// What a theme's top-level folder holds: "scalable" first, then "symbolic", then the fixed
// sizes ("16x16"). Returns false for folders with no usable icons (cursors and the like).
bool classify(const std::string& dir, int& kind_rank, int& size) {
    kind_rank = 50;
    size = 0;
    if (dir == "cursors") return false;
    if (dir == "scalable") {
        kind_rank = 0;
        return true;
    }
    if (dir == "symbolic") {
        kind_rank = 1;
        return true;
    }
    if (dir.rfind("scalable-up-to-", 0) == 0) {
        kind_rank = 2;
        return true;
    }
    int w = 0, h = 0;
    if (std::sscanf(dir.c_str(), "%dx%d", &w, &h) == 2 && w > 0) {
        size = w;
        kind_rank = 3;
    }
    return true;
}

// Icon files and theme caches are small; anything over 64 MiB (or a FIFO in a file's place) is
// refused.
bool read_whole(const std::string& path, std::string& out) {
    auto text = safewrite::read_file(path, std::size_t{64} << 20);
    if (!text) return false;
    out = std::move(*text);
    return true;
}

// A theme's icon-theme.cache: a big-endian hash table from icon names to the sub-directories
// holding a file of that name and which extensions it has. Reading it answers a name with a few
// lookups where walking the theme lists thousands of files. Every offset is checked against
// the file's size, so a damaged cache finds nothing rather than reading out of bounds.
class ThemeCache {
  public:
    // The cache of theme folder `root`, when there is one of a known version that is not older
    // than the folder itself (an icon installed after the cache was written changes the
    // folder's time, and then the folder is walked instead).
    static std::optional<ThemeCache> open(const fs::path& root) {
        std::error_code ec;
        fs::path file = root / "icon-theme.cache";
        auto cache_time = fs::last_write_time(file, ec);
        if (ec) return std::nullopt;
        auto dir_time = fs::last_write_time(root, ec);
        if (ec || cache_time < dir_time) return std::nullopt;
        ThemeCache c;
        if (!read_whole(file.string(), c.data_) || !c.parse_header()) return std::nullopt;
        return c;
    }

    struct Image {
        std::string_view dir;  // relative to the theme folder, e.g. "scalable/devices"
        bool png = false;
        bool svg = false;
    };

    // The images of exactly `name`.
    std::vector<Image> images(std::string_view name) const {
        std::vector<Image> out;
        if (name.empty() || n_buckets_ == 0) return out;
        uint32_t off = 0;
        if (!u32(hash_ + 4 + 4 * (hash_of(name) % n_buckets_), off)) return out;
        // A chain is never longer than the file has room for entries: stops a looping cache.
        for (size_t steps = 0; off != kNone && steps < data_.size() / 12; ++steps) {
            uint32_t next = 0, name_off = 0, list_off = 0;
            if (!u32(off, next) || !u32(off + 4, name_off) || !u32(off + 8, list_off)) break;
            if (str(name_off) == name) {
                uint32_t n = 0;
                if (!u32(list_off, n) || n > (data_.size() - list_off) / 8) break;
                for (uint32_t i = 0; i < n; ++i) {
                    uint16_t dir = 0, flags = 0;
                    if (!u16(list_off + 4 + 8 * i, dir) || !u16(list_off + 6 + 8 * i, flags) ||
                        dir >= dirs_.size())
                        continue;
                    out.push_back({dirs_[dir], (flags & kPng) != 0, (flags & kSvg) != 0});
                }
                break;
            }
            off = next;
        }
        return out;
    }

  private:
    static constexpr uint32_t kNone = 0xffffffff;
    // Which files an image entry has: bit 0 an XPM (not drawn here), bit 1 an SVG, bit 2 a PNG.
    static constexpr uint16_t kSvg = 2;
    static constexpr uint16_t kPng = 4;

    // The hash the cache's writer uses: h = h * 31 + c over signed chars.
    static uint32_t hash_of(std::string_view s) {
        uint32_t h = uint32_t(int32_t(static_cast<signed char>(s[0])));
        for (size_t i = 1; i < s.size(); ++i)
            h = (h << 5) - h + uint32_t(int32_t(static_cast<signed char>(s[i])));
        return h;
    }

    bool u16(size_t off, uint16_t& v) const {
        if (off > data_.size() || data_.size() - off < 2) return false;
        auto b = reinterpret_cast<const unsigned char*>(data_.data() + off);
        v = uint16_t(b[0] << 8 | b[1]);
        return true;
    }
    bool u32(size_t off, uint32_t& v) const {
        if (off > data_.size() || data_.size() - off < 4) return false;
        auto b = reinterpret_cast<const unsigned char*>(data_.data() + off);
        v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
        return true;
    }
    // The NUL-terminated text at `off`, or empty when it runs off the end.
    std::string_view str(size_t off) const {
        if (off >= data_.size()) return {};
        size_t end = data_.find('\0', off);
        if (end == std::string::npos) return {};
        return std::string_view(data_).substr(off, end - off);
    }

    bool parse_header() {
        uint16_t major = 0, minor = 0;
        uint32_t hash = 0, dir_list = 0, n_dirs = 0;
        if (!u16(0, major) || !u16(2, minor) || major != 1 || !u32(4, hash) || !u32(8, dir_list))
            return false;
        if (!u32(hash, n_buckets_) || n_buckets_ > data_.size() / 4) return false;
        hash_ = hash;
        if (!u32(dir_list, n_dirs) || n_dirs > data_.size() / 4) return false;
        for (uint32_t i = 0; i < n_dirs; ++i) {
            uint32_t off = 0;
            if (!u32(dir_list + 4 + 4 * size_t(i), off)) return false;
            std::string_view d = str(off);
            if (d.empty()) return false;
            dirs_.push_back(d);
        }
        return true;
    }

    std::string data_;
    uint32_t hash_ = 0;
    uint32_t n_buckets_ = 0;
    std::vector<std::string_view> dirs_;  // views into data_
};

bool heavy(const Found& f) {
    if (f.heavy < 0) {
        std::error_code ec;
        std::uintmax_t bytes = fs::file_size(f.path, ec);
        f.heavy = !ec && bytes > kHeavySvgBytes;
    }
    return f.heavy > 0;
}

// Parsed vector files by path, least recently used first out: an icon drawn at a second size
// (a sidebar row and a pane header) is drawn from the same parse. Holds one reference to each
// handle; null entries remember files that do not parse.
class ParsedSvgs {
  public:
    ~ParsedSvgs() { clear(); }

    RsvgHandle* get(const std::string& path) {
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            if (it->first != path) continue;
            items_.splice(items_.begin(), items_, it);
            return items_.front().second;
        }
        // Read here and handed over as bytes: opening by file name goes through GIO's virtual
        // file system, whose first use loads GIO's modules (tens of milliseconds at start-up).
        // Icons refer to nothing outside themselves, so no base location is needed.
        GError* err = nullptr;
        RsvgHandle* h = nullptr;
        std::string bytes;
        const Rsvg* api = rsvg();
        if (!api) {
            // Remembered as a file that does not parse; the warning was given once.
        } else if (read_whole(path, bytes) && !bytes.empty()) {
            h = api->new_from_data(reinterpret_cast<const guint8*>(bytes.data()), bytes.size(),
                                   &err);
        } else {
            vyrn_rt::log::warn("vyrn::ui", "icon cannot be read", {{"path", path}});
        }
        if (err) {
            vyrn_rt::log::warn("vyrn::ui", "icon cannot be read",
                               {{"path", path}, {"error", err->message}});
            g_error_free(err);
        }
        if (h) api->set_dpi(h, 96.0);
        ++parses_;
        items_.emplace_front(path, h);
        while (items_.size() > kParsedCapacity) {
            if (items_.back().second) g_object_unref(items_.back().second);
            items_.pop_back();
        }
        return h;
    }

    void clear() {
        for (auto& e : items_)
            if (e.second) g_object_unref(e.second);
        items_.clear();
        parses_ = 0;
    }

    uint64_t parses() const { return parses_; }

  private:
    std::list<std::pair<std::string, RsvgHandle*>> items_;
    uint64_t parses_ = 0;
};

cairo_surface_t* render_file(const Found& f, int px, ParsedSvgs& parsed) {
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px, px);
    cairo_t* cr = cairo_create(out);
    bool ok = true;
    if (f.svg) {
        RsvgHandle* h = parsed.get(f.path);
        if (!h) {
            ok = false;
        } else {
            GError* err = nullptr;
            RsvgRectangle viewport{0.0, 0.0, double(px), double(px)};
            ok = rsvg()->render_document(h, cr, &viewport, &err);
            if (err) {
                vyrn_rt::log::warn("vyrn::ui", "icon cannot be drawn",
                                   {{"path", f.path}, {"error", err->message}});
                g_error_free(err);
            }
        }
    } else {
        cairo_surface_t* png = cairo_image_surface_create_from_png(f.path.c_str());
        if (cairo_surface_status(png) != CAIRO_STATUS_SUCCESS) {
            vyrn_rt::log::warn("vyrn::ui", "icon cannot be read", {{"path", f.path}});
            ok = false;
        } else {
            int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
            double s = double(px) / std::max(w, h);
            cairo_scale(cr, s, s);
            cairo_set_source_surface(cr, png, (std::max(w, h) - w) / 2.0,
                                     (std::max(w, h) - h) / 2.0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
            cairo_paint(cr);
        }
        cairo_surface_destroy(png);
    }
    cairo_destroy(cr);
    if (!ok) {
        cairo_surface_destroy(out);
        return nullptr;
    }
    cairo_surface_flush(out);
    return out;
}

// Paints `shape` through its alpha with one colour: how symbolic icons take the text colour.
cairo_surface_t* recolour(cairo_surface_t* shape, int px, const Color& c) {
    cairo_surface_t* out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px, px);
    cairo_t* cr = cairo_create(out);
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
    cairo_mask_surface(cr, shape, 0, 0);
    cairo_destroy(cr);
    cairo_surface_flush(out);
    return out;
}

// Least recently used surfaces by key; owns one reference to each (null entries remember
// that a name cannot be drawn).
class SurfaceCache {
  public:
    explicit SurfaceCache(size_t capacity) : capacity_(capacity) {}
    ~SurfaceCache() { clear(); }
    SurfaceCache(const SurfaceCache&) = delete;
    SurfaceCache& operator=(const SurfaceCache&) = delete;

    bool get(const std::string& key, cairo_surface_t*& out) {
        auto it = index_.find(key);
        if (it == index_.end()) return false;
        items_.splice(items_.begin(), items_, it->second);
        out = it->second->second;
        return true;
    }

    void put(std::string key, cairo_surface_t* surface) {
        items_.emplace_front(std::move(key), surface);
        index_.emplace(std::string_view(items_.front().first), items_.begin());
        while (items_.size() > capacity_) {
            auto& old = items_.back();
            index_.erase(std::string_view(old.first));
            if (old.second) cairo_surface_destroy(old.second);
            items_.pop_back();
        }
    }

    void clear() {
        for (auto& e : items_)
            if (e.second) cairo_surface_destroy(e.second);
        index_.clear();
        items_.clear();
    }

  private:
    using Items = std::list<std::pair<std::string, cairo_surface_t*>>;
    size_t capacity_;
    Items items_;
    std::unordered_map<std::string_view, Items::iterator> index_;
};

class Registry {
  public:
    // A theme folder answered from its cache instead of a walk.
    struct CachedTheme {
        std::string root;
        int theme = 0;
        int base_rank = 0;
        ThemeCache cache;
    };
    std::mutex mu;

    void set_dirs(std::vector<std::string> dirs) {
        dirs_ = std::move(dirs);
        custom_ = !dirs_.empty();
        reset();
    }

    std::optional<Found> resolve(std::string_view name, int px) {
        ensure_index();
        std::string key(name);
        auto hit = resolved_.find(key);
        if (hit == resolved_.end()) {
            hit = resolved_.emplace(key, find_with_fallback(key)).first;
        }
        if (!hit->second) return std::nullopt;
        const Candidates& c = *lookup(*hit->second);
        // Themes are searched in order: a bitmap of an earlier theme beats a vector image of
        // a later one; within a theme, vectors win.
        int png_theme = 1 << 30;
        for (const Found& f : c.pngs) png_theme = std::min(png_theme, f.theme);
        if (c.svg && c.svg->theme < png_theme) return c.svg;
        if (c.svg && c.svg->theme == png_theme) {
            // The theme's bitmap at exactly this size is drawn for it (and costs a small PNG
            // read); a heavy vector file gives way to any bitmap of the theme.
            bool exact = false;
            for (const Found& f : c.pngs) exact = exact || (f.theme == png_theme && f.size == px);
            if (!exact && !heavy(*c.svg)) return c.svg;
        }
        // The smallest bitmap at least as large as asked for, else the largest there is.
        const Found* best = nullptr;
        for (const Found& f : c.pngs) {
            if (f.theme != png_theme) continue;
            if (!best) {
                best = &f;
                continue;
            }
            bool f_big = f.size >= px, b_big = best->size >= px;
            if (f_big != b_big ? f_big
                               : (f_big ? (f.size < best->size ||
                                           (f.size == best->size && f.rank < best->rank))
                                        : f.size > best->size))
                best = &f;
        }
        if (best) return *best;
        return std::nullopt;
    }

    // The image for (name, size, colour), or null when the name cannot be drawn.
    cairo_surface_t* image(std::string_view name, int px, const Color& c) {
        auto to8 = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
        uint32_t rgba = to8(c.r) << 24 | to8(c.g) << 16 | to8(c.b) << 8 | to8(c.a);
        std::string shape_key(name);
        shape_key.push_back('\0');
        shape_key.append(reinterpret_cast<const char*>(&px), sizeof px);
        std::string key = shape_key;
        key.append(reinterpret_cast<const char*>(&rgba), sizeof rgba);
        if (cairo_surface_t* hit = nullptr; coloured_.get(key, hit)) return hit;

        // The uncoloured rendering is kept apart, so a colour change (hover, a fading
        // animation) recolours a bitmap instead of parsing the SVG again.
        bool symbolic = false;
        cairo_surface_t* shape = nullptr;
        auto f = resolve(name, px);
        if (f) {
            symbolic = f->symbolic;
            if (!shapes_.get(shape_key, shape)) {
                std::optional<std::string> disk_key;
                if (f->svg && disk_.enabled()) disk_key = DiskShapes::key_of(*f, px);
                shape = disk_key ? disk_.load(*disk_key, px) : nullptr;
                if (shape) {
                    ++from_disk_;
                } else {
                    shape = render_file(*f, px, parsed_);
                    ++renders_;
                    if (shape && disk_key) disk_.store(*disk_key, px, shape);
                }
                shapes_.put(shape_key, shape);
            }
        }
        cairo_surface_t* surf = nullptr;
        if (shape && symbolic) {
            surf = recolour(shape, px, c);
        } else if (shape && c.a < 1.0) {
            // Full-colour icons keep their colours; only the opacity is taken.
            surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, px, px);
            cairo_t* cr = cairo_create(surf);
            cairo_set_source_surface(cr, shape, 0, 0);
            cairo_paint_with_alpha(cr, std::clamp(c.a, 0.0, 1.0));
            cairo_destroy(cr);
        } else if (shape) {
            surf = cairo_surface_reference(shape);
        }
        coloured_.put(std::move(key), surf);
        return surf;
    }

    // Says once per name that it is missing, so a frame loop never floods the log.
    void note_missing(std::string_view name) {
        if (warned_.insert(std::string(name)).second)
            vyrn_rt::log::warn("vyrn::ui", "icon is missing or unreadable; drawing a placeholder",
                               {{"name", name}});
    }

    CacheStats stats() const { return {renders_, parsed_.parses(), from_disk_}; }

    void set_disk_dir(std::string dir) { disk_.set_dir(std::move(dir)); }
    // Whether shapes will be drawn by the vector renderer soon: no kept shapes to draw from.
    bool renderer_wanted() const { return !disk_.enabled() || disk_.empty(); }

    // Reads the theme indexes now rather than at the first icon.
    void index_now() { ensure_index(); }

  private:
    void reset() {
        indexed_ = false;
        files_.clear();
        caches_.clear();
        merged_.clear();
        resolved_.clear();
        coloured_.clear();
        shapes_.clear();
        parsed_.clear();
        renders_ = 0;
        from_disk_ = 0;
    }

    void ensure_index() {
        if (indexed_) return;
        indexed_ = true;
        std::vector<std::string> dirs = custom_ ? dirs_ : default_dirs();
        for (size_t d = 0; d < dirs.size(); ++d) {
            std::error_code ec;
            if (!fs::is_directory(dirs[d], ec)) continue;
            for (size_t t = 0; t < std::size(kThemes); ++t) {
                fs::path root = fs::path(dirs[d]) / kThemes[t];
                if (!fs::is_directory(root, ec)) continue;
                if (auto cache = ThemeCache::open(root)) {
                    caches_.push_back({root.string(), int(t), int(d * 10), std::move(*cache)});
                } else {
                    index_tree(root, int(t), int(d * 10));
                }
            }
            // A plain folder of icons (test fixtures, hand-placed files).
            for (const auto& entry : fs::directory_iterator(dirs[d], ec))
                add_file(entry, int(std::size(kThemes)), int(d * 10) + 50, 0, false);
        }
    }

    // Walks one theme folder; the top-level folder tells the kind and size of what is below.
    void index_tree(const fs::path& root, int theme, int base_rank) {
        std::error_code ec;
        for (const auto& top : fs::directory_iterator(root, ec)) {
            std::error_code ec2;
            if (!top.is_directory(ec2)) continue;
            int kind = 0, size = 0;
            if (!classify(top.path().filename().string(), kind, size)) continue;
            auto it = fs::recursive_directory_iterator(
                top.path(), fs::directory_options::skip_permission_denied, ec2);
            for (; !ec2 && it != fs::recursive_directory_iterator(); it.increment(ec2))
                add_file(*it, theme, base_rank + kind, size, kind == 1);
        }
    }

    void add_file(const fs::directory_entry& entry, int theme, int rank, int size,
                  bool symbolic_dir) {
        const std::string& path = entry.path().native();
        bool svg = path.ends_with(".svg");
        if (!svg && !path.ends_with(".png")) return;
        std::error_code ec;
        if (!entry.is_regular_file(ec)) return;  // directory entry type, usually no extra stat
        size_t slash = path.rfind('/');
        size_t begin = slash == std::string::npos ? 0 : slash + 1;
        std::string name = path.substr(begin, path.size() - begin - 4);
        // Pre-rendered symbolic bitmaps are named "x-symbolic.symbolic.png".
        bool prerendered = name.ends_with(".symbolic");
        if (prerendered) name.resize(name.size() - std::strlen(".symbolic"));
        Found f;
        f.path = path;
        f.svg = svg;
        f.size = size;
        f.theme = theme;
        f.rank = rank;
        f.symbolic = prerendered || symbolic_dir || name.ends_with("-symbolic");
        add_found(files_[name], std::move(f));
    }

    static void add_found(Candidates& c, Found f) {
        if (f.svg) {
            if (!c.svg || std::pair(f.theme, f.rank) < std::pair(c.svg->theme, c.svg->rank))
                c.svg = std::move(f);
        } else {
            c.pngs.push_back(std::move(f));
        }
    }

    // Everything known under `name`: the walked files and the caches' entries, gathered on
    // first use; null when there is nothing.
    const Candidates* lookup(const std::string& name) {
        auto it = merged_.find(name);
        if (it == merged_.end()) {
            Candidates c;
            if (auto w = files_.find(name); w != files_.end()) c = w->second;
            for (const CachedTheme& t : caches_) {
                add_cached(c, t, name, name, false);
                add_cached(c, t, name + ".symbolic", name, true);
            }
            bool any = c.svg || !c.pngs.empty();
            it = merged_.emplace(name, any ? std::optional<Candidates>(std::move(c)) : std::nullopt)
                     .first;
        }
        return it->second ? &*it->second : nullptr;
    }

    static void add_cached(Candidates& c, const CachedTheme& t, const std::string& file_name,
                           const std::string& name, bool prerendered) {
        for (const ThemeCache::Image& img : t.cache.images(file_name)) {
            size_t slash = img.dir.find('/');
            int kind = 0, size = 0;
            if (!classify(std::string(img.dir.substr(0, slash)), kind, size)) continue;
            for (bool svg : {true, false}) {
                if (svg ? !img.svg || prerendered : !img.png) continue;
                Found f;
                f.path =
                    t.root + "/" + std::string(img.dir) + "/" + file_name + (svg ? ".svg" : ".png");
                f.svg = svg;
                f.size = size;
                f.theme = t.theme;
                f.rank = t.base_rank + kind;
                f.symbolic = prerendered || kind == 1 || name.ends_with("-symbolic");
                add_found(c, std::move(f));
            }
        }
    }

    // The icon naming convention's fallback: "network-wireless-signal-good-symbolic" may be
    // drawn as "network-wireless-symbolic" when the specific name is missing, and a symbolic
    // name as the full-colour icon when the theme has only that.
    std::optional<std::string> find_with_fallback(const std::string& name) {
        std::string base = name;
        bool symbolic = base.ends_with("-symbolic");
        if (symbolic) base.resize(base.size() - std::strlen("-symbolic"));
        for (const char* suffix : {"-symbolic", ""}) {
            if (!symbolic && *suffix) continue;
            std::string stem = base;
            for (;;) {
                std::string candidate = stem + suffix;
                if (lookup(candidate)) return candidate;
                size_t dash = stem.rfind('-');
                if (dash == std::string::npos || dash == 0) break;
                stem.resize(dash);
            }
        }
        return std::nullopt;
    }

    std::vector<std::string> dirs_;
    bool custom_ = false;
    bool indexed_ = false;
    std::unordered_map<std::string, Candidates> files_;  // from walking folders without a cache
    std::vector<CachedTheme> caches_;
    std::unordered_map<std::string, std::optional<Candidates>> merged_;
    std::unordered_map<std::string, std::optional<std::string>> resolved_;
    SurfaceCache coloured_{kCacheCapacity};
    SurfaceCache shapes_{kCacheCapacity / 2};
    ParsedSvgs parsed_;
    DiskShapes disk_;
    uint64_t renders_ = 0;
    uint64_t from_disk_ = 0;
    std::unordered_set<std::string> warned_;
};

Registry& registry() {
    static Registry r;
    return r;
}

// A rounded square outline with a dot: says "an icon belongs here" without pretending.
void draw_fallback(Scene& scene, const Rect& square, const Color& color) {
    double s = square.width();
    Rect box = square.inset(s * 0.14);
    StrokeStyle st;
    st.width = std::max(1.0 / scene.scale(), s / 14.0);
    scene.stroke_rounded(box.inset(st.width / 2.0), s * 0.2, color, st);
    scene.fill_circle({(square.x0 + square.x1) / 2.0, (square.y0 + square.y1) / 2.0}, s * 0.1,
                      color);
}

}  // namespace

void draw(Scene& scene, std::string_view name, const Rect& rect, const Color& color) {
    double side = std::min(rect.width(), rect.height());
    if (!(side > 0.0)) return;
    Rect square = Rect::from_xywh(rect.x0 + (rect.width() - side) / 2.0,
                                  rect.y0 + (rect.height() - side) / 2.0, side, side);
    cairo_t* cr = scene.cairo();
    // Work in device pixels so the cached bitmap lands on whole pixels and stays crisp.
    double x0 = square.x0, y0 = square.y0, x1 = square.x1, y1 = square.y1;
    cairo_user_to_device(cr, &x0, &y0);
    cairo_user_to_device(cr, &x1, &y1);
    double dev_side = std::min(std::abs(x1 - x0), std::abs(y1 - y0));
    int px = int(std::lround(dev_side));
    if (px < 1 || px > 4096) return;

    Registry& reg = registry();
    std::lock_guard lock(reg.mu);
    cairo_surface_t* img = reg.image(name, px, color);
    if (!img) {
        reg.note_missing(name);
        draw_fallback(scene, square, color);
        return;
    }
    double dx = std::round((x0 + x1) / 2.0 - px / 2.0);
    double dy = std::round((y0 + y1) / 2.0 - px / 2.0);
    cairo_save(cr);
    cairo_identity_matrix(cr);
    cairo_set_source_surface(cr, img, dx, dy);
    cairo_paint(cr);
    cairo_restore(cr);
}

bool available(std::string_view name) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mu);
    return reg.resolve(name, 16).has_value();
}

void prepare() {
    static std::once_flag once;
    static std::future<void> done;
    std::call_once(once, [] {
        done = std::async(std::launch::async, [] {
            {
                Registry& reg = registry();
                std::lock_guard lock(reg.mu);
                reg.index_now();
                // With shapes kept from an earlier run the renderer is loaded only when an
                // icon not drawn before is asked for.
                if (!reg.renderer_wanted()) return;
            }
            // The renderer's first drawing pays for loading and setting itself up; a handle
            // of its own on this thread takes that cost off the first frame.
            static const char kTiny[] =
                R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2"><rect width="1" height="1"/></svg>)";
            const Rsvg* api = rsvg();
            if (!api) return;
            RsvgHandle* h = api->new_from_data(reinterpret_cast<const guint8*>(kTiny),
                                               sizeof kTiny - 1, nullptr);
            if (!h) return;
            cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2, 2);
            cairo_t* cr = cairo_create(surf);
            RsvgRectangle viewport{0.0, 0.0, 2.0, 2.0};
            api->render_document(h, cr, &viewport, nullptr);
            cairo_destroy(cr);
            cairo_surface_destroy(surf);
            g_object_unref(h);
        });
    });
}

CacheStats cache_stats() {
    Registry& reg = registry();
    std::lock_guard lock(reg.mu);
    return reg.stats();
}

void set_disk_cache(std::string dir) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mu);
    reg.set_disk_dir(std::move(dir));
}

void set_search_path(std::vector<std::string> dirs) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mu);
    reg.set_dirs(std::move(dirs));
}

}  // namespace vyrn_ui::icons
