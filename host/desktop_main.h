// The desktop main: owns the process from start-up to exit for one title.
#pragma once

struct GameDescriptor;

// Runs the title described by `descriptor`; the result is the exit code.
int tolvane_desktop_main(const GameDescriptor *descriptor, int argc, char **argv);
