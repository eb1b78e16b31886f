// Stand-in until the interpreter core lands: the core behaves as stopped.
#include "exec/pending_deps.h"

unsigned runOpcode(Cpu *cpu) {
  cpu->stopped = 1;
  return 1;
}
