/*
 * Defines what can be asked of the Printers section as one value type holding exactly one of seven
 * variants. A variant carries just the queue name or job id it acts on, never a copy of the queue
 * or job, so the target is looked up again when validate_operation checks it. The traits at the
 * end tie the type to its key.
 */
#pragma once
// The operations of the Printers section.

#include <string>

#include "settings/operations/operation.h"
#include "settings/operations/validation.h"

namespace settings::sections::printers {

// The variants of PrinterOperation.
namespace printer_operation {
struct Refresh {
    friend bool operator==(const Refresh&, const Refresh&) = default;
};
struct Discover {
    friend bool operator==(const Discover&, const Discover&) = default;
};
// The name has to equal a PrintQueue's name exactly; validation does no case folding or trimming.
struct SetDefault {
    std::string name;
    friend bool operator==(const SetDefault&, const SetDefault&) = default;
};
// Carries the wanted state, not a toggle: enabled = true asks for a stopped queue to run again,
// and validation refuses a state the queue already has.
struct SetEnabled {
    std::string name;
    bool enabled = false;
    friend bool operator==(const SetEnabled&, const SetEnabled&) = default;
};
struct Remove {
    std::string name;
    friend bool operator==(const Remove&, const Remove&) = default;
};
// The id is compared as text with PrintJob::id, so it is never parsed as a number here.
struct CancelJob {
    std::string id;
    friend bool operator==(const CancelJob&, const CancelJob&) = default;
};
struct RetryJob {
    std::string id;
    friend bool operator==(const RetryJob&, const RetryJob&) = default;
};
}  // namespace printer_operation

// Carried under "settings.printer-operation".
struct PrinterOperation : OperationOf<printer_operation::Refresh, printer_operation::Discover,
                                      printer_operation::SetDefault, printer_operation::SetEnabled,
                                      printer_operation::Remove, printer_operation::CancelJob,
                                      printer_operation::RetryJob> {
    using OperationOf::OperationOf;
    using Refresh = printer_operation::Refresh;
    using Discover = printer_operation::Discover;
    using SetDefault = printer_operation::SetDefault;
    using SetEnabled = printer_operation::SetEnabled;
    using Remove = printer_operation::Remove;
    using CancelJob = printer_operation::CancelJob;
    using RetryJob = printer_operation::RetryJob;
};

// Checks against the live device before the operation is handed to its pane; the
// error is the refusal text.
OperationCheck validate_operation(const PrinterOperation& op);

}  // namespace settings::sections::printers

namespace settings {

// Has to be declared before any code uses the traits for PrinterOperation, which is why it sits
// beside the type.
template <>
struct OperationTraits<sections::printers::PrinterOperation> {
    static constexpr std::string_view type_name = "settings.printer-operation";
    static constexpr bool has_status_key = true;
};

}  // namespace settings
