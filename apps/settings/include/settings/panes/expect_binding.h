#pragma once
// A pane's control bound to an action its section always publishes: a missing action means the
// program itself is broken, so it ends with the broken promise rather than show a dead control.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <utility>

namespace settings::panes {

template <class T>
T expect_binding(std::optional<T> binding, const char* message) {
    if (!binding) {
        std::fprintf(stderr, "internal error: entered unreachable code: %s\n", message);
        std::abort();
    }
    return std::move(*binding);
}

}  // namespace settings::panes
