#pragma once
// Which way notification sounds can be played on this session.

namespace media::notification_sound {

enum class SoundBackend {
    SessionSoundTheme,     // the desktop's sound theme player
    PipeWireSessionRoute,  // plain playback through the sound server
    Unavailable,
};

// The device's "audio.notification_sound_backend" when set ("theme", "pipewire",
// "unavailable"); else canberra-gtk-play on PATH, then pw-play on PATH.
SoundBackend sound_backend();

}  // namespace media::notification_sound
