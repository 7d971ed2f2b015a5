#pragma once
// JSON forms of the display records, shared by the snapshot and the transactions (private).

#include <device/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "prefbase/display_config.hpp"
#include "prefbase/hardware.hpp"

namespace prefbase::hardware::detail {

using Json = device::Json;

Json mode_to_json(const OutputMode& mode);
std::optional<OutputMode> mode_from_json(const Json& j);

Json config_to_json(const DisplayConfig& config);
// Entries that cannot be read are skipped.
DisplayConfig config_from_json(const Json& j);

// The connected outputs of the device document as the compositor reports them (current
// modes follow the running configuration); none without display data.
std::optional<std::vector<OutputDescriptor>> outputs_from_device(const Json& doc);

// Restores the previous layout when a transaction's safety test has run out; every reader
// of the running layout calls it first, so the restore happens even when nobody watches.
void settle_if_due();

// Marks outputs that share a name with another one.
void mark_shared_names(std::vector<OutputDescriptor>& outputs);

}  // namespace prefbase::hardware::detail
