#include "vyrn_ui/launch.h"

#include <SDL.h>
#include <fmt/format.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>
#include <string_view>

#include "crdt/document.h"
#include "vyrn_rt/shared_library.h"
#include "vyrn_ui/action_host_bridge.h"
#include "vyrn_ui/app.h"
#include "vyrn_ui/driver.h"
#include "vyrn_ui/event_loop.h"
#include "vyrn_ui/icons.h"
#include "vyrn_ui/wake.h"

namespace vyrn_ui {

namespace launch {
namespace {

// Taken while the library's statics are set up, before main runs: the earliest moment the
// process can see itself without help from the loader.
const std::chrono::steady_clock::time_point g_static_start = std::chrono::steady_clock::now();

std::atomic<bool> g_stop{false};
// The headless loop's wake counter (an eventfd), -1 when none.
std::atomic<int> g_wake_fd{-1};

// Safe in a signal handler.
void poke_headless_loop() {
    const uint64_t one = 1;
    if (int fd = g_wake_fd.load(); fd >= 0) {
        ssize_t written = ::write(fd, &one, sizeof one);
        (void)written;  // a full counter already wakes the loop
    }
}

void on_signal(int) {
    g_stop.store(true);
    poke_headless_loop();
}

// SDL is loaded only when a window opens: it brings about twenty-five libraries (audio and
// Wayland among them) that a run without a window does not need.
// clang-format off
#define VYRN_SDL_FUNCTIONS(X)                                                                       \
    X(SDL_ConvertPixels) X(SDL_CreateSystemCursor) X(SDL_CreateWindow) X(SDL_DestroyWindow)         \
    X(SDL_FreeCursor) X(SDL_GetClipboardText) X(SDL_GetCurrentVideoDriver) X(SDL_GetError)          \
    X(SDL_GetKeyName) X(SDL_GetModState) X(SDL_GetMouseState) X(SDL_GetWindowFlags)                 \
    X(SDL_GetWindowSize) X(SDL_GetWindowSizeInPixels) X(SDL_GetWindowSurface) X(SDL_Init)           \
    X(SDL_LockSurface) X(SDL_PollEvent) X(SDL_PushEvent) X(SDL_Quit) X(SDL_RaiseWindow)             \
    X(SDL_RegisterEvents) X(SDL_RestoreWindow)                                                      \
    X(SDL_SetClipboardText) X(SDL_SetCursor) X(SDL_SetHint) X(SDL_SetWindowMinimumSize)             \
    X(SDL_StartTextInput) X(SDL_StopTextInput) X(SDL_UnlockSurface)                                 \
    X(SDL_UpdateWindowSurfaceRects) X(SDL_WaitEventTimeout) X(SDL_free)
// clang-format on

VYRN_LIBRARY_TABLE(Sdl, VYRN_SDL_FUNCTIONS)

// How long a second start waits for the open window to answer that it came forward.
constexpr int kPresentTimeoutMs = 3000;

constexpr const char* kDisplayHint =
    " (set DISPLAY or WAYLAND_DISPLAY, or VYRN_UI_HEADLESS=1 to run without a window)";

std::expected<Sdl, std::string> load_sdl() {
    return vyrn_rt::load_library<Sdl>("libSDL2-2.0.so.0", Sdl::bind_all);
}

// Connects the loaded library to the display.
std::expected<void, std::string> open_display(Sdl& loaded) {
    // The window's own pixel buffer, not one a GL renderer provides (see present()).
    loaded.SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // An open window is no reason to keep the screen on (SDL inhibits the screen saver by
    // default, a call to the session's screen saver at start).
    loaded.SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (loaded.SDL_Init(SDL_INIT_VIDEO) != 0)
        return std::unexpected(std::string(loaded.SDL_GetError()) + kDisplayHint);
    // With no display answering, SDL falls back to drawing off screen: a window nobody can see
    // and a program nobody can close. Only taken when asked for by name.
    const char* name = loaded.SDL_GetCurrentVideoDriver();
    std::string_view driver = name ? name : "";
    const char* asked = std::getenv("SDL_VIDEODRIVER");
    if ((driver == "offscreen" || driver == "dummy") && !(asked && driver == asked)) {
        loaded.SDL_Quit();
        return std::unexpected("no display answered" + std::string(kDisplayHint));
    }
    return {};
}

// Set once the library is loaded, before the window opens; everything below that talks to
// SDL runs after that.
std::optional<Sdl> sdl;

bool env_flag(const char* name) {
    const char* v = std::getenv(name);
    return v && *v && std::string_view(v) != "0";
}

// Milliseconds since the kernel started the process (the exec), from its start time in
// /proc/self/stat against the boot-time clock. The kernel keeps that start in clock ticks, so
// the figure is good to one tick (10 ms at the usual 100 Hz); -1 when it cannot be read.
double ms_since_exec() {
    std::ifstream in("/proc/self/stat");
    std::string line;
    if (!std::getline(in, line)) return -1.0;
    // The command name may hold spaces and parentheses: fields are counted after the last ')'.
    size_t close = line.rfind(')');
    if (close == std::string::npos) return -1.0;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    unsigned long long start_ticks = 0;
    // The state is field 3; the start time is field 22.
    for (int i = 3; i <= 22 && (fields >> field); ++i) {
        if (i == 22) start_ticks = std::strtoull(field.c_str(), nullptr, 10);
    }
    long hz = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    if (start_ticks == 0 || hz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) return -1.0;
    double now_ms = double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
    return now_ms - double(start_ticks) * 1000.0 / double(hz);
}

// With VYRN_UI_TIMING=1, says once on stderr when the first frame has settled (the tree laid
// out and drawn, nothing asking for another frame), with the time from the process start split
// into: loading the program (to its statics), setting up (fonts, application, widget tree,
// frame driver, action host) and the frames themselves. Benchmarks read this line.
class FirstFrameTimer {
  public:
    FirstFrameTimer()
        : enabled_(env_flag("VYRN_UI_TIMING")), frames_start_(std::chrono::steady_clock::now()) {}

