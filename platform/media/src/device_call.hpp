#pragma once
// Faults first ("media.<operation>"), then the device document.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <device/json.hpp>

namespace media::detail {

using device::Json;

template <class F>
auto update_op(std::string_view op, F&& fn) {
    auto& s = device::store();
    using R = decltype(s.update(std::forward<F>(fn)));
    if (auto f = s.fault(op)) return R(std::unexpected(std::move(*f)));
    return s.update(std::forward<F>(fn));
}

inline std::optional<unsigned> opt_uint(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer()) return std::nullopt;
    auto v = it->get<long long>();
    if (v < 0 || v > 0xffffffffLL) return std::nullopt;
    return static_cast<unsigned>(v);
}

inline std::optional<std::string> opt_str(const Json& obj, std::string_view key) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

inline bool bool_or(const Json& obj, std::string_view key, bool fallback = false) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_boolean()) return fallback;
    return it->get<bool>();
}

// The sound service's part of the document, or an error when it is not running.
template <class J>
std::expected<J*, std::string> service(J& d) {
    if (!d.contains("audio") || !d["audio"].is_object()) return std::unexpected(std::string("the sound service is not running"));
    auto& a = d["audio"];
    auto state = opt_str(a, "service");
    if (state && *state != "running") return std::unexpected(std::string("the sound service is not running"));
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
