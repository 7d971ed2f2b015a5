#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <textutil/textutil.hpp>

#include "timedexec/timedexec.hpp"

namespace timedexec {

namespace {
bool executable(const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}
}  // namespace

std::optional<std::filesystem::path> find_program(std::string_view program) {
    if (program.empty()) return std::nullopt;
    if (program.find('/') != std::string_view::npos) {
        std::filesystem::path p(program);
        if (executable(p)) return p;
        return std::nullopt;
    }
    const char* path = std::getenv("PATH");
    for (const auto& dir : textutil::split(path ? path : "/usr/local/bin:/usr/bin:/bin", ':')) {
        if (dir.empty()) continue;  // an empty entry would mean the working directory
        auto candidate = std::filesystem::path(dir) / program;
        if (executable(candidate)) return candidate;
    }
    return std::nullopt;
}

}  // namespace timedexec