    void after_frame(const FrameStats& stats, FrameDriver& driver) {
        if (!enabled_ || reported_) return;
        drawn_ = drawn_ || stats.drawn;
        if (!drawn_) return;
        if (driver.wants_frame() && (stats.laid_out || stats.drawn)) return;
        reported_ = true;
        using ms = std::chrono::duration<double, std::milli>;
        auto now = std::chrono::steady_clock::now();
        double since_static = ms(now - g_static_start).count();
        double setup = ms(frames_start_ - g_static_start).count();
        double frames = ms(now - frames_start_).count();
        double since_exec = ms_since_exec();
        double loading = since_exec >= 0 ? std::max(0.0, since_exec - since_static) : -1.0;
        // Processor time of all threads so far: steadier than the wall time on a busy machine.
        rusage use{};
        ::getrusage(RUSAGE_SELF, &use);
        double cpu = (double(use.ru_utime.tv_sec) + double(use.ru_stime.tv_sec)) * 1000.0 +
                     (double(use.ru_utime.tv_usec) + double(use.ru_stime.tv_usec)) / 1000.0;
        std::fprintf(stderr,
                     "first settled frame after %.0f ms (loading %.0f ms, set-up %.1f ms, %llu "
                     "frames %.1f ms; "
                     "cpu %.0f ms)\n",
                     since_exec >= 0 ? since_exec : since_static, loading, setup,
                     static_cast<unsigned long long>(driver.frames()), frames, cpu);
        std::fflush(stderr);
    }

