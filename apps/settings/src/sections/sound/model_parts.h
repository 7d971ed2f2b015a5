#pragma once
// The Sound model's private parts: the worker-backed records it keeps and the small helpers
// its source files share.

#include <cmath>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "sections/sound/model.h"
#include "settings/control_document.h"
#include "settings/level_row.h"
#include "settings/panes/operation_status.h"
#include "settings/panes/worker.h"

namespace settings::sections::sound {

namespace detail {
using panes::Worker;
}  // namespace detail

using VolumeResult = std::expected<sysbridge::audio::VolumeState, std::string>;

// The system's state read back off the UI thread; the answer adopts it on the UI thread, then
// the status line says `line` when there is one.
struct AudioModel::Reading {
    detail::Worker<Adopt> worker;
    std::optional<std::string> line;
    Reread what;
};

struct AudioModel::Refresh {
    detail::Worker<media::audio::AudioGraph> worker;
    // The calls answered before it began (see ControlCalls::mark).
    std::uint64_t mark = 0;
};

// Construction's probes that had not answered when the pane was built.
struct AudioModel::Probes {
    std::optional<detail::Worker<VolumeResult>> volume;
    std::optional<detail::Worker<std::optional<std::string>>> level;
    std::optional<detail::Worker<std::optional<std::string>>> status;
    std::optional<detail::Worker<media::audio::AudioGraph>> graph;
    bool empty() const { return !volume && !level && !status && !graph; }
};

// Levels are doubles from the control document to the operation and the stored settings; a
// service's single-precision reading comes in through decimal_level.
inline std::optional<double> doc_level(const crdt::Document& doc, std::string_view key) {
    return doc_f64(doc, crdt::ROOT, key);
}

inline bool same_level(double a, double b) { return std::fabs(a - b) <= kLevelThreshold; }

inline double clamp01(double v) { return std::isnan(v) ? 0.0 : std::clamp(v, 0.0, 1.0); }

}  // namespace settings::sections::sound
