#pragma once
// The error side of a media call's result, from its message.

#include <expected>
#include <string>
#include <utility>

namespace media::detail {

inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected(std::move(text));
}

}  // namespace media::detail
