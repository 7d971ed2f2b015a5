#pragma once
// Engine entry points for tests only.

#include "vyrn_ui/layout.h"

namespace vyrn_ui::layout {

// Tree::compute without the memo: every size and measure question is answered afresh. The
// results must equal those of Tree::compute; the tests compare the two.
void compute_unmemoised(Tree& tree, NodeId root, AvailableSpace width, AvailableSpace height);

}  // namespace vyrn_ui::layout
