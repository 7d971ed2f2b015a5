
/*
 * Decides which route plays notification sounds. With a simulated audio backend the device
 * document may name the answer; otherwise, or when it names none, the choice follows from which
 * player programs are installed.
 */
#include <backends/backends.hpp>
#include <media/notification_sound.hpp>
#include <string>
#include <string_view>
#include <timedexec/timedexec.hpp>

#include "device_call.hpp"

namespace media::notification_sound {

SoundBackend sound_backend() {
    // The simulated device may name one (tests of each answer); this machine's own sound is
    // what its programs can play.
    std::expected<std::optional<std::string>, std::string> configured = std::nullopt;
    if (backends::named("audio", "pipewire") == backends::Backend::Simulated)
        configured = device::store().read([](const detail::Json& d) -> std::optional<std::string> {
            auto it = d.find("audio");
            if (it == d.end() || !it->is_object()) return std::nullopt;
            return detail::opt_str(*it, "notification_sound_backend");
        });
    // A failed read, an absent setting and an unrecognised word all fall through to the program
    // search below.
    if (configured && *configured) {
        if (**configured == "theme") return SoundBackend::SessionSoundTheme;
        if (**configured == "pipewire") return SoundBackend::PipeWireSessionRoute;
        if (**configured == "unavailable") return SoundBackend::Unavailable;
    }
    // The order is the preference: with both programs installed, the sound theme wins over
    // pw-play.
    if (timedexec::find_program("canberra-gtk-play")) return SoundBackend::SessionSoundTheme;
    if (timedexec::find_program("pw-play")) return SoundBackend::PipeWireSessionRoute;
    return SoundBackend::Unavailable;
}

}  // namespace media::notification_sound