  private:
    bool enabled_;
    std::chrono::steady_clock::time_point frames_start_;
    bool reported_ = false;
    bool drawn_ = false;
};

// The program's folder under the user's cache folder: $XDG_CACHE_HOME (when absolute) or
// ~/.cache, then vyrn.
std::optional<std::string> cache_dir() {
    if (const char* c = std::getenv("XDG_CACHE_HOME"); c && *c == '/')
        return std::string(c) + "/vyrn";
    if (const char* home = std::getenv("HOME"); home && *home == '/')
        return std::string(home) + "/.cache/vyrn";
    return std::nullopt;
}

// SDL opens the X input method as it connects to the display, and that parses the locale's
// whole compose table (about 20 ms of processor time). libX11 keeps the parsed table in the
// folder XCOMPOSECACHE names, when that folder is the user's own and not writable by others
// (it writes none for root), and maps it in later starts. A variable the person set is left
// alone. Called before any thread runs: setenv is not safe beside other threads.
void use_compose_cache() {
    if (std::getenv("XCOMPOSECACHE")) return;
    auto base = cache_dir();
    if (!base) return;
    const std::string dir = *base + "/compose";
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    if (ec || ::chmod(dir.c_str(), 0700) != 0) return;
    ::setenv("XCOMPOSECACHE", dir.c_str(), 1);
}

std::string window_title(Widget& root, const std::string& app_id) {
    if (auto node = root.accessibility(); node && !node->label.empty()) return node->label;
    return app_id;
}

// Runs frames until the tree settles, then writes the PNG.
int screenshot_and_exit(FrameDriver& driver, const std::string& path) {
    FirstFrameTimer timer;
    for (int i = 0; i < 30; ++i) {
        auto stats = driver.frame(i == 0);
        timer.after_frame(stats, driver);
        if (i > 0 && !stats.laid_out && !driver.wants_frame()) break;
    }
    driver.frame(true);
    std::string error;
    if (!driver.surface().write_png(path, &error)) {
        std::fprintf(stderr, "could not write screenshot %s: %s\n", path.c_str(), error.c_str());
        return 1;
    }
    return 0;
}

// The loop without a window: turns when woken or at a deadline, and otherwise sleeps. Wakes and
// the stop signals reach it through one event counter (a signal handler may write to it).
int run_headless(EventLoop& loop) {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        std::fprintf(stderr, "cannot make the loop's wake counter: %s\n", std::strerror(errno));
        return 1;
    }
    g_wake_fd.store(fd);
    wake_loop::attach(poke_headless_loop);
    std::signal(SIGINT, on_signal);
    std::signal(SIGTERM, on_signal);
    FirstFrameTimer timer;
    FrameDriver& driver = loop.driver();
    // Nothing shows the frames: what outside programs ask for comes from the synced tree.
    driver.set_paint(false);
    while (!g_stop.load()) {
        wake_loop::take_pending_wakes();
        auto stats = loop.turn().stats;
        timer.after_frame(stats, driver);
        auto wait = loop.wait_time();
        if (g_stop.load()) break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, wait ? int(std::min<int64_t>(wait->count(), INT_MAX)) : -1) > 0) {
            uint64_t count = 0;
            ssize_t taken = ::read(fd, &count, sizeof count);
            (void)taken;  // the count only says that something happened
        }
    }
    wake_loop::detach();
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    g_wake_fd.store(-1);
    ::close(fd);
    return 0;
}

class SdlClipboard : public Clipboard {
  public:
    std::string get() override {
        char* t = sdl->SDL_GetClipboardText();
        std::string out = t ? t : "";
        sdl->SDL_free(t);
        return out;
    }
    void set(const std::string& text) override { sdl->SDL_SetClipboardText(text.c_str()); }
};

Modifiers mods_of(uint16_t m) {
    return {(m & KMOD_SHIFT) != 0, (m & KMOD_CTRL) != 0, (m & KMOD_ALT) != 0, (m & KMOD_GUI) != 0};
}

