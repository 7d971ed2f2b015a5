#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <media/notification_sound.hpp>
#include <string>
#include <string_view>

#include "device_call.hpp"

namespace media::notification_sound {

namespace {

bool on_path(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string_view rest(path);
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::string_view dir = rest.substr(0, colon);
        if (!dir.empty()) {
            std::filesystem::path p = std::filesystem::path(dir) / program;
            if (::access(p.c_str(), X_OK) == 0 && std::filesystem::is_regular_file(p)) return true;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

}  // namespace

SoundBackend sound_backend() {
    auto configured = device::store().read([](const detail::Json& d) -> std::optional<std::string> {
        auto it = d.find("audio");
        if (it == d.end() || !it->is_object()) return std::nullopt;
        return detail::opt_str(*it, "notification_sound_backend");
    });
    if (configured && *configured) {
        if (**configured == "theme") return SoundBackend::SessionSoundTheme;
        if (**configured == "pipewire") return SoundBackend::PipeWireSessionRoute;
        if (**configured == "unavailable") return SoundBackend::Unavailable;
    }
    if (on_path("canberra-gtk-play")) return SoundBackend::SessionSoundTheme;
    if (on_path("pw-play")) return SoundBackend::PipeWireSessionRoute;
    return SoundBackend::Unavailable;
}

}  // namespace media::notification_sound
