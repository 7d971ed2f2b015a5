#pragma once
// The reads of system services that sections keep for their resources and the checks of their
// operations (see panes::LiveSnapshot): a worker reads the service, a shown pane publishes its
// own reads and changes here, and nothing on the window's thread waits for the service.

#include <expected>
#include <optional>
#include <string>

#include "media/audio.hpp"
#include "settings/panes/live_snapshot.h"

namespace settings {

namespace sound {
// The audio graph.
panes::LiveSnapshot<media::audio::AudioGraph>& kept_graph();
// With `newer`, only a read that came in a moment ago.
std::optional<media::audio::AudioGraph> current_graph(bool newer = false);
}  // namespace sound

}  // namespace settings
