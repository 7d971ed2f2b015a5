#pragma once
// The Sound model's private parts: the worker-backed records it keeps and the small helpers
// its source files share.

#include <cmath>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "settings/control_document.h"
#include "settings/panes/worker.h"
#include "settings/sections/sound/model.h"

namespace settings::sections::sound {

namespace detail {
using panes::Worker;
}  // namespace detail

using VolumeResult = std::expected<sysbridge::audio::VolumeState, std::string>;

// A platform call waiting for its answer.
struct AudioModel::Call {
    std::string control;
    detail::Worker<CallStatus> worker;
    std::function<void(crdt::Document&, const CallStatus&)> finish;
    std::string subject;
    Reread reread;
};

// A call reported as failed after its limit, still watched in case it answers after all.
struct AudioModel::GivenUp {
    detail::Worker<CallStatus> worker;
    std::string subject;
    Reread reread;
};

// The system's state read back off the UI thread; the answer adopts it on the UI thread, then
// the status line says `line` when there is one.
struct AudioModel::Reading {
    detail::Worker<Adopt> worker;
    std::optional<std::string> line;
};

struct AudioModel::Refresh {
    detail::Worker<media::audio::AudioGraph> worker;
};

// Construction's probes that had not answered when the pane was built.
struct AudioModel::Probes {
    std::optional<detail::Worker<VolumeResult>> volume;
    std::optional<detail::Worker<std::optional<std::string>>> level;
    std::optional<detail::Worker<std::optional<std::string>>> status;
    std::optional<detail::Worker<media::audio::AudioGraph>> graph;
    bool empty() const { return !volume && !level && !status && !graph; }
};

inline std::optional<float> doc_level(const crdt::Document& doc, std::string_view key) {
    auto v = doc_f64(doc, crdt::ROOT, key);
    if (!v) return std::nullopt;
    return static_cast<float>(*v);
}

inline bool same_level(float a, float b) { return std::fabs(a - b) <= kLevelThreshold; }

inline float clamp01(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }

inline std::optional<std::string> running_key(const OperationStatusCell& cell) {
    auto s = cell.get();
    if (auto* r = std::get_if<DeviceLocalStatus::Running>(&s.value)) return r->key;
    return std::nullopt;
}

}  // namespace settings::sections::sound
