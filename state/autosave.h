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
// is carried over (copied; slot 0 is left as it is). True when the save or
// load took place.
bool savestate_autosave(int op);
