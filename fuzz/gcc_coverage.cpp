// Coverage for libFuzzer from g++'s instrumentation, for a machine whose clang cannot compile
// the code (clang before 16 rejects libstdc++ 12's std::expected). g++ offers only the
// "trace-pc" callback, which libFuzzer no longer reads, so scripts/fuzz links with
// --wrap=__sanitizer_cov_trace_pc and each call lands here instead: the caller's address is
// hashed into a table of 8-bit counters that libFuzzer takes as its coverage. The comparison
// callbacks of "trace-cmp" go to libFuzzer as they are, except the two for floating point,
// which it does not have. Built without instrumentation or sanitizers.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(std::uint8_t* start, std::uint8_t* stop);

namespace {

constexpr std::size_t kCounters = std::size_t{1} << 16;
alignas(64) std::uint8_t counters[kCounters];

__attribute__((constructor)) void register_counters() {
    __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
}

}  // namespace

extern "C" void __wrap___sanitizer_cov_trace_pc() {
    auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
    pc ^= pc >> 17;
    pc *= 0x9E3779B97F4A7C15ull;
    ++counters[(pc >> 48) & (kCounters - 1)];
}

extern "C" void __sanitizer_cov_trace_cmpf(float, float) {}
extern "C" void __sanitizer_cov_trace_cmpd(double, double) {}
