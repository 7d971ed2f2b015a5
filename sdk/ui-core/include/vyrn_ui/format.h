#pragma once
// Byte counts as text for people.

#include <cstdint>
#include <string>

namespace vyrn_ui::format {

// Binary units with one decimal: "1.4 GiB", "512.0 KiB"; below 1024: "512 bytes", "1 byte".
std::string bytes(uint64_t n);
// SI units with one decimal: "1.5 GB", "12.3 kB"; below 1000: "999 bytes", "1 byte".
std::string bytes_si(uint64_t n);

}  // namespace vyrn_ui::format
