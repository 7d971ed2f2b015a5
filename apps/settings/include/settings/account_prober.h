#pragma once
// The check that an account can sign in, as the root widget holds it: the same prober serves
// the External Accounts pane and the connection test the root runs for other programs, which
// outlives the pane; tests put a scripted one in its place.

#include <expected>
#include <string>

#include "accounts/records.hpp"
#include "accounts/vault.hpp"

namespace settings {

// Checks that an account can sign in with its saved credential; may block for a network round.
// Called on a worker thread: an implementation must be safe to call from any thread.
class AccountProber {
  public:
    virtual ~AccountProber() = default;
    // A success message, or an error text.
    virtual std::expected<std::string, std::string> probe(
        const accounts::Account& account, const accounts::Credential& credential) const = 0;
};

}  // namespace settings
