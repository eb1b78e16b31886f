// Keyboard names of the binding files: a name to an SDL scancode (1..511),
// or, for the PlayStation keyboard file, a mouse button code 513..517.
#pragma once

// The keyboard code for a name; 0 when the name is none, empty or unknown.
int cvn_scancode_from_name(const char *name);
// The same with the PlayStation file's extra names and the mouse buttons.
int cvn_psx_key_from_name(const char *name);
