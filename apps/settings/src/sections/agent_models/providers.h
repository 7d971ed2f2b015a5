#pragma once
// Changing the model providers: one change applied to the stored provider configuration and,
// where it must go, the provider's key in the vault.

#include <cstdint>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "sections/agent_models/operation.h"

namespace settings::sections::agent_models {

// How SetDetails takes a blank name or endpoint: the operation refuses it; the pane's form
// stores the texts as typed (the card then lists the gap among the configuration's problems).
enum class BlankDetails { Refused, Stored };

// What becomes of a provider's stored API key when its endpoint moves to another host: the
// key was given for the old host, so it goes unless the person chose to keep it.
enum class KeyOnMove : std::uint8_t { Drop, Keep };

// Loads the configuration (refusing to go on when the stored file cannot be read), applies the
// change, saves it, and removes the key of a removed provider or (unless kept) of one whose
// endpoint moved to another host. The error is the failure message.
std::expected<void, std::string> run_provider_operation(const AgentProviderOperation& op,
                                                        BlankDetails blank = BlankDetails::Refused,
                                                        KeyOnMove key = KeyOnMove::Drop);

// The host ("api.example.net:8443") a change of endpoint moves a provider to, when it is
// another host than the current endpoint's, or the new endpoint's own text when it cannot be
// read; nothing when the host stays.
std::optional<std::string> moved_host(std::string_view current, std::string_view next);
// The host of an endpoint as moved_host names it, or its text when it cannot be read.
std::string endpoint_host(std::string_view endpoint);

// Held by whoever reads the provider file to write it back (the shell, the pane's workers, the
// local endpoint registration), so no change is lost to another made at the same time.
std::mutex& provider_file_mutex();

}  // namespace settings::sections::agent_models
