// RandR through Xlib and libXrandr, both loaded on first use: a run without an X display, or
// one that never opens Displays, maps neither. Xlib's macros (None, Bool, Status) stay in this
// file, which is compiled on its own.

#include "xrandr.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <fmt/format.h>
#include <vyrn_rt/shared_library.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <textutil/textutil.hpp>

namespace prefbase::hardware::xrandr {

namespace {

// clang-format off
#define VYRN_X11_FUNCTIONS(X)                                                       \
    X(XOpenDisplay) X(XCloseDisplay) X(XSync) X(XFlush) X(XFree) X(XGrabServer)     \
    X(XUngrabServer) X(XInternAtom) X(XSetErrorHandler) X(XSetIOErrorHandler)       \
    X(XGetErrorText) X(XConnectionNumber) X(XPending) X(XNextEvent)
// Each listed name becomes a function pointer of the same name in X11, and calls are made through
// libs->x. A new Xlib call needs its name in the list; macros such as DefaultRootWindow do not,
// because they only read the Display structure.
VYRN_LIBRARY_TABLE(X11, VYRN_X11_FUNCTIONS)

#define VYRN_XRANDR_FUNCTIONS(X)                                                    \
    X(XRRQueryExtension) X(XRRQueryVersion) X(XRRGetScreenResources)                \
    X(XRRGetScreenResourcesCurrent) X(XRRFreeScreenResources) X(XRRGetOutputInfo)   \
    X(XRRFreeOutputInfo) X(XRRGetCrtcInfo) X(XRRFreeCrtcInfo) X(XRRGetOutputPrimary) \
    X(XRRSetOutputPrimary) X(XRRSetCrtcConfig) X(XRRSetScreenSize)                  \
    X(XRRGetScreenSizeRange) X(XRRGetOutputProperty) X(XRRSelectInput)              \
    X(XRRUpdateConfiguration) X(XRRGetCrtcGammaSize) X(XRRGetCrtcGamma)             \
    X(XRRSetCrtcGamma) X(XRRAllocGamma) X(XRRFreeGamma)
// clang-format on
VYRN_LIBRARY_TABLE(Xrandr, VYRN_XRANDR_FUNCTIONS)

struct Libraries {
    X11 x;
    Xrandr rr;
    // Stays null where Xlib lacks the function, so open tests it before the call.
    decltype(&::XSetIOErrorExitHandler) set_io_exit = nullptr;
};

// The static is filled by the first caller, and other threads wait for it. A failure is kept as
// well: once a library could not be loaded, later calls return the same error without another
// attempt.
const std::expected<Libraries, std::string>& libraries() {
    static const std::expected<Libraries, std::string> libs =
        []() -> std::expected<Libraries, std::string> {
        auto x = vyrn_rt::load_library<X11>("libX11.so.6", X11::bind_all);
        if (!x) return std::unexpected("the X11 client library cannot be loaded: " + x.error());
        auto rr = vyrn_rt::load_library<Xrandr>("libXrandr.so.2", Xrandr::bind_all);
        if (!rr) return std::unexpected("the XRandR library cannot be loaded: " + rr.error());
        Libraries l{*x, *rr, nullptr};
        // Newer Xlib only: without it a lost server ends the process, as Xlib always did.
        vyrn_rt::SharedLibrary again("libX11.so.6");
        // The function is optional, so whether it was found is not treated as an error, unlike the
        // tables above.
        if (again.opened()) again.bind("XSetIOErrorExitHandler", l.set_io_exit);
        return l;
    }();
    return libs;
}

// Xlib reports errors to one handler for the whole process. Ours takes those of the request
// the calling thread is waiting for and hands every other one to the handler before it.
struct ErrorSink {
    // Errors are matched by connection, so those of another Display in the same process are not
    // taken by mistake.
    Display* display = nullptr;
    std::optional<std::string> error;
};
// Points to the ErrorSink on the stack of State::checked while that runs, and is null at other
// times. Being per thread, it keeps two threads with different connections from catching each
// other's errors.
thread_local ErrorSink* t_sink = nullptr;
XErrorHandler g_previous_handler = nullptr;

int on_x_error(Display* d, XErrorEvent* e) {
    if (t_sink && t_sink->display == d) {
        // Only the first error is kept, since that is the one checked reports; later ones from the
        // same body are swallowed.
        if (!t_sink->error) {
            // Zeroed, so the message stays well formed even if no text is filled in. XGetErrorText
            // may be used here because it sends no request to the server, which an error handler
            // must not do.
            char text[128] = {};
            if (auto& libs = libraries())
                libs->x.XGetErrorText(d, e->error_code, text, sizeof text);
            t_sink->error = fmt::format("the display server refused a change ({}, request {}.{})",
                                        text, int(e->request_code), int(e->minor_code));
        }
        return 0;
    }
    return g_previous_handler ? g_previous_handler(d, e) : 0;
}

// A lost server is fatal to Xlib's clients unless the handlers say otherwise: ours keep the
// process alive for the connections this file opened and leave every other one as it was.
std::mutex g_ours_mu;
// Points to the alive flag inside each open Connection's State. g_ours_mu guards the map; open
// adds the entry and the destructor removes it before the State is freed.
std::map<Display*, std::atomic<bool>*> g_ours;
XIOErrorHandler g_previous_io_handler = nullptr;

std::atomic<bool>* ours(Display* d) {
    std::lock_guard lock(g_ours_mu);
    auto it = g_ours.find(d);
    return it == g_ours.end() ? nullptr : it->second;
}

// Marks our own connection dead. Returning does not save the process by itself: Xlib next runs the
// connection's exit handler, which ends the process by default, and that is why open also sets
// on_io_exit where it can.
int on_io_error(Display* d) {
    if (auto* alive = ours(d)) {
        alive->store(false);
        return 0;
    }
    return g_previous_io_handler ? g_previous_io_handler(d) : 0;
}

// Has to happen once only. A second call would receive on_x_error as the previous handler, and an
// error that is not ours would then call itself without end.
void install_error_handler(const Libraries& libs) {
    static std::once_flag once;
    std::call_once(once, [&] {
        g_previous_handler = libs.x.XSetErrorHandler(on_x_error);
        g_previous_io_handler = libs.x.XSetIOErrorHandler(on_io_error);
    });
}

void on_io_exit(Display*, void* alive) {
    // The server went away: the connection is dead from now on, the process lives on.
    static_cast<std::atomic<bool>*>(alive)->store(false);
}

// The mask keeps the four rotation bits and drops the reflections, so a CRTC that is turned by 90
// degrees and mirrored still reads as Rotate90.
OutputTransform transform_of(Rotation r) {
    switch (r & 0xF) {
        case RR_Rotate_90:
            return OutputTransform::Rotate90;
        case RR_Rotate_180:
            return OutputTransform::Rotate180;
        case RR_Rotate_270:
            return OutputTransform::Rotate270;
        default:
            return OutputTransform::Normal;
    }
}

Rotation rotation_of(OutputTransform t) {
    switch (t) {
        case OutputTransform::Rotate90:
            return RR_Rotate_90;
        case OutputTransform::Rotate180:
            return RR_Rotate_180;
        case OutputTransform::Rotate270:
            return RR_Rotate_270;
        case OutputTransform::Normal:
            break;
    }
    return RR_Rotate_0;
}

// The server gives a bit set: one with the bits for 0 and 180 degrees yields Normal and Rotate180,
// in the fixed order of the list.
std::vector<OutputTransform> transforms_of(Rotation supported) {
    std::vector<OutputTransform> out;
    for (auto t : {OutputTransform::Normal, OutputTransform::Rotate90, OutputTransform::Rotate180,
                   OutputTransform::Rotate270})
        if (supported & rotation_of(t)) out.push_back(t);
    return out;
}

// The refresh rate is the dot clock divided by the dots of a whole frame, blanking included, in
// thousandths of a hertz. A clock of 148500000 with totals of 2200 × 1125 gives 60000, which is 60
// Hz.
OutputMode mode_of(const XRRModeInfo& m) {
    // A double, because halving can leave half a line: an interlaced mode with 1125 lines counts
    // 562.5 for each field. With a clock of 74250000 and 2200 dots per line, that gives 60000
    // again.
    double lines = m.vTotal;
    if (m.modeFlags & RR_DoubleScan) lines *= 2;
    if (m.modeFlags & RR_Interlace) lines /= 2;
    const double dots = double(m.hTotal) * lines;
    // A mode without totals gets the rate 0 instead of a division by zero.
    const std::uint32_t mhz =
        dots > 0 ? std::uint32_t(std::lround(double(m.dotClock) * 1000.0 / dots)) : 0;
    return OutputMode{m.width, m.height, mhz};
}

// The result points into res and is valid only as long as res is. It is null when the server's
// list does not contain the id.
const XRRModeInfo* find_mode(const XRRScreenResources* res, RRMode id) {
    for (int i = 0; i < res->nmode; ++i)
        if (res->modes[i].id == id) return &res->modes[i];
    return nullptr;
}

// Ties a structure from Xlib to the function that frees it, so early returns release it too. A
// null pointer is fine, because unique_ptr does not call the deleter for one.
template <class T, class Free>
auto owned(T* p, Free free) {
    return std::unique_ptr<T, Free>(p, free);
}

}  // namespace

std::optional<std::string> edid_name(const std::vector<unsigned char>& edid) {
    static constexpr unsigned char kHeader[8] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    // The base block of an EDID is 128 bytes and opens with this fixed pattern. Anything shorter,
    // such as the empty vector of an output without the property, has no name.
    if (edid.size() < 128 || !std::equal(kHeader, kHeader + 8, edid.begin())) return std::nullopt;
    // Four 18-byte descriptors from byte 54; the monitor name is the one tagged 0xFC.
    for (std::size_t at = 54; at + 18 <= 126; at += 18) {
        const unsigned char* d = edid.data() + at;
        // A descriptor that starts with zero bytes holds data other than a timing, since a timing
        // begins with its pixel clock. The fourth byte then says what kind it is.
        if (d[0] || d[1] || d[2] || d[3] != 0xFC) continue;
        std::string name;
        // The text fills bytes 5 to 17, at most 13 characters, and ends early at a line feed or a
        // zero. Bytes outside printable ASCII become '?', so the name stays plain text.
        for (int i = 5; i < 18 && d[i] != 0x0A && d[i] != 0; ++i)
            name.push_back(d[i] >= 0x20 && d[i] < 0x7F ? char(d[i]) : '?');
        name = std::string(textutil::trim(name));
        // A name that is blank after trimming does not end the search; the next descriptor may
        // hold a better one.
        if (!name.empty()) return name;
    }
    return std::nullopt;
}

// Compares the start of the name in lower case: "eDP-1" counts as built in, "DP-1" does not.
bool built_in_connector(std::string_view connector) {
    const std::string c = textutil::ascii_lower(connector);
    for (std::string_view p : {"edp", "lvds", "dsi"})
        if (c.starts_with(p)) return true;
    return false;
}

std::optional<std::string> wayland_session() {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    // Either sign is enough, and an empty WAYLAND_DISPLAY counts as unset. The test is needed
    // because X programs can often connect in a Wayland session too, through its X server, so a
    // working connection proves nothing.
    if ((wayland && *wayland) || (type && std::string_view(type) == "wayland"))
        return "this is a Wayland session: its compositor arranges the displays, and Settings "
               "changes them only on an X11 session";
    return std::nullopt;
}

// Tries the whole of Connection::open, including the RandR version check, and closes the
// connection again on return. An empty result means that the display can be used.
std::optional<std::string> probe(const std::string& display) {
    auto c = Connection::open(display);
    if (!c) return c.error();
    return std::nullopt;
}

// ---- The connection -----------------------------------------------------------------------

struct Connection::State {
    const Libraries* libs = nullptr;
    Display* dpy = nullptr;
    Window root = 0;
    int event_base = 0;
    // Cleared by the Xlib handlers when the server is lost, and never set again. Methods test it
    // first, so a dead connection gives an error and no further calls to Xlib.
    std::atomic<bool> alive{true};
    // The vrr atom is 0 when the server does not know that name; property then answers with
    // nothing.
    Atom edid = 0, vrr = 0;
    bool fresh = false;  // the first read asks the server to look at its connectors

