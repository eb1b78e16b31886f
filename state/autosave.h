// The autosave: a state file of its own, saved at exit and loaded at start
// when [General] Autosave is on. No hotkey and no menu entry writes it, so it
// never replaces a slot the player saved. It has its own thumbnail.
#pragma once
#include <cstddef>

// "saves/<prefix>auto.sav" ("saves/<id>_auto.sav" from the title id when the
// title has no save-name prefix, else "saves/auto.sav"); cut to the buffer.
void savestate_autosave_path(char *buffer, size_t size);
// op 1 saves the autosave and its thumbnail, any other op loads it (a missing
// file loads nothing and says nothing more). Before the first load, when no
// autosave file exists yet, an autosave that an older build kept in slot 0
// is carried over (copied; slot 0 is left as it is). An autosave file that
// another cartridge made (or an earlier version that did not name its
// cartridge) is not loaded, and the save first moves it, with its thumbnail,
// to "<autosave>.other-<time>" ("-2", "-3" ... when a name is taken; none is
// replaced); when it cannot be moved, nothing is written. True when the save
// or load took place.
bool savestate_autosave(int op);
// Why the last save of the autosave was held back ("" when it was not): a
// file of another cartridge at its name that could not be moved aside, and
// what to do. Also said on stderr.
const char *savestate_autosave_refusal();
