// Hotkey commands: what a bound key or pad combo does.
#pragma once

// Runs command (a key-map row) on a press (down) or release.
void hotkey_dispatch(int command, bool down);
