// Checks of Power operations against the labels offered and the battery's capabilities.
#include <algorithm>
#include <array>
#include <string_view>

#include "operations/checks.h"
#include "sections/power/choices.h"
#include "sections/power/operation.h"
#include "sections/power/resources.h"
#include "sysbridge/battery.hpp"

namespace settings::sections::power {

using checks::one_of;
using checks::overloaded;
using checks::require;

// Each variant has its own lambda and there is no catch-all, so a new variant does not compile
// until a check is written for it. Only the charge limit depends on the device; the other checks
// compare text with fixed lists, and automatic suspend accepts both values.
OperationCheck validate_operation(const PowerOperation& op) {
    using P = PowerOperation;
    constexpr std::string_view kBadAction = "unsupported power action";
    return std::visit(
        overloaded{
            [](const P::SetProfile& v) {
                return require(one_of(v.profile, sections::power::kProfiles),
                               "unsupported power profile");
            },
            [](const P::SetBlankTimeout& v) {
                return require(one_of(v.label, sections::power::kScreenDelays),
                               "unsupported screen blank timeout");
            },
            [](const P::SetLockTimeout& v) {
                return require(one_of(v.label, sections::power::kScreenDelays),
                               "unsupported automatic lock timeout");
            },
            [](const P::SetSuspendTimeout& v) -> OperationCheck {
                // The label is checked first, so an operation wrong in both fields is refused for
                // its timeout.
                if (!one_of(v.label, sections::power::kSuspendDelays))
                    return std::unexpected(std::string("unsupported suspend timeout"));
                // These are the keys that the suspend rows in resources.cpp and the model put into
                // the operation.
                return require(one_of(v.profile, {"default", "saver", "balanced", "performance"}),
                               "unsupported power profile timeout");
            },
            [&](const P::SetLidAction& v) {
                return require(one_of(v.action, sections::power::kButtonActions), kBadAction);
            },
            [&](const P::SetPowerKeyAction& v) {
                return require(one_of(v.action, sections::power::kButtonActions), kBadAction);
            },
            [&](const P::SetCriticalAction& v) {
                return require(one_of(v.action, sections::power::kButtonActions), kBadAction);
            },
            [](const P::SetChargeLimit& v) -> OperationCheck {
                // The result has three layers: no reading kept yet, a reading that failed with an
                // error text, and a good reading that may still hold no capability. Each gets its
                // own refusal, and each test guards the next dereference.
                auto kept = sections::power::kept_charge_capability().current();
                if (!kept) return std::unexpected(std::string("the battery has not been read yet"));
                const auto& cap = *kept;
                // Unreadable (no power service): the answer is what is missing.
                if (!cap) return std::unexpected(cap.error());
                // With supported limits of 60, 80 and 100, a request for 80 passes and 75 is
                // refused. An empty capability ends the test before the list is touched.
                bool supported = *cap && std::ranges::find((*cap)->supported_limits, v.percent) !=
                                             (*cap)->supported_limits.end();
                return require(supported,
                               "battery charge-cap control is unavailable on this device");
            },
            [](const P::SetAutoSuspend&) -> OperationCheck { return {}; },
        },
        op.value);
}

}  // namespace settings::sections::power
