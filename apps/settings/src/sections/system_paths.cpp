/*
 * Keeps one process-wide SystemPaths behind a mutex; readers get a copy, which a later
 * set_system_paths leaves unchanged.
 */
#include "settings/sections/system_paths.h"

#include <mutex>
#include <utility>

namespace settings::sections {

namespace {
std::mutex g_mutex;
SystemPaths g_paths;
}  // namespace

SystemPaths system_paths() {
    std::lock_guard lock(g_mutex);
    return g_paths;
}

void set_system_paths(SystemPaths paths) {
    std::lock_guard lock(g_mutex);
    g_paths = std::move(paths);
}

}  // namespace settings::sections
