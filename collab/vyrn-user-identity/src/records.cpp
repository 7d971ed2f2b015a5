/*
 * Turns a revocation failure into a short diagnostic text by visiting its variant, wrapping the
 * inner error's own text for a canonical failure.
 */
#include "vyrn_user_identity/records.h"

namespace vyrn_user_identity {

std::string RevocationError::diagnostic() const {
    // There is no catch-all overload, so a new alternative fails to compile until it gets a text
    // here.
    struct Visit {
        std::string operator()(const InvalidUserPublicKey&) const { return "InvalidUserPublicKey"; }
        std::string operator()(const BadSignature&) const { return "BadSignature"; }
        std::string operator()(const Canonical& c) const {
            return "Canonical(" + c.error.diagnostic() + ")";
        }
    };
    return std::visit(Visit{}, kind);
}

}  // namespace vyrn_user_identity
