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

void event(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    spdlog::level::level_enum l = spdlog::level::info;
    switch (level) {
        case Level::Trace:
            l = spdlog::level::trace;
            break;
        case Level::Debug:
            l = spdlog::level::debug;
            break;
        case Level::Info:
            l = spdlog::level::info;
            break;
        case Level::Warn:
            l = spdlog::level::warn;
            break;
        case Level::Error:
            l = spdlog::level::err;
            break;
    }
    if (!spdlog::should_log(l)) return;
    spdlog::log(l, "{}", format_event(target, message, fields));
}

}  // namespace vyrn_rt::log
