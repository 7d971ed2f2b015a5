/*
 * Turns plain conditions into an OperationCheck: a condition that holds gives the default,
 * successful check, a failed one carries the caller's refusal text.
 */
#pragma once
// Small pieces the sections' operation checks are written with.

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>

#include "settings/operations/validation.h"
#include "settings/overloaded.h"

namespace settings::checks {

using ::settings::overloaded;

using Labels = std::initializer_list<std::string_view>;

// A braced list deduces no Range, so the default Labels lets callers write one_of(value, {"a",
// "b"}).
template <class Range = Labels>
bool one_of(std::string_view value, const Range& labels) {
    return std::find(std::begin(labels), std::end(labels), value) != std::end(labels);
}

inline OperationCheck require(bool ok, std::string_view refusal) {
    if (ok) return {};
    return std::unexpected(std::string(refusal));
}

// Both ends pass; 1.01, NaN and infinity are refused.
inline OperationCheck in_unit_range(double value, std::string_view refusal) {
    return require(std::isfinite(value) && value >= 0.0 && value <= 1.0, refusal);
}

}  // namespace settings::checks
