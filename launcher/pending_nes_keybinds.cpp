// Stand-in: the NES binding file writer is not built yet.
#include <cstdio>

#include "launcher/cvn_options.h"

bool cvn_nes_set_zapper(const char *path, int, int) {
  fprintf(stderr, "launcher: the NES binding file (%s) is not built yet; the Zapper switches are not saved\n",
          path ? path : "keybinds.ini");
  fflush(stderr);
  return false;
}