    // Runs `body` and answers the first X error it caused.
    template <class F>
    std::expected<void, std::string> checked(F body) {
        // The sink lives only for this call. The one that was set before is put back afterwards,
        // so a nested call would not lose the outer one's errors.
        ErrorSink sink{dpy, std::nullopt};
        ErrorSink* before = t_sink;
        t_sink = &sink;
        body();
        // Xlib buffers requests, and errors arrive later. Waiting here for the server's answer
        // brings them in while the sink is still set; without it they would go to the previous
        // handler, and Xlib's default one ends the process.
        libs->x.XSync(dpy, False);
        t_sink = before;
        // Tested first, because after a lost connection a missing X error does not mean that the
        // body worked.
        if (!alive) return std::unexpected(std::string("the display server went away"));
        if (sink.error) return std::unexpected(*sink.error);
        return {};
    }

    std::vector<unsigned char> property(RROutput output, Atom atom) {
        std::vector<unsigned char> out;
        if (!atom) return out;
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        // The length is counted in units of 32 bits, so at most 1024 bytes are read, enough for an
        // EDID of eight blocks.
        auto r = checked([&] {
            libs->rr.XRRGetOutputProperty(dpy, output, atom, 0, 256, False, False, AnyPropertyType,
                                          &type, &format, &n, &after, &data);
        });
        if (r && data && format == 8) out.assign(data, data + n);
        // Xlib returns items of format 32 as an array of long, even where a long has 64 bits, so
        // the value is read through that type. Only the low byte of the first item is kept, which
        // is enough for a flag: 1 gives {1}.
        if (r && data && format == 32 && n > 0) out.push_back((unsigned char)(*(long*)data & 0xFF));
        if (data) libs->x.XFree(data);
        return out;
    }
};

Connection::Connection(std::unique_ptr<State> state) : s_(std::move(state)) {}

Connection::~Connection() {
    if (!s_ || !s_->dpy) return;
    // Closing comes before the entry is removed, because XCloseDisplay still talks to the server;
    // if that is lost just then, on_io_error has to find the connection among ours.
    s_->libs->x.XCloseDisplay(s_->dpy);
    std::lock_guard lock(g_ours_mu);
    g_ours.erase(s_->dpy);
}

std::expected<std::unique_ptr<Connection>, std::string> Connection::open(
    const std::string& display) {
    const auto& libs = libraries();
    if (!libs) return std::unexpected(libs.error());
    if (display.empty()) return std::unexpected(std::string("no X11 display was found"));
    install_error_handler(*libs);
    auto s = std::make_unique<State>();
    s->libs = &*libs;
    s->dpy = libs->x.XOpenDisplay(display.c_str());
    if (!s->dpy) return std::unexpected(fmt::format("the X11 display {} does not answer", display));
    // From here on the Connection owns the display, so the early return below closes it and takes
    // it out of g_ours through the destructor.
    auto c = std::unique_ptr<Connection>(new Connection(std::move(s)));
    State& st = *c->s_;
    {
        // Registered before the first RandR request, so a server lost during setup is already
        // recognised. The block ends the lock before Xlib is called again: on_io_error takes the
        // same mutex and would wait for itself.
        std::lock_guard lock(g_ours_mu);
        g_ours[st.dpy] = &st.alive;
    }
    if (libs->set_io_exit) libs->set_io_exit(st.dpy, on_io_exit, &st.alive);
    int error_base = 0, major = 0, minor = 0;
    // Outputs and CRTCs came with RandR 1.2, so a server that speaks 1.1 is refused while 1.2 and
    // later pass.
    if (!libs->rr.XRRQueryExtension(st.dpy, &st.event_base, &error_base) ||
        !libs->rr.XRRQueryVersion(st.dpy, &major, &minor) || major < 1 || (major == 1 && minor < 2))
        return std::unexpected(
            fmt::format("the X11 display {} has no RandR 1.2 to arrange its outputs", display));
    st.root = DefaultRootWindow(st.dpy);
    st.edid = libs->x.XInternAtom(st.dpy, RR_PROPERTY_RANDR_EDID, False);
    // Asks for the atom only if it exists. The result is 0 when no driver has defined the
    // property, and no name is created on the server for it.
    st.vrr = libs->x.XInternAtom(st.dpy, "vrr_capable", True);
    libs->rr.XRRSelectInput(
        st.dpy, st.root,
        RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
    // Selecting events has no reply, so the request could stay in Xlib's buffer. Flushing sends it
    // now, and changes are announced even if the caller does nothing but wait on fd().
    libs->x.XFlush(st.dpy);
    st.fresh = true;
    return c;
}

// For waiting in an event loop. Events that Xlib has already taken in during another call do not
// make the descriptor readable, so call take_events after read or apply too.
int Connection::fd() const { return s_->libs->x.XConnectionNumber(s_->dpy); }

bool Connection::alive() const { return s_->alive; }

bool Connection::take_events() {
    bool changed = false;
    // Empties the queue, so a burst of events leads to one answer. alive is tested each round
    // because XPending itself may discover that the server is gone.
    while (s_->alive && s_->libs->x.XPending(s_->dpy) > 0) {
        XEvent e;
        s_->libs->x.XNextEvent(s_->dpy, &e);
        if (e.type == s_->event_base + RRScreenChangeNotify) {
            // Updates the screen size that Xlib keeps for the connection. apply reads it through
            // DisplayWidth and DisplayHeight; with a stale size it could skip a resize that is
            // needed.
            s_->libs->rr.XRRUpdateConfiguration(&e);
            changed = true;
        } else if (e.type == s_->event_base + RRNotify) {
            // This one event type covers the changes of CRTCs and outputs selected in open.
            changed = true;
        }
    }
    return changed;
}

std::expected<Reading, std::string> Connection::read() {
    State& s = *s_;
    const Xrandr& rr = s.libs->rr;
    if (!s.alive) return std::unexpected(std::string("the display server went away"));
    // The full query makes the server look at its connectors (slow on some drivers): only the
    // first time; later it announces hotplugs itself.
    auto res = owned(s.fresh ? rr.XRRGetScreenResources(s.dpy, s.root)
                             : rr.XRRGetScreenResourcesCurrent(s.dpy, s.root),
                     rr.XRRFreeScreenResources);
    // Cleared before the result is checked, so the slow query runs once for a connection even if
    // it fails.
    s.fresh = false;
    if (!res) return std::unexpected(std::string("the display server did not list its outputs"));
    const RROutput primary = rr.XRRGetOutputPrimary(s.dpy, s.root);

    Reading out;
    struct Geometry {
        std::string connector;
        RRCrtc crtc;
        int x, y;
        unsigned w, h;
        bool primary;
    };
    // Collects the outputs that show a picture. Mirrors and a missing primary can be settled only
    // when all are known, so both wait until after the loop.
    std::vector<Geometry> lit;
    for (int i = 0; i < res->noutput; ++i) {
        auto info =
            owned(rr.XRRGetOutputInfo(s.dpy, res.get(), res->outputs[i]), rr.XRRFreeOutputInfo);
        // An output whose state the server reports as unknown is left out, just like a
        // disconnected one.
        if (!info || info->connection != RR_Connected) continue;
        OutputDescriptor d;
        d.connector.assign(info->name, std::size_t(info->nameLen));
        d.built_in = built_in_connector(d.connector);
        d.name = edid_name(s.property(res->outputs[i], s.edid)).value_or("");
        for (int m = 0; m < info->nmode; ++m)
            if (const XRRModeInfo* mi = find_mode(res.get(), info->modes[m])) {
                const OutputMode mode = mode_of(*mi);
                // Several server modes can come to the same size and rate once mode_of has dropped
                // their timings; the list names such a mode once.
                if (!d.has_mode(mode)) d.modes.push_back(mode);
            }
        OutputConfig e;
        e.enabled = false;
        Rotation rotations = RR_Rotate_0;
        // A dark output has no CRTC of its own, so the first it could use is asked instead, only
        // to learn which rotations are possible. Without any CRTC, rotations stays at upright
        // alone.
        const RRCrtc crtc_id = info->crtc ? info->crtc : (info->ncrtc > 0 ? info->crtcs[0] : 0);
        if (crtc_id) {
            auto crtc = owned(rr.XRRGetCrtcInfo(s.dpy, res.get(), crtc_id), rr.XRRFreeCrtcInfo);
            if (crtc) {
                rotations = crtc->rotations;
                // Both tests matter: a CRTC borrowed for its rotations may be showing another
                // output's picture, which must not be taken for this one's.
                if (info->crtc && crtc->mode) {
                    if (const XRRModeInfo* mi = find_mode(res.get(), crtc->mode)) {
                        d.current_mode = mode_of(*mi);
                        e.mode = d.current_mode;
                    }
                    e.enabled = true;
                    e.position = {crtc->x, crtc->y};
                    e.transform = transform_of(crtc->rotation);
                    // The CRTC's width and height are those of the area on the desktop, already
                    // swapped by a quarter turn, so outputs can be compared as they are laid out.
                    lit.push_back({d.connector, info->crtc, crtc->x, crtc->y, crtc->width,
                                   crtc->height, res->outputs[i] == primary});
                }
            }
        }
        d.transforms = transforms_of(rotations);
        e.primary = e.enabled && res->outputs[i] == primary;
        d.hdr_note = "X11 cannot show HDR";
        const auto vrr = s.property(res->outputs[i], s.vrr);
        d.display_reports_vrr = !vrr.empty() && vrr[0] != 0;
        d.vrr_note = d.display_reports_vrr
                         ? "The X11 driver turns it on for full-screen applications; it has no "
                           "switch per display"
                         : "Not offered by the display driver on X11";
        d.scale_note = "X11 scales the whole desktop, not one display";
        // Has to come before the push below, which moves the descriptor and its connector name
        // away.
        out.running.outputs[d.connector] = e;
        out.outputs.push_back(std::move(d));
    }
    // Outputs showing the same picture: the one that is primary (else the first) is the one
    // the others mirror.
    for (std::size_t i = 0; i < lit.size(); ++i) {
        for (std::size_t j = 0; j < lit.size(); ++j) {
            const Geometry &a = lit[i], &b = lit[j];
            if (i == j || a.x != b.x || a.y != b.y || a.w != b.w || a.h != b.h) continue;
            // Of two outputs with the same area exactly one leads. If the second is primary, the
            // first mirrors it; if neither is, the one listed later mirrors the earlier.
            const bool b_leads = b.primary || (!a.primary && j < i);
            if (b_leads) out.running.outputs[a.connector].mirror = b.connector;
        }
    }
    // X11 may run without a primary output; the layout always names one, the output at the
    // origin (else the first that is lit), so a layout read back matches the one applied.
    if (!primary && !lit.empty()) {
        auto first = std::find_if(lit.begin(), lit.end(),
                                  [](const Geometry& g) { return g.x == 0 && g.y == 0; });
        // No lit output starts at the origin, so the first one found takes the role.
        if (first == lit.end()) first = lit.begin();
        out.running.outputs[first->connector].primary = true;
    }
    return out;
}

// ---- Applying a layout: the steps of Connection::apply --------------------------------------

namespace {

// A CRTC as the server runs it now.
struct Crtc {
    // The size is that of the area on the desktop, rotation is the current one and rotations the
    // set it supports. outputs lists what it drives now, possible what it could drive.
    RRCrtc id;
    int x, y;
    unsigned w, h;
    RRMode mode;
    Rotation rotation, rotations;
    std::vector<RROutput> outputs, possible;
};

// Reads all CRTCs or fails: without a full picture, targets_of could not tell which ones to turn
// off. The lists are copied because the server's structure is freed at the end of each round.
std::expected<std::vector<Crtc>, std::string> read_crtcs(const Xrandr& rr, Display* dpy,
                                                         XRRScreenResources* res) {
    std::vector<Crtc> crtcs;
    for (int i = 0; i < res->ncrtc; ++i) {
        auto c = owned(rr.XRRGetCrtcInfo(dpy, res, res->crtcs[i]), rr.XRRFreeCrtcInfo);
        if (!c) return std::unexpected(std::string("the display server did not describe a CRTC"));
        crtcs.push_back({res->crtcs[i], c->x, c->y, c->width, c->height, c->mode, c->rotation,
                         c->rotations, std::vector<RROutput>(c->outputs, c->outputs + c->noutput),
                         std::vector<RROutput>(c->possible, c->possible + c->npossible)});
    }
    return crtcs;
}

// The result points into the vector, so the vector must not be changed while it is in use. It is
// null for an unknown id.
const Crtc* crtc_by_id(const std::vector<Crtc>& crtcs, RRCrtc id) {
    for (const auto& c : crtcs)
        if (c.id == id) return &c;
    return nullptr;
}

// What a connected output is to run.
struct Plan {
    RROutput id;
    std::string connector;
    // Primary is set only together with enabled, and only for outputs the layout names.
    bool enabled = false, primary = false;
    RRMode mode = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0;  // as laid out (a quarter turn swaps them)
    Rotation rotation = RR_Rotate_0;
    // current is the CRTC the output has now, crtc the one assign_crtcs picks; 0 means none. mode
    // is likewise 0 until one is chosen.
    RRCrtc current = 0, crtc = 0;
    std::vector<RRCrtc> possible;
};

// What each connected output is to run: an output the layout names runs as it says, any other
// keeps what it runs; a mirror shows its source's picture, at the same origin.
std::expected<std::vector<Plan>, std::string> plan_outputs(const Xrandr& rr, Display* dpy,
                                                           XRRScreenResources* res,
                                                           const std::vector<Crtc>& crtcs,
                                                           const DisplayConfig& config) {
    // Nothing is changed on the server here. The plans go on to desktop_size, which fills in the
    // sizes, and to assign_crtcs, which fills in the CRTCs.
    std::vector<Plan> plans;
    for (int i = 0; i < res->noutput; ++i) {
        auto info = owned(rr.XRRGetOutputInfo(dpy, res, res->outputs[i]), rr.XRRFreeOutputInfo);
        if (!info || info->connection != RR_Connected) continue;
        Plan p;
        p.id = res->outputs[i];
        p.connector.assign(info->name, std::size_t(info->nameLen));
        p.current = info->crtc;
        p.possible.assign(info->crtcs, info->crtcs + info->ncrtc);
        const Crtc* now = info->crtc ? crtc_by_id(crtcs, info->crtc) : nullptr;
        auto entry = config.outputs.find(p.connector);
        if (entry == config.outputs.end()) {
            // Not named: it keeps what it runs.
            if (now && now->mode) {
                // An unnamed output that runs is planned like the rest, so it counts towards the
                // desktop's size and its CRTC is not given away.
                p.enabled = true;
                p.mode = now->mode;
                p.x = now->x;
                p.y = now->y;
                p.rotation = now->rotation;
            }
            plans.push_back(std::move(p));
            continue;
        }
        const OutputConfig& e = entry->second;
        p.enabled = e.enabled;
        p.primary = e.enabled && e.primary;
        if (e.enabled) {
            if (e.mode) {
                // A layout stores the size and rate but no server id, so the mode is found by
                // comparing what mode_of makes of each one. The loop ends at the first match.
                for (int m = 0; m < info->nmode && !p.mode; ++m)
                    if (const XRRModeInfo* mi = find_mode(res, info->modes[m]);
                        mi && mode_of(*mi) == *e.mode)
                        p.mode = mi->id;
                if (!p.mode)
                    return std::unexpected(fmt::format("output {} does not offer the mode {}",
                                                       p.connector, e.mode->label()));
            } else if (now && now->mode) {
                // Without a mode in the layout, a running output stays at its present one, and a
                // dark one takes the first it offers.
                p.mode = now->mode;
            } else if (info->nmode > 0) {
                p.mode = info->modes[0];  // the preferred ones come first
            } else {
                return std::unexpected(fmt::format("output {} offers no mode", p.connector));
            }
            // Reflections the server was asked for elsewhere are kept.
            p.rotation = Rotation(rotation_of(e.transform) | (now ? now->rotation & 0x30 : 0));
            // Taken over unchecked; desktop_size refuses a negative origin.
            p.x = e.position.first;
            p.y = e.position.second;
        }
        plans.push_back(std::move(p));
    }
    // A mirror shows its source's picture: the same origin.
    for (auto& p : plans) {
        auto entry = config.outputs.find(p.connector);
        // This needs a second pass, since the source may come later in the list than its mirror.
        // Only the origin is copied, not the mode, and a mirror whose source is absent or disabled
        // keeps its own position.
        if (!p.enabled || entry == config.outputs.end() || !entry->second.mirror) continue;
        for (const auto& q : plans)
            if (q.connector == *entry->second.mirror && q.enabled) {
                p.x = q.x;
                p.y = q.y;
            }
    }
    return plans;
}

struct DesktopSize {
    int width = 0, height = 0;
};

// The desktop the enabled outputs span (each output's laid-out size is set on the way), within
// the server's range of screen sizes.
std::expected<DesktopSize, std::string> desktop_size(const Xrandr& rr, Display* dpy, Window root,
                                                     XRRScreenResources* res,
                                                     std::vector<Plan>& plans) {
    int width = 0, height = 0;
    for (auto& p : plans) {
        if (!p.enabled) continue;
        const XRRModeInfo* mi = find_mode(res, p.mode);
        if (!mi) return std::unexpected(fmt::format("output {} lost its mode", p.connector));
        // A quarter turn swaps the sides: 1920 × 1080 turned by 90 degrees takes up 1080 × 1920 of
        // the desktop.
        const bool turned = p.rotation & (RR_Rotate_90 | RR_Rotate_270);
        p.w = turned ? mi->height : mi->width;
        p.h = turned ? mi->width : mi->height;
        if (p.x < 0 || p.y < 0)
            return std::unexpected(
                fmt::format("output {} would start left of or above the desktop", p.connector));
        // The desktop reaches from the origin to the farthest edges. With 1920 × 1080 at (0, 0)
        // and 1280 × 1024 at (1920, 0) it measures 3200 × 1080.
        width = std::max(width, p.x + int(p.w));
        height = std::max(height, p.y + int(p.h));
    }
    // The width is still 0 when no output was enabled; this keeps a layout from turning off the
    // last picture.
    if (width == 0) return std::unexpected(std::string("at least one output must stay enabled"));
    int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
    rr.XRRGetScreenSizeRange(dpy, root, &min_w, &min_h, &max_w, &max_h);
    if (width > max_w || height > max_h)
        return std::unexpected(fmt::format(
            "the layout needs a desktop of {} × {} pixels; this display server allows at most "
            "{} × {}",
            width, height, max_w, max_h));
    // A layout smaller than the server's minimum is valid; the desktop is then larger than the
    // outputs.
    return DesktopSize{std::max(width, min_w), std::max(height, min_h)};
}

// CRTCs: an output keeps the one it has when it is its own; the others take a free one they
// can use, or share one that shows the same picture. Each must be able to turn as asked.
std::expected<void, std::string> assign_crtcs(std::vector<Plan>& plans,
                                              const std::vector<Crtc>& crtcs) {
    // Outputs that keep their CRTC are settled in a pass of their own. Otherwise an output that is
    // newly enabled could take a CRTC that a later one is still running on, and both would have to
    // change.
    std::set<RRCrtc> taken;
    for (auto& p : plans)
        if (p.enabled && p.current)
            if (const Crtc* c = crtc_by_id(crtcs, p.current);
                c && c->outputs.size() == 1 && !taken.contains(p.current)) {
                p.crtc = p.current;
                taken.insert(p.current);
            }
    // A CRTC that drives several outputs was not kept above, as its outputs may now need different
    // pictures, so they look for one here like new ones.
    for (auto& p : plans) {
        if (!p.enabled || p.crtc) continue;
        for (RRCrtc c : p.possible)
            if (!taken.contains(c)) {
                p.crtc = c;
                taken.insert(c);
                break;
            }
        if (p.crtc) continue;
        // One CRTC sends a single picture, so sharing asks for the same mode, origin and rotation,
        // and the CRTC must be among those this output can use. It is tried only when no free one
        // is left.
        for (const auto& q : plans)
            if (q.crtc && q.mode == p.mode && q.x == p.x && q.y == p.y &&
                q.rotation == p.rotation &&
                std::find(p.possible.begin(), p.possible.end(), q.crtc) != p.possible.end())
                p.crtc = q.crtc;
        if (!p.crtc)
            return std::unexpected(
                fmt::format("no display controller is free to drive output {}", p.connector));
    }
    for (const auto& p : plans)
        if (p.enabled) {
            const Crtc* c = crtc_by_id(crtcs, p.crtc);
            // Which rotations are possible depends on the CRTC, so the test has to wait until the
            // choice is made. Reflections are masked out of it.
            if (c && !(c->rotations & (p.rotation & 0xF)))
                return std::unexpected(
                    fmt::format("the display driver cannot rotate output {}", p.connector));
        }
    return {};
}

// What a CRTC is to show.
struct Target {
    // Zero means the CRTC is to be off; the other fields then do not matter.
    RRMode mode = 0;
    int x = 0, y = 0;
    Rotation rotation = RR_Rotate_0;
    std::vector<RROutput> outputs;
};

// Every CRTC's target: off unless an enabled output was given it.
std::map<RRCrtc, Target> targets_of(const std::vector<Crtc>& crtcs,
                                    const std::vector<Plan>& plans) {
    std::map<RRCrtc, Target> targets;
    // Starting with all of them off means that a CRTC no plan uses gets turned off by apply.
    for (const auto& c : crtcs) targets[c.id] = Target{};
    for (const auto& p : plans) {
        if (!p.enabled) continue;
        // Plans that share a CRTC agree on mode, origin and rotation, so writing these again
        // changes nothing; only the list of outputs grows.
        Target& t = targets[p.crtc];
        t.mode = p.mode;
        t.x = p.x;
        t.y = p.y;
        t.rotation = p.rotation;
        t.outputs.push_back(p.id);
    }
    return targets;
}

// Whether the CRTC already shows its target.
bool shows(const Crtc& c, const Target& t) {
    // The copies are sorted because the order of the outputs has no meaning: {A, B} and {B, A} are
    // the same picture.
    auto a = c.outputs, b = t.outputs;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    // Two CRTCs that are both off match whatever position they carry, so none is switched without
    // need.
    return c.mode == t.mode &&
           (!t.mode || (c.x == t.x && c.y == t.y && c.rotation == t.rotation && a == b));
}

}  // namespace

// Everything is read, planned and checked before the first change, so a layout that is refused by
// these steps leaves the screen as it was. The changes then run in one checked body, which reports
// the first X error.
std::expected<void, std::string> Connection::apply(const DisplayConfig& config) {
    State& s = *s_;
    const Xrandr& rr = s.libs->rr;
    if (!s.alive) return std::unexpected(std::string("the display server went away"));
    auto res = owned(rr.XRRGetScreenResourcesCurrent(s.dpy, s.root), rr.XRRFreeScreenResources);
    if (!res) return std::unexpected(std::string("the display server did not list its outputs"));

    auto crtcs = read_crtcs(rr, s.dpy, res.get());
    if (!crtcs) return std::unexpected(std::move(crtcs.error()));
    auto plans = plan_outputs(rr, s.dpy, res.get(), *crtcs, config);
    if (!plans) return std::unexpected(std::move(plans.error()));
    auto size = desktop_size(rr, s.dpy, s.root, res.get(), *plans);
    if (!size) return std::unexpected(std::move(size.error()));
    if (auto assigned = assign_crtcs(*plans, *crtcs); !assigned) return assigned;
    auto targets = targets_of(*crtcs, *plans);
    const int width = size->width, height = size->height;
    const int screen = DefaultScreen(s.dpy);
    const bool resize =
        width != DisplayWidth(s.dpy, screen) || height != DisplayHeight(s.dpy, screen);

    return s.checked([&] {
        // While the server is grabbed, other clients cannot act on a half-finished layout. The
        // release is at the end of the same body, and the sync in checked sends it out.
        s.libs->x.XGrabServer(s.dpy);
        // A CRTC that changes is turned off first when it goes or would stick out of the new
        // desktop while the size changes.
        for (const auto& c : *crtcs) {
            const Target& t = targets[c.id];
            // Skipping what is dark or already right keeps unchanged outputs from flickering.
            if (!c.mode || shows(c, t)) continue;
            // When the desktop shrinks from 3200 to 1920 pixels, a CRTC 1280 wide at x = 1920 ends
            // at 3200 and is outside. The server refuses a size that would cut off a running CRTC,
            // so this loop comes before the resize.
            const bool outside = int(c.x + c.w) > width || int(c.y + c.h) > height;
            if (!t.mode || outside || resize)
                rr.XRRSetCrtcConfig(s.dpy, res.get(), c.id, CurrentTime, 0, 0, None, RR_Rotate_0,
                                    nullptr, 0);
        }
        // For 1920 × 1080 the physical size given is 508 × 286 millimetres.
        if (resize) {
            // Millimetres at 96 dots per inch: what X11 desktops assume without other word.
            rr.XRRSetScreenSize(s.dpy, s.root, width, height, int(std::lround(width * 25.4 / 96)),
                                int(std::lround(height * 25.4 / 96)));
        }
        // The new pictures come last because a CRTC must lie within the screen, which has its
        // final size only now. shows still compares with the state read at the start, so those
        // turned off above are set here.
        for (const auto& c : *crtcs) {
            Target& t = targets[c.id];
            if (!t.mode || shows(c, t)) continue;
            rr.XRRSetCrtcConfig(s.dpy, res.get(), c.id, CurrentTime, t.x, t.y, t.mode, t.rotation,
                                t.outputs.data(), int(t.outputs.size()));
        }
        // Without a primary in the plans the server's present choice stays.
        for (const auto& p : *plans)
            if (p.primary) rr.XRRSetOutputPrimary(s.dpy, s.root, p.id);
        s.libs->x.XUngrabServer(s.dpy);
    });
}

// Reads the ramps of the CRTCs that are on, by CRTC id; the result can be changed with warm and
// handed to set_gamma. A CRTC without ramps is left out, and having none at all is an error.
std::expected<std::map<std::uint64_t, Ramps>, std::string> Connection::gamma() {
    State& s = *s_;
    const Xrandr& rr = s.libs->rr;
    if (!s.alive) return std::unexpected(std::string("the display server went away"));
    auto res = owned(rr.XRRGetScreenResourcesCurrent(s.dpy, s.root), rr.XRRFreeScreenResources);
    if (!res) return std::unexpected(std::string("the display server did not list its outputs"));
    std::map<std::uint64_t, Ramps> out;
    for (int i = 0; i < res->ncrtc; ++i) {
        const RRCrtc id = res->crtcs[i];
        auto info = owned(rr.XRRGetCrtcInfo(s.dpy, res.get(), id), rr.XRRFreeCrtcInfo);
        if (!info || !info->mode) continue;
        if (rr.XRRGetCrtcGammaSize(s.dpy, id) <= 0) continue;
        auto g = owned(rr.XRRGetCrtcGamma(s.dpy, id), rr.XRRFreeGamma);
        if (!g || g->size <= 0) continue;
        Ramps r;
        // The values are copied, as the server's structure is freed at the end of the round.
        r.red.assign(g->red, g->red + g->size);
        r.green.assign(g->green, g->green + g->size);
        r.blue.assign(g->blue, g->blue + g->size);
        out[id] = std::move(r);
    }
    if (out.empty())
        return std::unexpected(std::string("the display driver offers no colour ramps to tint"));
    return out;
}

std::expected<void, std::string> Connection::set_gamma(
    const std::map<std::uint64_t, Ramps>& ramps) {
    State& s = *s_;
    const Xrandr& rr = s.libs->rr;
    if (!s.alive) return std::unexpected(std::string("the display server went away"));
    return s.checked([&] {
        for (const auto& [id, r] : ramps) {
            const int size = rr.XRRGetCrtcGammaSize(s.dpy, RRCrtc(id));
            // A ramp whose length no longer fits the CRTC is passed over and the others are still
            // set. Only red is compared, so the three channels must have equal lengths, as they do
            // from gamma and warm.
            if (size <= 0 || std::size_t(size) != r.red.size()) continue;
            auto g = owned(rr.XRRAllocGamma(size), rr.XRRFreeGamma);
            if (!g) continue;
            std::copy(r.red.begin(), r.red.end(), g->red);
            std::copy(r.green.begin(), r.green.end(), g->green);
            std::copy(r.blue.begin(), r.blue.end(), g->blue);
            rr.XRRSetCrtcGamma(s.dpy, RRCrtc(id), g.get());
        }
    });
}

// ---- Night Light --------------------------------------------------------------------------

std::array<double, 3> white_point(std::uint32_t kelvin) {
    // A fit of the black-body colour over 1000-40000 K, in 0-255 per channel.
    auto raw = [](double k) {
        // The formulas work in hundreds of kelvin, so 3000 K is t = 30.
        const double t = k / 100.0;
        double r, g, b;
        if (t <= 66) {
            r = 255;
            g = 99.4708025861 * std::log(t) - 161.1195681661;
            // Blue is nothing up to 1900 K. Above that t - 10 is greater than 9, so the logarithm
            // is defined.
            b = t <= 19 ? 0 : 138.5177312231 * std::log(t - 10) - 305.0447927307;
        } else {
            r = 329.698727446 * std::pow(t - 60, -0.1332047592);
            g = 288.1221695283 * std::pow(t - 60, -0.0755148492);
            b = 255;
        }
        return std::array<double, 3>{std::clamp(r, 0.0, 255.0), std::clamp(g, 0.0, 255.0),
                                     std::clamp(b, 0.0, 255.0)};
    };
    // Values outside the range are moved to its ends: 0 acts as 1000 K, and anything above 6500 K
    // leaves the colours alone.
    const double k = std::clamp<double>(kelvin, 1000, 6500);
    // Relative to daylight (6500 K), so 6500 K leaves a ramp unchanged.
    const auto base = raw(6500), w = raw(k);
    std::array<double, 3> out{};
    // For 3000 K the factors are about 1.0 for red, 0.70 for green and 0.44 for blue. The upper
    // limit of 1 means a ramp is dimmed but never raised.
    for (int i = 0; i < 3; ++i) out[i] = std::clamp(w[i] / base[i], 0.0, 1.0);
    return out;
}

// The base should be the ramp as it was before any tint: warming a result again multiplies the
// factors a second time and makes it darker.
Ramps warm(const Ramps& base, std::uint32_t kelvin) {
    const auto f = white_point(kelvin);
    auto scale = [](const std::vector<std::uint16_t>& in, double factor) {
        // The factors are at most 1, so the rounded product still fits 16 bits; 65535 at 0.44
        // becomes 28835. An empty channel gives an empty one.
        std::vector<std::uint16_t> out(in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
            out[i] = std::uint16_t(std::lround(double(in[i]) * factor));
        return out;
    };
    return Ramps{scale(base.red, f[0]), scale(base.green, f[1]), scale(base.blue, f[2])};
}

}  // namespace prefbase::hardware::xrandr
