#include "settings/entry.h"

int main() { return settings::settings_main(); }
