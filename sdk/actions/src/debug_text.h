#pragma once
// Quoting of texts in the record form used by diagnostics.

#include <string>
#include <string_view>

namespace vyrn_actions::detail {

// `ab"c` -> `"ab\"c"`, with backslashes and control characters escaped.
std::string debug_quote(std::string_view text);

}  // namespace vyrn_actions::detail
