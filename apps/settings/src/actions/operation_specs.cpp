/*
 * Builds action specs with a fixed payload, either from a plain text encoded here or from an
 * action encoded beforehand.
 */
#include "settings/actions/operation_specs.h"

namespace settings {

vyrn_actions::ActionSpec text_fixed_spec(std::string_view id, std::string_view title,
                                         std::optional<bool> marker2, std::string_view type,
                                         std::string_view text) {
    // marker1 stays false here and the caller picks marker2; encoded_fixed_spec does the reverse.
    return vyrn_actions::ActionSpec::with_fixed(
        id, title, false, marker2, vyrn_actions::encode_text_action(std::string(type), text));
}

vyrn_actions::ActionSpec encoded_fixed_spec(std::string_view id, std::string_view title,
                                            bool marker1, vyrn_actions::EncodedAction encoded) {
    return vyrn_actions::ActionSpec::with_fixed(id, title, marker1, false, std::move(encoded));
}

}  // namespace settings
