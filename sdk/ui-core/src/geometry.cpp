#include "vyrn_ui/geometry.h"

#include <time.h>

#include <algorithm>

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
    // Past a day the exact figure does not matter (and the product would not fit).
    if (seconds - n.seconds > 86'400)
        return std::min<int64_t>(seconds - n.seconds, int64_t(1) << 40) * 1000;
    int64_t ns = (seconds - n.seconds) * 1'000'000'000 + (int64_t(nanos) - int64_t(n.nanos));
    // Rounded up: a sleep of that long reaches the deadline, never wakes just before it.
    return ns <= 0 ? 0 : (ns + 999'999) / 1'000'000;
}

}  // namespace vyrn_ui