const char* modifier_keysym(SDL_Keycode k) {
    switch (k) {
        case SDLK_LCTRL:
            return "Control_L";
        case SDLK_RCTRL:
            return "Control_R";
        case SDLK_LSHIFT:
            return "Shift_L";
        case SDLK_RSHIFT:
            return "Shift_R";
        case SDLK_LALT:
            return "Alt_L";
        case SDLK_RALT:
            return "Alt_R";
        case SDLK_LGUI:
            return "Super_L";
        case SDLK_RGUI:
            return "Super_R";
        case SDLK_CAPSLOCK:
            return "Caps_Lock";
        default:
            return "ISO_Level3_Shift";
    }
}

void key_of(const SDL_Keysym& sym, Event& e) {
    switch (sym.sym) {
        case SDLK_TAB:
            e.key = Key::Tab;
            break;
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            e.key = Key::Enter;
            break;
        case SDLK_ESCAPE:
            e.key = Key::Escape;
            break;
        case SDLK_SPACE:
            e.key = Key::Space;
            e.keysym = "space";
            break;
        case SDLK_BACKSPACE:
            e.key = Key::Backspace;
            break;
        case SDLK_DELETE:
            e.key = Key::Delete;
            break;
        case SDLK_LEFT:
            e.key = Key::Left;
            break;
        case SDLK_RIGHT:
            e.key = Key::Right;
            break;
        case SDLK_UP:
            e.key = Key::Up;
            break;
        case SDLK_DOWN:
            e.key = Key::Down;
            break;
        case SDLK_HOME:
            e.key = Key::Home;
            break;
        case SDLK_END:
            e.key = Key::End;
            break;
        case SDLK_PAGEUP:
            e.key = Key::PageUp;
            break;
        case SDLK_PAGEDOWN:
            e.key = Key::PageDown;
            break;
        // Modifier keys by their X names: a chord is recorded on its last key, and a person
        // presses Ctrl or Alt first ("Left Ctrl" would be taken for the chord's key).
        case SDLK_LCTRL:
        case SDLK_RCTRL:
        case SDLK_LSHIFT:
        case SDLK_RSHIFT:
        case SDLK_LALT:
        case SDLK_RALT:
        case SDLK_LGUI:
        case SDLK_RGUI:
        case SDLK_CAPSLOCK:
        case SDLK_MODE:
            e.key = Key::Other;
            e.keysym = modifier_keysym(sym.sym);
            break;
        default:
            if (sym.sym >= SDLK_F1 && sym.sym <= SDLK_F12) {
                e.key = Key::Function;
                e.keysym = "F" + std::to_string(sym.sym - SDLK_F1 + 1);
            } else if (sym.sym >= 32 && sym.sym < 127) {
                e.key = Key::Character;
                e.keysym = std::string(1, char(sym.sym));
            } else {
                e.key = Key::Other;
                e.keysym = sdl->SDL_GetKeyName(sym.sym);
            }
    }
    e.modifiers = mods_of(sym.mod);
}

