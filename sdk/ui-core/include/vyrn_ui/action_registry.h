#pragma once
// The application's registry of typed-action handlers: handler name -> decoder.
//
// Names are unique. Inserting a name that is already present replaces its decoder silently:
// the last registration wins and the earlier decoder is dropped.

#include <cstddef>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vyrn_actions/context.h"
#include "vyrn_actions/encoded.h"
#include "vyrn_actions/error.h"
#include "vyrn_actions/executor.h"

namespace vyrn_ui {

class ActionRegistry {
  public:
    // Stores `decoder` under `name` (the decoder gets its own copy of the name).
    void insert(std::string_view name, vyrn_actions::ActionDecoder::Fn decoder);

    const vyrn_actions::ActionDecoder* find(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }
    std::size_t size() const { return decoders_.size(); }
    std::vector<std::string> names() const;

    // The typed action of `encoded`: UnknownAction when no handler has its type, else the
    // decoder's answer.
    std::expected<std::unique_ptr<vyrn_actions::TypedAction>, vyrn_actions::ActionError> decode(
        const vyrn_actions::EncodedAction& encoded) const;

    // Decodes `encoded` and applies it to `doc` through the executor.
    std::expected<vyrn_actions::DispatchOutcome, vyrn_actions::ActionError> dispatch(
        crdt::Document& doc, const vyrn_actions::EncodedAction& encoded,
        vyrn_actions::ActionTransport& transport, std::vector<uint8_t> actor,
        std::optional<vyrn_actions::ActionContext> context = std::nullopt) const;

  private:
    std::map<std::string, vyrn_actions::ActionDecoder, std::less<>> decoders_;
};

}  // namespace vyrn_ui
