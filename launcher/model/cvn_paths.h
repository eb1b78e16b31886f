// Path and feature helpers the launcher pages share.
#pragma once

struct CvnState;

// A launcher data path made openable: backslashes become '/', an absolute path
// ("/..." or "X:/...") is kept, anything else is put under the program's base
// folder. The text lives in a static buffer until the next call; null when
// the result would not fit (never a cut path).
const char *cvn_normalize_path(const char *path);
// Same, with the base folder given (the one above asks SDL for it).
const char *cvn_normalize_path_with_base(const char *path, const char *base);
// Whether the display page has any rendering option to show.
bool cvn_has_feature(const CvnState *state);
// Whether player 1's controller is usable (only a PlayStation asks for one).
bool cvn_player1_pad_ready(const CvnState *state);
