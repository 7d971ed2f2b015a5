#pragma once
// A binding of one of a section's fixed actions: the action is always published, so a missing
// one means the program itself is broken, and it ends with the promise that was broken.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace settings::panes {

template <class T>
T expect_binding(std::optional<T> binding, const char* message) {
    if (!binding) {
        std::fprintf(stderr, "%s\n", message);
        std::abort();
    }
    return std::move(*binding);
}

}  // namespace settings::panes
