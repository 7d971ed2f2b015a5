/*
 * Hands the command line to settings_main and returns its exit status.
 */
#include "settings/entry.h"

int main(int argc, char** argv) { return settings::settings_main(argc, argv); }
