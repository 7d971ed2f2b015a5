#pragma once
// One encoded invocation: the action (or operation) type and its payload as compact JSON.

#include <string>

namespace vyrn_actions {

struct EncodedAction {
    // "settings.audio-operation", "settings.action", "vyrn.ui.control.invoke", ...
    std::string action_type;
    // Compact JSON text; empty when the value could not be encoded (the decoder refuses it).
    std::string payload;

    friend bool operator==(const EncodedAction&, const EncodedAction&) = default;
};

}  // namespace vyrn_actions