// Copies the damaged part of a frame into the window's own pixel buffer (shared memory on X11)
// and shows it. No renderer: under a software display the accelerated one loads the whole GL
// stack and maps the window twice, for a copy the buffer does directly.
bool present(SDL_Window* window, const Surface& frame, Rect damage, double scale) {
    SDL_Surface* target = sdl->SDL_GetWindowSurface(window);
    if (!target) return false;
    int w = std::min(target->w, frame.width());
    int h = std::min(target->h, frame.height());
    SDL_Rect r{std::clamp(int(std::floor(damage.x0 * scale)), 0, w),
               std::clamp(int(std::floor(damage.y0 * scale)), 0, h), 0, 0};
    r.w = std::clamp(int(std::ceil(damage.x1 * scale)), 0, w) - r.x;
    r.h = std::clamp(int(std::ceil(damage.y1 * scale)), 0, h) - r.y;
    if (r.w <= 0 || r.h <= 0) return true;
    const uint8_t* src = frame.pixels() + size_t(r.y) * size_t(frame.stride()) + size_t(r.x) * 4;
    if (SDL_MUSTLOCK(target) && sdl->SDL_LockSurface(target) != 0) return false;
    uint8_t* dst = static_cast<uint8_t*>(target->pixels) + size_t(r.y) * size_t(target->pitch) +
                   size_t(r.x) * size_t(target->format->BytesPerPixel);
    // The frame is opaque ARGB: a window buffer with the same channel order (XRGB or ARGB, the
    // usual X11 and Wayland case) takes its rows as they are, without a format conversion.
    int status = 0;
    const SDL_PixelFormat* f = target->format;
    if (f->BytesPerPixel == 4 && f->Rmask == 0x00ff0000 && f->Gmask == 0x0000ff00 &&
        f->Bmask == 0x000000ff) {
        for (int row = 0; row < r.h; ++row)
            std::memcpy(dst + size_t(row) * size_t(target->pitch),
                        src + size_t(row) * size_t(frame.stride()), size_t(r.w) * 4);
    } else {
        status = sdl->SDL_ConvertPixels(r.w, r.h, SDL_PIXELFORMAT_ARGB8888, src, frame.stride(),
                                        f->format, dst, target->pitch);
    }
    if (SDL_MUSTLOCK(target)) sdl->SDL_UnlockSurface(target);
    if (status != 0) return false;
    return sdl->SDL_UpdateWindowSurfaceRects(window, &r, 1) == 0;
}

// Opens the window the descriptor asks for (maximised as it was left, when it keeps that).
SDL_Window* open_window(const LaunchDescriptor& d, Size size, const std::string& title,
                        persist::Store* store) {
    uint32_t flags = SDL_WINDOW_SHOWN;
    if (d.flags[0]) flags |= SDL_WINDOW_RESIZABLE;
    if (d.flags[2]) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    if (!d.flags[3]) flags |= SDL_WINDOW_BORDERLESS;
    bool maximised = d.flags[1];
    if (store && d.option_enabled && d.option_enabled()) {
        if (auto v = store->get("maximised")) maximised = *v == "true";
    }
    if (maximised) flags |= SDL_WINDOW_MAXIMIZED;
    SDL_Window* window =
        sdl->SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              int(size.width), int(size.height), flags);
    if (!window) {
        std::fprintf(stderr, "cannot open a window: %s\n", sdl->SDL_GetError());
        return nullptr;
    }
    sdl->SDL_SetWindowMinimumSize(window, 360, 400);
    return window;
}

// The pointer's shape over the window. The hand and text cursors are made when the pointer
// first needs them: the window opens with the arrow.
class WindowCursors {
  public:
    void show(CursorKind want) {
        if (want == current_) return;
        current_ = want;
        sdl->SDL_SetCursor(cursor(want));
    }
    void free_all() {
        for (SDL_Cursor*& c : cursors_)
            if (c) {
                sdl->SDL_FreeCursor(c);
                c = nullptr;
            }
    }

  private:
    SDL_Cursor* cursor(CursorKind kind) {
        static constexpr SDL_SystemCursor kSystem[] = {
            SDL_SYSTEM_CURSOR_ARROW, SDL_SYSTEM_CURSOR_IBEAM, SDL_SYSTEM_CURSOR_HAND};
        int i = kind == CursorKind::Text ? 1 : kind == CursorKind::Pointer ? 2 : 0;
        if (!cursors_[i]) cursors_[i] = sdl->SDL_CreateSystemCursor(kSystem[i]);
        return cursors_[i];
    }

    SDL_Cursor* cursors_[3] = {};
    CursorKind current_ = CursorKind::Default;
};

// What one SDL event means to the loop: an event to deliver (in `e`), or a change of the
// window itself.
struct Translated {
    bool deliver = true;
    bool quit = false;
    // Laid out and painted in this turn, and the whole window presented.
    bool resized = false;
    // The whole window presented again.
    bool exposed = false;
};

