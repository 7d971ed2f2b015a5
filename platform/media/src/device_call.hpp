#pragma once
// The device call helpers ("media.<operation>" faults first), and the sound service's part
// of the document.

#include <device/call.hpp>
#include <expected>
#include <string>

namespace media::detail {

using namespace device::calls;

// The sound service's part of the document, or an error when it is not running.
template <class J>
std::expected<J*, std::string> service(J& d) {
    if (!d.contains("audio") || !d["audio"].is_object())
        return std::unexpected(std::string("the sound service is not running"));
    auto& a = d["audio"];
    auto state = opt_str(a, "service");
    if (state && *state != "running")
        return std::unexpected(std::string("the sound service is not running"));
    return &a;
}

template <class J>
J* node_in(J& list, unsigned id) {
    if (!list.is_array()) return nullptr;
    for (auto& n : list)
        if (opt_uint(n, "id") == id) return &n;
    return nullptr;
}

}  // namespace media::detail
