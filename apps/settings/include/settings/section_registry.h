#pragma once
// The sections' one table: a row per section folder says how its resource is built, which item
// ids it owns, how its pane is made, and which operation types it carries out, with how each is
// routed and how long it may take. The pane factory, the operation routing, the root's
// operation types, the time limits and the resource tree all read this table; adding a section
// is its folder and one row (src/section_registry.cpp).

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "settings/sections.h"
#include "settings/shell_cells.h"
#include "vyrn_ui/widget.h"

namespace vyrn_actions {
class Resource;
}

namespace settings {

class SettingsApp;

namespace resources {
struct SectionInputs;
}
namespace sections {
class SectionSettings;
}

// How the root widget takes an operation type.
enum class OperationRoute : std::uint8_t {
    // A request the shell answers itself (accounts, agent providers): no status key.
    Shell,
    // A device-local operation the root widget applies itself.
    Root,
    // A device-local operation checked against the live device and handed to the section's pane.
    Pane,
};

// A routed operation, checked and ready for the shared pane inbox.
struct RoutedOperation {
    PaneOperation message;
    std::string_view variant;
};

// A device-local operation the root widget applies itself, decoded and ready to run.
struct RootApply {
    std::string_view variant;
    std::function<std::expected<std::string, std::string>()> run;
    // Run on the root's worker: the service may hold the call while it asks the person.
    bool off_thread = false;
    // The worker's thread name, and what a call that could not run says before its reason.
    const char* worker_name = "settings-root-apply";
    std::string_view failure = "the service call failed: ";
    // What the section's pane says while the worker runs.
    std::string running_text;
    // A section whose stored settings the application changes too, shown again after it.
    std::optional<Section> reloads;
};

struct OperationRow {
    std::string_view type;
    OperationRoute route = OperationRoute::Shell;
    // Device-local types: the status key of a payload (the reader's error when it is not one).
    std::expected<std::string, std::string> (*status_key)(std::string_view payload) = nullptr;
    // Pane route: decodes and checks; a refusal (busy while a kept read is not current).
    std::expected<RoutedOperation, vyrn_ui::StartError> (*route_to_pane)(std::string_view payload) =
        nullptr;
    // Root route: decodes; the reader's error.
    std::expected<RootApply, std::string> (*prepare)(std::string_view payload) = nullptr;
    // How long an accepted operation of a variant may stay unfinished; null for 30 s.
    std::chrono::steady_clock::duration (*time_limit)(std::string_view variant) = nullptr;
    // A request the shell carries out itself (it may select its section): true when it was
    // one, false to leave it to the panes, or the refusal.
    vyrn_ui::ExecuteResult (*execute)(SettingsApp& app,
                                      const vyrn_ui::ResourceOperationRequest& req) = nullptr;
    // A shell request started through the control road and carried out on a worker; null: a
    // started request goes to `execute` like a direct one.
    vyrn_ui::StartResult (*start)(SettingsApp& app, const vyrn_ui::OperationId& id,
                                  const vyrn_ui::ResourceOperationRequest& req) = nullptr;
    // Non-empty: a started request `execute` took is answered at once with this text.
    std::string_view executed_text{};
    // Root route: when it ends while another section is shown, that pane stays as it is (the
    // section reads everything when it is shown again); else the shown pane is built anew.
    bool leaves_other_panes = false;
};

struct SectionRow {
    Section section;
    // The section's resource without its "open" action; null: only its id, kind and title.
    vyrn_actions::Resource (*resources)(const resources::SectionInputs&) = nullptr;
    // The id prefixes of the item resources the section owns. No prefix begins another.
    std::array<std::string_view, 4> items{};
    // The section's pane with the cells it takes part in operations with (not yet wrapped in
    // the header and column every pane shares).
    vyrn_ui::WidgetPtr (*pane)(SettingsApp& app) = nullptr;
    std::array<OperationRow, 2> operations{};
    // The section's personal settings, which the root widget keeps; null for none.
    std::shared_ptr<sections::SectionSettings> (*settings)() = nullptr;
    // The widest the pane's column grows; 0: the column every pane shares (kPaneMaxWidth).
    double pane_max_width = 0.0;
    // Work the section starts when the root widget is made, which nothing waits for (a read
    // its pane will want); null for none.
    void (*at_start)() = nullptr;
};

// Every section's row, one each, in the order of Section.
std::span<const SectionRow> section_registry();
const SectionRow& section_row(Section section);

// The row of an operation type and the section that carries it out; nothing for another type.
struct OperationEntry {
    Section section;
    const OperationRow* row;
};
std::optional<OperationEntry> find_operation_type(std::string_view type);

// Whether `type` is device-local (routed by the root, with a status key).
bool is_device_local_operation_type(std::string_view type);

// Decodes `payload` as the operation of `type` and gives its status key, which holds the
// operation re-encoded (fields in declaration order, numbers in the writer's form). Errors:
// "unknown device-local operation type" for a type without a status key, else the reader's
// message.
std::expected<std::string, std::string> device_local_operation_status_key(std::string_view type,
                                                                          std::string_view payload);

// How long an accepted operation may stay unfinished before it is reported as timed out:
// 30 s unless its section's row says otherwise. `variant` is the operation's variant name.
std::chrono::steady_clock::duration device_local_time_limit(std::string_view type,
                                                            std::string_view variant);

// The operation types the root widget takes: "settings.open-pane", the device-local types,
// then the shell's requests.
std::vector<std::string> root_operation_types();

// Whether the inbox's operation is one `section` carries out.
bool is_section_operation(Section section, const PaneOperation& op);

}  // namespace settings