Translated translate(const SDL_Event& ev, uint32_t wake_event, Event& e) {
    Translated out;
    bool& deliver = out.deliver;
    switch (ev.type) {
        case SDL_QUIT:
            out.quit = true;
            deliver = false;
            break;
        case SDL_WINDOWEVENT:
            deliver = false;
            if (ev.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
                ev.window.event == SDL_WINDOWEVENT_RESIZED) {
                out.resized = true;
            } else if (ev.window.event == SDL_WINDOWEVENT_LEAVE) {
                e.kind = Event::Kind::PointerLeave;
                e.position = {-1, -1};
                deliver = true;
            } else if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                e.kind = Event::Kind::FocusLost;
                deliver = true;
            } else if (ev.window.event == SDL_WINDOWEVENT_EXPOSED) {
                out.exposed = true;
            }
            break;
        case SDL_MOUSEMOTION:
            e.kind = Event::Kind::PointerMove;
            e.position = {double(ev.motion.x), double(ev.motion.y)};
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            e.kind =
                ev.type == SDL_MOUSEBUTTONDOWN ? Event::Kind::PointerDown : Event::Kind::PointerUp;
            e.position = {double(ev.button.x), double(ev.button.y)};
            e.button = ev.button.button == SDL_BUTTON_LEFT     ? 1
                       : ev.button.button == SDL_BUTTON_MIDDLE ? 2
                                                               : 3;
            e.clicks = ev.button.clicks;
            e.modifiers = mods_of(sdl->SDL_GetModState());
            break;
        case SDL_MOUSEWHEEL: {
            int mx = 0, my = 0;
            sdl->SDL_GetMouseState(&mx, &my);
            e.kind = Event::Kind::Wheel;
            e.position = {double(mx), double(my)};
            e.wheel_dx = -ev.wheel.preciseX * 48.0;
            e.wheel_dy = -ev.wheel.preciseY * 48.0;
            break;
        }
        case SDL_KEYDOWN:
        case SDL_KEYUP:
            e.kind = ev.type == SDL_KEYDOWN ? Event::Kind::KeyDown : Event::Kind::KeyUp;
            key_of(ev.key.keysym, e);
            break;
        case SDL_TEXTINPUT:
            e.kind = Event::Kind::TextInput;
            e.text = ev.text.text;
            break;
        default:
            deliver = false;
            if (ev.type == wake_event) wake_loop::take_pending_wakes();
    }
    return out;
}

