// The checks shared by every section's device-local operations.
#include "settings/operations/validation.h"

#include <cmath>

namespace settings {

std::expected<double, std::string> check_unit_interval(double value) {
    if (std::isfinite(value) && value >= 0.0 && value <= 1.0) return value;
    return std::unexpected(std::string("input value must be between 0.0 and 1.0"));
}

}  // namespace settings
