#pragma once
// Structured log events: a level, a target naming the module ("vyrn::settings"), a message
// and named fields, written through spdlog as
//   [warn] vyrn::settings: audio pane dispatch failed op=set_volume error="..."
// Field values are quoted when they hold spaces or quotes. Never pass a secret as a field.
// This is the program's one way of logging: code logs through it rather than through spdlog.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace vyrn_rt::log {

enum class Level { Trace, Debug, Info, Warn, Error };

struct Field {
    std::string_view name;
    std::string value;
    Field(std::string_view n, std::string_view v) : name(n), value(v) {}
    Field(std::string_view n, const char* v) : name(n), value(v) {}
    Field(std::string_view n, const std::string& v) : name(n), value(v) {}
    Field(std::string_view n, bool v) : name(n), value(v ? "true" : "false") {}
    template <typename N>
    requires std::is_arithmetic_v<N> Field(std::string_view n, N v)
        : name(n), value(std::to_string(v)) {}
};

// The line as it is written (without the level), for tests.
std::string format_event(std::string_view target, std::string_view message,
                         std::initializer_list<Field> fields);

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});

// Whether an event of `level` is written now: a caller on a hot path skips making the fields
// of one that is not.
bool enabled(Level level);

inline void debug(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    event(Level::Debug, target, message, fields);
}
inline void info(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    event(Level::Info, target, message, fields);
}
inline void warn(std::string_view target, std::string_view message,
                 std::initializer_list<Field> fields = {}) {
    event(Level::Warn, target, message, fields);
}
inline void error(std::string_view target, std::string_view message,
                  std::initializer_list<Field> fields = {}) {
    event(Level::Error, target, message, fields);
}

}  // namespace vyrn_rt::log
