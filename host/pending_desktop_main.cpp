// Stand-in until the desktop main lands: checks the descriptor and reports
// that the play path is not there yet.
#include <cstdio>

#include "exec/title.h"
#include "host/desktop_main.h"

int tolvane_desktop_main(const GameDescriptor *d, int, char **) {
  if (!d || !d->display_name || !d->game_info) {
    std::fprintf(stderr, "tolvane_desktop_main: descriptor needs display_name and game_info\n");
    return 2;
  }
  std::fprintf(stderr, "tolvane_desktop_main: %s cannot be played by this build yet\n", d->display_name);
  return 1;
}
