#include "vyrn_ui/geometry.h"

#include <time.h>

namespace vyrn_ui {

Deadline Deadline::now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return {int64_t(ts.tv_sec), uint32_t(ts.tv_nsec)};
}

Deadline Deadline::after_ms(int64_t ms) {
    Deadline d = now();
    int64_t ns = int64_t(d.nanos) + (ms % 1000) * 1000000;
    d.seconds += ms / 1000 + ns / 1000000000;
    ns %= 1000000000;
    if (ns < 0) {
        ns += 1000000000;
        d.seconds -= 1;
    }
    d.nanos = uint32_t(ns);
    return d;
}

int64_t Deadline::millis_from_now() const {
    Deadline n = now();
    int64_t ms = (seconds - n.seconds) * 1000 + (int64_t(nanos) - int64_t(n.nanos)) / 1000000;
    return ms < 0 ? 0 : ms;
}

}  // namespace vyrn_ui