int run_window(EventLoop& loop, const LaunchDescriptor& d, Size size, const std::string& title,
               persist::Store* store) {
    FrameDriver& driver = loop.driver();
    SDL_Window* window = open_window(d, size, title, store);
    if (!window) return 1;

    // Another start of the program asks for this window: it comes forward when it shows what
    // that start would show.
    ActionHostBridge* host = loop.host();
    if (host) {
        host->set_presenter([&d, window](std::string_view instance) -> std::optional<std::string> {
            if (instance != d.instance)
                return fmt::format("the open window shows {}",
                                   d.instance.empty() ? "something else" : d.instance);
            if (sdl->SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED)
                sdl->SDL_RestoreWindow(window);
            sdl->SDL_RaiseWindow(window);
            return std::nullopt;
        });
    }

    uint32_t wake_event = sdl->SDL_RegisterEvents(1);
    wake_loop::attach([wake_event] {
        SDL_Event ev{};
        ev.type = wake_event;
        sdl->SDL_PushEvent(&ev);
    });

    SdlClipboard clipboard;
    driver.set_clipboard(&clipboard);
    sdl->SDL_StartTextInput();

    auto sync_size = [&] {
        int lw = 0, lh = 0, pw = 0, ph = 0;
        sdl->SDL_GetWindowSize(window, &lw, &lh);
        sdl->SDL_GetWindowSizeInPixels(window, &pw, &ph);
        double ratio = lw > 0 && pw > 0 ? double(pw) / lw : 1.0;
        if (Size{double(lw), double(lh)} != driver.viewport() || ratio != driver.pixel_ratio()) {
            driver.resize({double(lw), double(lh)}, ratio);
        }
    };
    sync_size();
    // The window's pixel buffer is fresh shared memory, and the first write to each page is
    // slow (see Surface): written once on the side while the first frame is laid out and drawn.
    std::future<void> buffer_ready;
    if (SDL_Surface* target = sdl->SDL_GetWindowSurface(window); target && target->pixels) {
        buffer_ready = std::async(std::launch::async, [target] {
            std::memset(target->pixels, 0, size_t(target->pitch) * size_t(target->h));
        });
    }

    WindowCursors cursors;

    FirstFrameTimer timer;
    bool running = true;
    // Set when the window's content must be shown again in full (resized or exposed).
    bool present_all = true;
    bool first = true;
    while (running) {
        // Wait for input, a wake or the earliest deadline, with no timeout when nothing is due;
        // the first frame is drawn without waiting for the window's first events.
        int timeout = 0;
        if (!first) {
            auto wait = loop.wait_time();
            timeout = wait ? int(std::min<int64_t>(wait->count(), INT_MAX)) : -1;
        }
        first = false;
        SDL_Event ev;
        bool have =
            timeout != 0 ? sdl->SDL_WaitEventTimeout(&ev, timeout) : sdl->SDL_PollEvent(&ev);
        while (have) {
            Event e;
            const Translated t = translate(ev, wake_event, e);
            if (t.quit) running = false;
            if (t.resized) sync_size();
            if (t.resized || t.exposed) present_all = true;
            // The confirmation card takes the input while it waits for the person.
            if (t.deliver && loop.deliver(e)) {
                if (e.kind == Event::Kind::PointerMove) {
                    auto c = driver.cursor_at(e.position);
                    cursors.show(c && (*c == CursorKind::Text || *c == CursorKind::Pointer)
                                     ? *c
                                     : CursorKind::Default);
                }
            }
            have = sdl->SDL_PollEvent(&ev);
        }
        if (!running) break;

        auto stats = loop.turn(present_all).stats;
        if (present_all) stats.damage = {0, 0, 1e9, 1e9};
        present_all = false;
        if (stats.drawn) {
            if (buffer_ready.valid()) buffer_ready.get();
            double scale = driver.pixel_ratio() * driver.theme().ui_scale();
            if (!present(window, driver.surface(), stats.damage, scale)) {
                std::fprintf(stderr, "cannot draw into the window: %s\n", sdl->SDL_GetError());
                running = false;
            }
        }
        timer.after_frame(stats, driver);
    }

    // The buffer goes with the window.
    if (buffer_ready.valid()) buffer_ready.get();
    if (store)
        store->set("maximised",
                   (sdl->SDL_GetWindowFlags(window) & SDL_WINDOW_MAXIMIZED) ? "true" : "false");
    if (host) host->set_presenter({});
    wake_loop::detach();
    sdl->SDL_StopTextInput();
    cursors.free_all();
    sdl->SDL_DestroyWindow(window);
    return 0;
}

}  // namespace

std::optional<int> present_running(const LaunchDescriptor& d) {
    const char* shot = std::getenv("VYRN_UI_SCREENSHOT");
    if ((shot && *shot) || env_flag("VYRN_UI_HEADLESS")) return std::nullopt;
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return std::nullopt;
    auto path = vyrn_actions::host::client_socket_path(d.app_id);
    std::error_code ec;
    if (!path || !std::filesystem::is_socket(*path, ec)) return std::nullopt;
    auto client = vyrn_actions::host::ActionClient::connect(*path);
    if (!client) return std::nullopt;
    auto answer = client->call(vyrn_actions::Json{{"op", "present"}, {"instance", d.instance}},
                               kPresentTimeoutMs);
    if (!answer || answer->value("ok", false) != true) {
        const std::string why = !answer ? answer.error() : answer->value("error", std::string());
        std::fprintf(stderr, "%s: opening a window of its own: %s\n", program_invocation_short_name,
                     why.c_str());
        return std::nullopt;
    }
    for (const std::string& line : d.present_requests) {
        auto done = client->call_raw(line, kPresentTimeoutMs);
        if (!done || done->value("ok", false) != true)
            std::fprintf(stderr, "%s: the open window did not take %s: %s\n",
                         program_invocation_short_name, line.c_str(),
                         (!done ? done.error() : done->value("error", std::string())).c_str());
    }
    std::fprintf(stderr, "%s: already open; its window was brought forward\n",
                 program_invocation_short_name);
    return 0;
}

