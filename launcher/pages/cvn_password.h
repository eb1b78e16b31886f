// The password and battery-save panel of the game and save pages.
#pragma once
#include <cstdint>

struct CvnState;
struct CvnStyle;

void cvn_password_panel(CvnState *s, const CvnStyle *style);

// Edit state kept between frames.
extern uint8_t password_editing;
extern char password_edit_buffer[128];

// The save's shown name, shortened from its end with "…" to fit `width`
// (the whole name when it fits or when width is not positive); at most 127
// bytes of the name, never cutting a UTF-8 character.
void cvn_password_fit_name(const char *name, float width, char *out, int size);
