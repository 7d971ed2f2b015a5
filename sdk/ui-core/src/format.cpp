/*
 * Turns byte counts into short text with one decimal, in steps of 1024 or 1000; counts below one
 * step are written out in full.
 */
#include "vyrn_ui/format.h"

#include <fmt/format.h>

namespace vyrn_ui::format {

namespace {

__extension__ typedef unsigned __int128 u128;

std::string scaled(uint64_t n, uint64_t base, const char* const* units, int unit_count) {
    if (n < base) return n == 1 ? std::string("1 byte") : fmt::format("{} bytes", n);
    // Pick the unit on the rounded value, so 999,950 bytes read "1.0 MB", not "1000.0 kB".
    u128 unit = base;
    int idx = 0;
    for (;;) {
        // Rounds to the nearest tenth: 1536 with a unit of 1024 gives 15, read as 1.5. The wide
        // type is needed because n * 10 can pass 64 bits.
        u128 tenths = (u128(n) * 10 + unit / 2) / unit;
        if (tenths < u128(base) * 10 || idx + 1 == unit_count) {
            uint64_t t = uint64_t(tenths);
            return fmt::format("{}.{} {}", t / 10, t % 10, units[idx]);
        }
        unit *= base;
        ++idx;
    }
}

}  // namespace

std::string bytes(uint64_t n) {
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    return scaled(n, 1024, units, 6);
}

std::string bytes_si(uint64_t n) {
    static const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    return scaled(n, 1000, units, 6);
}

}  // namespace vyrn_ui::format
