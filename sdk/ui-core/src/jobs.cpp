// JobSlot and JobTicket are templates (vyrn_ui/jobs.h); this unit checks that the header
// stands on its own.
#include "vyrn_ui/jobs.h"