int run_or_exit(const LaunchDescriptor& d) {
    const char* shot = std::getenv("VYRN_UI_SCREENSHOT");
    bool screenshot = shot && *shot;
    bool headless = screenshot || env_flag("VYRN_UI_HEADLESS");

    auto no_display = [&] {
        std::fprintf(stderr, "%s: no display to open a window on%s\n", d.app_id.c_str(),
                     kDisplayHint);
        return 1;
    };
    bool has_display = std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY");
    if (!headless && !has_display) return no_display();
    if (!headless) use_compose_cache();
    // Fonts, the icon theme's index and (when an icon was never drawn before) the vector
    // renderer load on their own threads while the display connection, the application, its
    // widget tree and the frame driver are set up.
    TextRenderer::prepare_fonts(d.text_styles);
    if (auto dir = cache_dir()) icons::set_disk_cache(*dir + "/icons");
    icons::prepare();
    // The document's writer id comes from the system's random generator, whose first use sets
    // up the crypto library (reading its configuration): done on the side as well.
    auto document_ready = std::async(std::launch::async, [] { return crdt::Document(); });
    // SDL and its libraries are mapped on a thread of their own while the application and its
    // widget tree are set up.
    std::future<std::expected<Sdl, std::string>> sdl_loaded;
    if (!headless) sdl_loaded = std::async(std::launch::async, load_sdl);

    app::App app;
    if (d.configure) d.configure(app);
    std::unique_ptr<persist::Store> store;
    if (d.persistence_opener) store = d.persistence_opener(d.app_id);

    Size size{1280, 800};
    if (d.default_window_size) {
        auto [w, h] = d.default_window_size();
        size = {double(w), double(h)};
    }
    if (!d.root_factory) {
        std::fprintf(stderr, "%s: no root widget\n", d.app_id.c_str());
        return 1;
    }
    WidgetPtr root = d.root_factory();
    std::string title = window_title(*root, d.app_id);
    FrameDriver driver(std::move(root), size, 1.0);
    driver.set_app(&app);
    // The window's control document: handed to sync and to outside "settings.action" calls.
    crdt::Document document = document_ready.get();
    driver.set_document(&document);
    // SDL is started here, before the first frame and the action host: its set-up switches the
    // process's locale for a moment, and the panes' reads on the side begin with that frame.
    if (!headless) {
        auto loaded = sdl_loaded.get();
        auto opened = loaded ? open_display(*loaded) : std::unexpected(loaded.error());
        if (!opened) {
            std::fprintf(stderr, "%s: cannot open a window: %s\n", d.app_id.c_str(),
                         opened.error().c_str());
            return 1;
        }
        sdl = std::move(*loaded);
    }
    std::unique_ptr<ActionHostBridge> host;
    if (!screenshot) host = ActionHostBridge::start_for(d.app_id, app, &document, headless);

    EventLoop loop(driver, host.get());
    // At most one frame per display refresh between answers to outside requests.
    loop.set_request_frame_interval(std::chrono::milliseconds(16));
    int status = 0;
    if (screenshot) {
        status = screenshot_and_exit(driver, shot);
    } else if (headless) {
        status = run_headless(loop);
    } else {
        status = run_window(loop, d, size, title, store.get());
        sdl->SDL_Quit();
        sdl.reset();
    }
    return status;
}

}  // namespace launch
}  // namespace vyrn_ui
