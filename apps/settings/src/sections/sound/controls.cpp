/*
 * Formats the per-stream and per-card ids, so that code writing a control and code reading it
 * derive the same string from the same number; stream 42 has its route under
 * "audio.stream.42.sink".
 */
#include "sections/sound/controls.h"

#include <fmt/format.h>

namespace settings::sections::sound {

std::string stream_route_control_id(std::uint32_t id) {
    return fmt::format("audio.stream.{}.sink", id);
}
std::string stream_volume_control_id(std::uint32_t id) {
    return fmt::format("audio.stream.{}.volume", id);
}
std::string stream_muted_control_id(std::uint32_t id) {
    return fmt::format("audio.stream.{}.muted", id);
}
std::string device_profile_control_id(std::uint32_t id) {
    return fmt::format("audio.device.{}.profile", id);
}
// Card 7 gives "audio.profile.7", unlike its control id "audio.device.7.profile".
std::string profile_widget_id(std::uint32_t id) {
    return fmt::format("{}{}", widget_id::kProfilePrefix, id);
}

}  // namespace settings::sections::sound
