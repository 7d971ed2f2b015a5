#pragma once
// The four kinds of external account, as the pane and its forms number them.

#include <cstdint>

namespace settings {

enum class AccountKind : std::uint8_t { Mail = 0, CalDav = 1, WebDav = 2, Nextcloud = 3 };

}  // namespace settings
