#pragma once
// The Agent Models section's model: what the local model service reported, the setup and
// removal confirmations, the one model-manager command that may run at a time, the provider
// list with which providers have a key stored, and the buffers the provider fields type into.
// No widgets: tests drive it with a control document alone.
//
// The snapshot, every model-manager command, the provider reads and the provider and key
// changes run on workers; the UI thread never waits for them beyond `first_wait` when the
// model is made. A handed-over "settings.agent-model-operation" is carried out by the same
// code as the buttons and always ends with an outcome.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "crdt/document.h"
#include "modelhosts/modelhosts.hpp"
#include "sections/agent_models/local_models.h"
#include "sections/agent_models/operation.h"
#include "sections/agent_models/providers.h"
#include "settings/panes/operation_cells.h"
#include "settings/panes/worker.h"
#include "settings/shell_cells.h"
#include "vyrn_ui/widget/text_input.h"

namespace settings::sections::agent_models {

namespace control {
inline constexpr std::string_view kAcceleratorSetup = "agent_models.accelerator.setup";
inline constexpr std::string_view kSetup = "agent_models.local.setup";
inline constexpr std::string_view kCancel = "agent_models.local.cancel";
inline constexpr std::string_view kConfirm = "agent_models.local.confirm";
// Takes back a removal that waits for its confirmation.
inline constexpr std::string_view kKeep = "agent_models.local.keep";
}  // namespace control

struct AgentModelsTiming {
    // How long making the model waits for the service's first answer, so a quick service is
    // shown in the first frame.
    std::chrono::milliseconds first_wait{0};
    // While a download, an installation or a staging runs, the service is read this often.
    std::chrono::milliseconds refresh{750};
};

// The provider list as last read, with which providers have a key in the vault.
struct ProvidersView {
    std::expected<modelhosts::ProviderConfig, std::string> config;
    std::map<std::string, bool> key_stored;
    bool operator==(const ProvidersView&) const = default;
};

// The three fields of a provider's form.
struct ProviderForm {
    vyrn_ui::widget::SharedTextBuffer label;
    vyrn_ui::widget::SharedTextBuffer endpoint;
    vyrn_ui::widget::SharedTextBuffer model;
};

class AgentModelsModel {
  public:
    using Outcome = std::expected<std::string, std::string>;
    using Timing = AgentModelsTiming;

    // `register_endpoints`: after each successful read, keep the local provider in step with
    // the running local models (only for the real service).
    AgentModelsModel(std::shared_ptr<LocalModelBackend> backend, bool register_endpoints,
                     Timing timing = Timing());
    ~AgentModelsModel();
    AgentModelsModel(const AgentModelsModel&) = delete;
    AgentModelsModel& operator=(const AgentModelsModel&) = delete;

    void attach_inbox(PaneInboxCell inbox) { cells_.attach_inbox(std::move(inbox)); }
    void attach_status(OperationStatusCell status) { cells_.attach_status(std::move(status)); }
    bool inbox_attached() const { return cells_.inbox_attached(); }

    void sync(crdt::Document& doc);
    std::string structure_key() const;
    // The local model service's message (an error, the removal question).
    const std::optional<std::string>& status_line() const { return notice_; }
    std::optional<std::chrono::milliseconds> next_poll() const;

    // The service has answered at least once (successfully or not).
    bool loaded() const { return loaded_; }
    bool service_available() const { return service_available_; }
    // Why the last read failed, while it did.
    const std::optional<std::string>& unavailable_reason() const { return unavailable_reason_; }
    const LocalModelSnapshot& snapshot() const { return snapshot_; }
    const std::optional<std::string>& pending_setup() const { return pending_setup_; }
    const std::optional<std::string>& pending_removal() const { return pending_removal_; }
    // What the command under way does ("Starting Qwen…"), while one runs.
    const std::optional<std::string>& activity() const { return activity_; }
    bool busy() const { return call_ != nullptr; }
    bool refreshing() const { return read_.running(); }
    // The provider file and the vault's keys are being read again (after a change).
    bool reading_providers() const { return providers_read_.running(); }

    // Providers: none until the first read answers.
    const std::optional<ProvidersView>& providers() const { return providers_; }
    // The last provider or key change's message.
    const std::optional<std::string>& provider_notice() const { return provider_notice_; }
    bool provider_work_running() const;
    // The buffers a provider's fields type into, made on first use and kept while the model
    // lives (typed text survives a rebuilt tree). Key buffers are wiped when the model goes.
    ProviderForm form_buffers(const std::string& provider_id);
    vyrn_ui::widget::SharedTextBuffer api_key_buffer(const std::string& provider_id);

    // The provider buttons' work, each on a worker; the message shows in the providers card.
    // Details that move the endpoint to another host while a key is stored wait for the
    // person's word on the key (pending_move).
    void save_provider_details(const std::string& provider_id);
    // A save waiting because its endpoint moves to another host: the key given for the old
    // host would go with it.
    struct EndpointMove {
        std::string provider_id;
        std::string from;
        std::string to;
    };
    const std::optional<EndpointMove>& pending_move() const { return pending_move_; }
    // A save pressed while the providers were being read again: it is decided on what that
    // read finds (whether the host moves, whether a key is stored), not on the view before.
    bool save_waiting() const { return save_waiting_.has_value(); }
    // Saves the waiting details, removing the stored key or keeping it; or drops the save.
    void finish_move(KeyOnMove key);
    void cancel_move();
    void store_provider_api_key(const std::string& provider_id);
    void remove_provider_api_key(const std::string& provider_id);

  private:
    using Clock = std::chrono::steady_clock;
    using SnapshotRead = std::expected<LocalModelSnapshot, std::string>;
    struct Call;
    struct Shared;

    void start_read();
    void poll_read();
    void start_providers_read();
    void poll_providers();
    void poll_call();
    void watch_provider_file();
    void take_operation();
    void run_triggers(crdt::Document& doc);
    void start_call(std::optional<AgentModelOperation> op, std::string activity,
                    std::string failure_prefix, std::string success,
                    std::function<LocalModelBackend::Status(LocalModelBackend&)> fn);
    void report(const AgentModelOperation& op, const Outcome& outcome);
    void fail_operation(const AgentModelOperation& op, std::string message);
    void act_on_model(const InstalledLocalModel& model, ModelAction action, bool confirmed);
    void save_details(const std::string& provider_id, KeyOnMove key);
    // No change on its way and no read of the providers outstanding: the view is the file's.
    bool providers_current() const;
    void install_recommendation();

    std::shared_ptr<LocalModelBackend> backend_;
    bool register_endpoints_;
    Timing timing_;
    LocalModelSnapshot snapshot_;
    bool loaded_ = false;
    bool service_available_ = false;
    std::optional<std::string> notice_;
    std::optional<std::string> unavailable_reason_;
    std::optional<std::string> pending_setup_;
    std::optional<std::string> pending_removal_;
    std::optional<EndpointMove> pending_move_;
    std::optional<std::string> save_waiting_;
    std::optional<std::string> activity_;
    Clock::time_point last_refresh_;
    panes::WorkerSlot<SnapshotRead> read_;
    std::unique_ptr<Call> call_;
    panes::WorkerSlot<ProvidersView> providers_read_;
    std::optional<ProvidersView> providers_;
    bool providers_stale_ = false;
    std::optional<std::string> provider_notice_;
    std::optional<std::string> provider_file_stamp_;
    std::shared_ptr<Shared> shared_;
    panes::OperationCells cells_;
};

}  // namespace settings::sections::agent_models
