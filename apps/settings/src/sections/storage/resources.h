#pragma once
// The Storage section's published resource: the clean-up commands and the disk and backup
// tools.

#include "vyrn_actions/resource.h"

namespace settings::sections::storage {

vyrn_actions::Resource storage_section_resource();

}  // namespace settings::sections::storage
