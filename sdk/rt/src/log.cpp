#include "vyrn_rt/log.h"

#include <spdlog/spdlog.h>

namespace vyrn_rt::log {

namespace {
bool needs_quotes(std::string_view v) {
    if (v.empty()) return true;
    for (char c : v) {
        if (c == ' ' || c == '"' || c == '=' || c == '\n' || c == '\t') return true;
    }
    return false;
}

void append_value(std::string& out, std::string_view v) {
    if (!needs_quotes(v)) {
        out += v;
        return;
    }
    out.push_back('"');
    for (char c : v) {
        if (c == '"' || c == '\\') out.push_back('\\');
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out.push_back(c);
    }
    out.push_back('"');
}
}  // namespace

std::string format_event(std::string_view target, std::string_view message,
                         std::initializer_list<Field> fields) {
    std::string out;
    out.reserve(target.size() + message.size() + 16 * fields.size());
    out += target;
    out += ": ";
    out += message;
    for (const auto& f : fields) {
        out.push_back(' ');
        out += f.name;
        out.push_back('=');
        append_value(out, f.value);
    }
    return out;
}

namespace {

spdlog::level::level_enum spdlog_level(Level level) {
    switch (level) {
        case Level::Trace:
            return spdlog::level::trace;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Info:
            return spdlog::level::info;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Error:
            return spdlog::level::err;
    }
    return spdlog::level::info;
}

}  // namespace

bool enabled(Level level) { return spdlog::should_log(spdlog_level(level)); }

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    const auto l = spdlog_level(level);
    if (!spdlog::should_log(l)) return;
    spdlog::log(l, "{}", format_event(target, message, fields));
}

}  // namespace vyrn_rt::log
