// Save-state slots: numbered files in "saves" and the quick slot (12). The
// autosave has a file of its own (state/autosave.h).
#pragma once
#include <cstddef>

constexpr int kQuickSlot = 12;

// The slot's file: "saves/<prefix><n>.sav" ("saves/<prefix>quick.sav" for
// slot 12), or from the title id when the title has no save-name prefix.
// Cut to fit the buffer.
void savestate_slot_path(int slot, char *buffer, size_t size);
// op 1 saves the slot, any other op loads it. A missing slot file loads
// nothing and says nothing more; a damaged one is refused with a message
// naming it and the game goes on unchanged.
void savestate_slot(int op, int slot);
// The same, telling whether the save or load took place.
bool savestate_slot_ok(int op, int slot);
// Loads a slot file; `what` names it in a refusal ("slot 3"). A missing file
// is an empty slot: false, nothing said. The battery RAM is written first.
bool savestate_load_slot_file(const char *what, const char *path);
