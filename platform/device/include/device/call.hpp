#pragma once
// Helpers for services backed by the simulated device: each call first honours
// the "faults" member under "<module>.<operation>", then reads or changes the
// document; and small readers of document members.

#include <device/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vyrn_rt/watchdog.h"

namespace device::calls {

using device::Json;

template <class F>
auto read_op(std::string_view op, F&& fn) {
    vyrn_rt::ServiceCall marker("simulated device", op);
    auto& s = device::store();
    using R = decltype(s.read(std::forward<F>(fn)));
    if (auto f = s.fault(op)) return R(std::unexpected(std::move(*f)));
    return s.read(std::forward<F>(fn));
}

template <class F>
auto update_op(std::string_view op, F&& fn) {
    vyrn_rt::ServiceCall marker("simulated device", op);
    auto& s = device::store();
    using R = decltype(s.update(std::forward<F>(fn)));
    if (auto f = s.fault(op)) return R(std::unexpected(std::move(*f)));
    return s.update(std::forward<F>(fn));
}

// The element of `arr` whose `key` member equals `value`, or nullptr.
inline Json* find_by(Json& arr, std::string_view key, std::string_view value) {
    if (!arr.is_array()) return nullptr;
    for (auto& e : arr) {
        auto it = e.find(key);
        if (it != e.end() && it->is_string() && it->get_ref<const std::string&>() == value)
            return &e;
    }
    return nullptr;
}
inline const Json* find_by(const Json& arr, std::string_view key, std::string_view value) {
    return find_by(const_cast<Json&>(arr), key, value);
}

// A string member, or `fallback` when it is absent or not a string.
inline std::string str_or(const Json& obj, std::string_view key, std::string fallback = {}) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string()) return fallback;
    return it->get<std::string>();
}
inline bool bool_or(const Json& obj, std::string_view key, bool fallback = false) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_boolean()) return fallback;
    return it->get<bool>();
}
// A non-negative integer member (hand-written files hold signed numbers too).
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

}  // namespace device::calls
