// App is header-only (vyrn_ui/app.h); this unit checks that the header stands on its own.
#include "vyrn_ui/app.h"
