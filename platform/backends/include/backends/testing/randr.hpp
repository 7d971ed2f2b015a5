#pragma once
// For tests: the test's own RandR connection to a private Xvfb, to give its output more modes
// and to read back what the server runs, independently of the code under test. Xvfb drops the
// modes a client made when that client leaves, so the connection lives as long as the test.
// Includes Xlib (its macros None, Bool, Status): a file using it is compiled on its own and
// links X11 and Xrandr.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace backends::testing {

class RandrScreen {
  public:
    explicit RandrScreen(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
        if (dpy_) root_ = DefaultRootWindow(dpy_);
    }
    RandrScreen(const RandrScreen&) = delete;
    RandrScreen& operator=(const RandrScreen&) = delete;
    ~RandrScreen() {
        if (dpy_) XCloseDisplay(dpy_);
    }
    bool opened() const { return dpy_ != nullptr; }

    // The first output's connector name ("screen" on Xvfb).
    std::string output_name() {
        std::string name;
        with_output([&](XRRScreenResources*, RROutput, XRROutputInfo* info) {
            name.assign(info->name, std::size_t(info->nameLen));
        });
        return name;
    }

    // Gives the first output a mode of `width` × `height` refreshed `hz` times a second.
    bool add_mode(unsigned width, unsigned height, unsigned hz) {
        bool ok = false;
        with_output([&](XRRScreenResources*, RROutput output, XRROutputInfo*) {
            XRRModeInfo m{};
            const std::string name =
                std::to_string(width) + "x" + std::to_string(height) + "_" + std::to_string(hz);
            m.width = width;
            m.height = height;
            m.hTotal = width + 160;
            m.vTotal = height + 30;
            m.dotClock = (unsigned long)hz * m.hTotal * m.vTotal;
            m.name = const_cast<char*>(name.c_str());
            m.nameLength = (unsigned)name.size();
            const RRMode id = XRRCreateMode(dpy_, root_, &m);
            XRRAddOutputMode(dpy_, output, id);
            XSync(dpy_, False);
            ok = id != 0;
        });
        return ok;
    }

    // Runs the first output at its mode of that size and rate, as another program would.
    bool set_mode(unsigned width, unsigned height, unsigned hz) {
        bool ok = false;
        with_output([&](XRRScreenResources* res, RROutput output, XRROutputInfo* info) {
            if (!info->crtc) return;
            for (int i = 0; i < res->nmode; ++i) {
                const XRRModeInfo& m = res->modes[i];
                const double dots = double(m.hTotal) * m.vTotal;
                if (m.width != width || m.height != height || dots <= 0 ||
                    std::lround(m.dotClock / dots) != long(hz))
                    continue;
                ok = XRRSetCrtcConfig(dpy_, res, info->crtc, CurrentTime, 0, 0, m.id, RR_Rotate_0,
                                      &output, 1) == RRSetConfigSuccess;
                XSync(dpy_, False);
                return;
            }
        });
        return ok;
    }

    struct Running {
        unsigned width = 0, height = 0;
        std::uint32_t refresh_mhz = 0;
        int x = 0, y = 0;
        bool operator==(const Running&) const = default;
    };
    // What the first output runs now, or nothing when it is off.
    std::optional<Running> running() {
        std::optional<Running> out;
        with_output([&](XRRScreenResources* res, RROutput, XRROutputInfo* info) {
            if (!info->crtc) return;
            XRRCrtcInfo* c = XRRGetCrtcInfo(dpy_, res, info->crtc);
            if (!c) return;
            for (int i = 0; i < res->nmode; ++i) {
                const XRRModeInfo& m = res->modes[i];
                if (m.id != c->mode) continue;
                const double dots = double(m.hTotal) * m.vTotal;
                out = Running{m.width, m.height,
                              dots > 0 ? std::uint32_t(std::lround(m.dotClock * 1000.0 / dots)) : 0,
                              c->x, c->y};
            }
            XRRFreeCrtcInfo(c);
        });
        return out;
    }

    // The colour ramps of the first output's CRTC: red, green and blue, one after the other.
    std::vector<std::uint16_t> ramps() {
        std::vector<std::uint16_t> out;
        with_output([&](XRRScreenResources*, RROutput, XRROutputInfo* info) {
            if (!info->crtc) return;
            XRRCrtcGamma* g = XRRGetCrtcGamma(dpy_, info->crtc);
            if (!g) return;
            out.assign(g->red, g->red + g->size);
            out.insert(out.end(), g->green, g->green + g->size);
            out.insert(out.end(), g->blue, g->blue + g->size);
            XRRFreeGamma(g);
        });
        return out;
    }

    // Sets the first output's ramps to a straight line from black to full (Xvfb starts with all
    // zero, which no tint could change).
    bool set_linear_ramps() {
        bool ok = false;
        with_output([&](XRRScreenResources*, RROutput, XRROutputInfo* info) {
            if (!info->crtc) return;
            const int size = XRRGetCrtcGammaSize(dpy_, info->crtc);
            if (size <= 1) return;
            XRRCrtcGamma* g = XRRAllocGamma(size);
            for (int i = 0; i < size; ++i)
                g->red[i] = g->green[i] = g->blue[i] =
                    (unsigned short)(65535.0 * i / (size - 1) + 0.5);
            XRRSetCrtcGamma(dpy_, info->crtc, g);
            XRRFreeGamma(g);
            XSync(dpy_, False);
            ok = true;
        });
        return ok;
    }

  private:
    template <class F>
    void with_output(F body) {
        if (!dpy_) return;
        XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy_, root_);
        if (!res) return;
        if (res->noutput > 0)
            if (XRROutputInfo* info = XRRGetOutputInfo(dpy_, res, res->outputs[0])) {
                body(res, res->outputs[0], info);
                XRRFreeOutputInfo(info);
            }
        XRRFreeScreenResources(res);
    }

    Display* dpy_ = nullptr;
    Window root_ = 0;
};

}  // namespace backends::testing
