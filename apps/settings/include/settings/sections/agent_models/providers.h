#pragma once
// Changing the model providers: one change applied to the stored provider configuration and,
// where it must go, the provider's key in the vault.

#include <expected>
#include <mutex>
#include <string>

#include "settings/sections/agent_models/operation.h"

namespace settings::sections::agent_models {

// How SetDetails takes a blank name or endpoint: the operation refuses it; the pane's form
// stores the texts as typed (the card then lists the gap among the configuration's problems).
enum class BlankDetails { Refused, Stored };

// Loads the configuration (refusing to go on when the stored file cannot be read), applies the
// change, saves it, and removes the key of a removed provider or of one whose endpoint moved to
// another host. The error is the failure message.
std::expected<void, std::string> run_provider_operation(const AgentProviderOperation& op,
                                                        BlankDetails blank = BlankDetails::Refused);

// Held by whoever reads the provider file to write it back (the shell, the pane's workers, the
// local endpoint registration), so no change is lost to another made at the same time.
std::mutex& provider_file_mutex();

}  // namespace settings::sections::agent_models
