/*
 * Turns argument, binding and action errors into text. Argument and binding errors have two forms:
 * a record form for diagnostics, whose texts go through debug_quote, and a plain sentence that
 * inserts them as they are. A binding error caused by bad arguments wraps the text of the inner
 * argument error in the same form, so both levels must be changed together. Action errors have the
 * sentence form alone.
 */
#include "vyrn_actions/error.h"

#include <fmt/format.h>

#include "debug_text.h"

namespace vyrn_actions {

// The views point at string literals, so callers may keep them for the life of the program.
std::string_view param_kind_name(ParamKind kind) {
    switch (kind) {
        case ParamKind::Text:
            return "Text";
        case ParamKind::Integer:
            return "Integer";
        case ParamKind::Number:
            return "Number";
        case ParamKind::Boolean:
            return "Boolean";
        case ParamKind::Object:
            return "Object";
        case ParamKind::Array:
            return "Array";
        case ParamKind::Resource:
            return "Resource";
        case ParamKind::DateTime:
            return "DateTime";
        case ParamKind::Secret:
            return "Secret";
    }
    // Reached only by a value outside the enumerators above, since the switch has no default.
    return "Text";
}

namespace {

// An empty list gives `[]`; the texts a and b give `["a", "b"]`.
std::string quoted_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += ", ";
        out += detail::debug_quote(items[i]);
    }
    return out + "]";
}

}  // namespace

std::string debug_string(const ArgError& error) {
    using detail::debug_quote;
    // The branches are chosen at compile time for each alternative, and the explicit return type
    // makes all of them yield std::string.
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ArgMissing>) {
                // Doubled braces are fmt's escape for literal ones: the name volume gives `Missing
                // { name: "volume" }`.
                return fmt::format("Missing {{ name: {} }}", debug_quote(e.name));
            } else if constexpr (std::is_same_v<T, ArgWrongType>) {
                return fmt::format("WrongType {{ name: {}, expected: {}, got: {} }}",
                                   debug_quote(e.name), param_kind_name(e.expected),
                                   param_kind_name(e.got));
            } else if constexpr (std::is_same_v<T, ArgNotAllowed>) {
                return fmt::format("NotAllowed {{ name: {}, value: {}, allowed: {} }}",
                                   debug_quote(e.name), debug_quote(e.value),
                                   quoted_list(e.allowed));
            } else if constexpr (std::is_same_v<T, ArgUnknown>) {
                return fmt::format("Unknown {{ name: {} }}", debug_quote(e.name));
            } else if constexpr (std::is_same_v<T, ArgConstraint>) {
                return fmt::format("Constraint {{ name: {}, reason: {} }}", debug_quote(e.name),
                                   debug_quote(e.reason));
            } else {
                // Takes every alternative not named above, so a new one added to ArgError would
                // compile and be printed as Unrepresentable until it gets its own branch.
                return fmt::format("Unrepresentable {{ name: {} }}", debug_quote(e.name));
            }
        },
        error);
}

std::string display_string(const ArgError& error) {
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, ArgMissing>) {
                return fmt::format("missing argument `{}`", e.name);
            } else if constexpr (std::is_same_v<T, ArgWrongType>) {
                return fmt::format("argument `{}` must be {}, got {}", e.name,
                                   param_kind_name(e.expected), param_kind_name(e.got));
            } else if constexpr (std::is_same_v<T, ArgNotAllowed>) {
                // The allowed values are left out here; only the record form lists them.
                return fmt::format("argument `{}` does not allow \"{}\"", e.name, e.value);
            } else if constexpr (std::is_same_v<T, ArgUnknown>) {
                return fmt::format("unknown argument `{}`", e.name);
            } else if constexpr (std::is_same_v<T, ArgConstraint>) {
                // The reason follows the name directly, so it has to read as a predicate: "must be
                // positive" gives "argument `n` must be positive".
                return fmt::format("argument `{}` {}", e.name, e.reason);
            } else {
                return fmt::format("argument `{}` cannot be represented", e.name);
            }
        },
        error);
}

std::string ActionBindingError::debug_string() const {
    if (const auto* e = std::get_if<ActionNotExported>(&value)) {
        return fmt::format("ActionNotExported {{ action: {}, resource: {} }}",
                           detail::debug_quote(e->action), detail::debug_quote(e->resource));
    }
    // The namespace is needed: inside this member the plain name finds the member itself, which
    // takes no argument. std::get throws if the value holds neither of the two alternatives.
    return fmt::format("InvalidArguments({})",
                       vyrn_actions::debug_string(std::get<InvalidArguments>(value).error));
}

std::string ActionBindingError::display_string() const {
    if (const auto* e = std::get_if<ActionNotExported>(&value)) {
        return fmt::format("action `{}` is not exported by resource `{}`", e->action, e->resource);
    }
    return fmt::format("invalid arguments: {}",
                       vyrn_actions::display_string(std::get<InvalidArguments>(value).error));
}

std::string ActionError::display_string() const {
    switch (kind) {
        case Kind::Encode:
            return fmt::format("failed to encode action: {}", message);
        case Kind::InvalidArguments:
            return fmt::format("invalid arguments: {}", message);
        case Kind::Decode:
            return fmt::format("failed to decode payload for `{}`: {}", handler, message);
        case Kind::UnknownAction:
            // The message is not shown for this kind; the handler name alone identifies the
            // failure.
            return fmt::format("no handler for action `{}`", handler);
        case Kind::Apply:
            return fmt::format("action failed: {}", message);
        case Kind::Transport:
            return fmt::format("could not deliver change: {}", message);
    }
    // A kind outside the enumerators falls back to the bare message.
    return message;
}

}  // namespace vyrn_actions
