#pragma once
// The local model service: the snapshot the model manager ("vyrn-model-manager") prints, the
// six commands Settings sends it, the lookups the pane and the published resource make over a
// snapshot, and the registration of a running local endpoint as a model provider.
//
// Every command blocks its caller for up to its bound: callers on the UI thread use a worker.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "modelhosts/modelhosts.hpp"

namespace settings::sections::agent_models {

enum class HardwareFit : std::uint8_t { Excellent, Good, Tight, Unsupported };

struct HardwareRecommendation {
    HardwareFit fit = HardwareFit::Tight;
    std::uint16_t memory_gib = 0;
    std::string accelerator;
    std::optional<std::uint16_t> accelerator_memory_gib;
    std::optional<std::uint16_t> free_storage_gib;
    std::string reason;
    bool operator==(const HardwareRecommendation&) const = default;
};

struct LocalModelPackage {
    std::string id;  // the value of --model
    std::string name;
    std::string description;
    std::string source;
    std::string revision;  // the value of --revision
    std::string license;
    std::string license_url;
    std::uint64_t download_bytes = 0;
    std::uint64_t installed_bytes = 0;
    bool vision = false;
    bool face_recognition = false;
    bool operator==(const LocalModelPackage&) const = default;
};

struct LocalModelEndpoint {
    std::string url;
    std::string model_id;
    bool operator==(const LocalModelEndpoint&) const = default;
};

struct LocalModelPhase {
    enum class State : std::uint8_t { Downloading, Installing, Ready, Error };
    State state = State::Ready;
    std::uint64_t downloaded_bytes = 0;          // downloading
    std::uint64_t total_bytes = 0;               // downloading; 0 while not yet reported
    std::optional<std::uint8_t> percent;         // installing
    std::string message;                         // installing, error
    bool running = false;                        // ready
    std::optional<LocalModelEndpoint> endpoint;  // ready
    bool operator==(const LocalModelPhase&) const = default;
};

struct InstalledLocalModel {
    LocalModelPackage package;
    LocalModelPhase phase;
    bool operator==(const InstalledLocalModel&) const = default;
};

enum class AcceleratorState : std::uint8_t {
    Available,
    Queued,
    Staging,
    RestartRequired,
    Active,
    Error
};

struct AcceleratorSetup {
    std::string boot_pack_id;
    AcceleratorState state = AcceleratorState::Available;
    std::string message;  // error
    bool operator==(const AcceleratorSetup&) const = default;
};

struct LocalModelSnapshot {
    HardwareRecommendation hardware;
    std::optional<LocalModelPackage> recommendation;
    std::vector<InstalledLocalModel> models;  // in the manager's order
    std::optional<AcceleratorSetup> accelerator_setup;
    bool operator==(const LocalModelSnapshot&) const = default;
};

// Reads the whole text as one snapshot (white space around it allowed). Members not known are
// ignored; the error names the first missing or malformed member.
std::expected<LocalModelSnapshot, std::string> parse_local_model_snapshot(std::string_view text);

// What the model manager wrote on standard error, made fit to show: invalid UTF-8 replaced,
// control characters other than tab and line feed dropped, at most 512 characters, trimmed.
std::string clean_service_error(std::string_view raw);

// The actions offered for an installed model, in the order they are shown.
enum class ModelAction : std::uint8_t { Start, Stop, Remove, Retry };
std::vector<ModelAction> offered_actions(const LocalModelPhase& phase);
std::string_view action_id(ModelAction action);     // "start", "stop", "remove", "retry"
std::string_view action_label(ModelAction action);  // "Start", "Stop", "Remove…", "Retry install"
// "agent_models.local.", the model id as a key segment (panes::named_key), "." and the action
// id: two models whose ids differ only in punctuation keep their own buttons.
std::string model_action_key(std::string_view model_id, ModelAction action);
// downloaded ÷ total while downloading with a known total, percent ÷ 100 while installing with a
// percent; none otherwise.
std::optional<double> phase_progress(const LocalModelPhase& phase);
// Bytes as GiB with one decimal: "1.5 GiB".
std::string size_text(std::uint64_t bytes);
std::string_view fit_label(HardwareFit fit);
std::string_view status_label(const LocalModelPhase& phase);
// Whether "Set up on this device" is offered: the device fits and any accelerator setup is
// active.
bool setup_enabled(const LocalModelSnapshot& snapshot);
// A download, an installation or an accelerator staging is under way.
bool has_pending_local_work(const LocalModelSnapshot& snapshot);
// The installed model with this exact id.
const InstalledLocalModel* find_model(const LocalModelSnapshot& snapshot, std::string_view id);

// All access to the model manager. Implementations keep no state and may be called from any
// thread; each call blocks for up to its bound.
class LocalModelBackend {
  public:
    using Status = std::expected<void, std::string>;
    virtual ~LocalModelBackend() = default;
    virtual std::expected<LocalModelSnapshot, std::string> snapshot() = 0;
    virtual Status install(const LocalModelPackage& package) = 0;
    virtual Status start(const std::string& model_id) = 0;
    virtual Status stop(const std::string& model_id) = 0;
    virtual Status remove(const std::string& model_id) = 0;
    virtual Status stage_accelerator() = 0;
};

inline constexpr std::uint64_t kSnapshotBoundSecs = 10;
inline constexpr std::uint64_t kModelCommandBoundSecs = 600;
inline constexpr std::uint64_t kLongCommandBoundSecs = 1800;  // install, stage-accelerator

// The model manager found on PATH, run with timedexec. `snapshot_bound_secs` bounds the
// snapshot command.
std::shared_ptr<LocalModelBackend> command_backend(
    std::uint64_t snapshot_bound_secs = kSnapshotBoundSecs);

// Whether a local model's endpoint URL may be registered: "http", the host exactly 127.0.0.1
// or [::1], an explicit numeric port, no user part.
bool is_registrable_loopback_url(std::string_view url);

enum class Registration : std::uint8_t {
    Nothing,    // no local profile and no running model: nothing written
    Unchanged,  // the profile already says this
    Written,
    ReadFailed,  // the provider file could not be read: nothing written
    SaveFailed,
};
// Keeps the local provider profile in step with the snapshot's ready models: their list, and
// the endpoint of the first running one served on a loopback address. Call only with the
// models of a snapshot that was read successfully.
Registration register_local_endpoints(const std::vector<InstalledLocalModel>& models);

}  // namespace settings::sections::agent_models
