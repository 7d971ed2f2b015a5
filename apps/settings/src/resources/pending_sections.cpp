// Placeholders for the sections whose builders have not landed yet: each answers the bare
// section resource (the dispatch adds "open"). A section's own file replaces its placeholder;
// delete the matching function here in the same commit.
#include "settings/resources/tree.h"

namespace settings::resources {

using vyrn_actions::Resource;

}  // namespace settings::resources
