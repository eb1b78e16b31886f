/*
 * Process entry point: passes the title's descriptor and command line on and returns the result as
 * exit code.
 */
#include "exec/title.h"
#include "host/program/desktop_main.h"

int main(int argc, char **argv) { return tolvane_desktop_main(&g_game_descriptor, argc, argv); }
