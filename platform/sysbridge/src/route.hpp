#pragma once
// Where a call of a component goes, by the backend rule: the real service (true), the simulated
// device (false), or nowhere, with what is missing (the error every call then answers with).

#include <backends/backends.hpp>
#include <expected>
#include <string>

namespace sysbridge::detail {

inline std::expected<bool, std::string> route(const backends::Choice& c) {
    if (c.unavailable()) return std::unexpected(c.missing());
    return c.real();
}

}  // namespace sysbridge::detail
