#pragma once
// Ids that come from outside (account ids, provider ids) may end up next to file names, so
// they are kept to plain names: never empty, no path separators, no "..", no NUL or other
// control characters, at most 255 bytes.

#include <expected>
#include <string>
#include <string_view>

namespace accounts {

// Ok, or a text saying why the id is refused; `what` names the id ("account id").
std::expected<void, std::string> check_id(std::string_view id, std::string_view what = "id");

}  // namespace accounts
