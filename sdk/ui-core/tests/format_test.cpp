/*
 * Checks the exact text of byte counts in steps of 1000 (bytes_si) and of 1024 (bytes), from one
 * table of inputs.
 */
#include "vyrn_ui/format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace vyrn_ui {
namespace {

TEST(Format, ByteCountsInSiAndBinaryUnits) {
    struct Case {
        uint64_t n;
        const char* si;
        const char* binary;
    };
    // The binary column has its own rounding edge: 1'048'535 / 1024 is 1023.96, which one decimal
    // would turn into 1024.0, so 1.0 MiB is expected.
    const Case cases[] = {
        {0, "0 bytes", "0 bytes"},
        {1, "1 byte", "1 byte"},
        {512, "512 bytes", "512 bytes"},
        {999, "999 bytes", "999 bytes"},
        {1000, "1.0 kB", "1000 bytes"},
        {1023, "1.0 kB", "1023 bytes"},
        {1024, "1.0 kB", "1.0 KiB"},
        {1536, "1.5 kB", "1.5 KiB"},
        {5'000'000, "5.0 MB", "4.8 MiB"},
        // Rounding up to the next unit reads "1.0 MB", never "1000.0 kB".
        {999'950, "1.0 MB", "976.5 KiB"},
        {1'048'535, "1.0 MB", "1.0 MiB"},
        {1'500'000'000, "1.5 GB", "1.4 GiB"},
        {1'610'612'736, "1.6 GB", "1.5 GiB"},
        {1'000'000'000'000, "1.0 TB", "931.3 GiB"},
        {std::numeric_limits<uint64_t>::max(), "18.4 EB", "16.0 EiB"},
    };
    for (const Case& c : cases) {
        // EXPECT lets the remaining rows run after a mismatch; the streamed count tells which row
        // failed.
        EXPECT_EQ(format::bytes_si(c.n), c.si) << c.n;
        EXPECT_EQ(format::bytes(c.n), c.binary) << c.n;
    }
}

}  // namespace
}  // namespace vyrn_ui
