// Stand-ins for the cartridge coprocessors not built yet (SA-1): each record
// exists so the cartridge can hold it, and every access answers as an idle
// chip with nothing mapped would. coproc_missing_chip names them, so a
// cartridge that needs one is refused at start instead of running into an
// unanswered register window.
#include <cstdlib>

#include "coproc/coproc.h"
#include "coproc/sa1.h"

struct Sa1 { uint8_t unused; };

template <typename T> static T *pending_new() {
  T *p = static_cast<T *>(std::calloc(1, sizeof(T)));
  if (!p) std::abort();
  return p;
}

Sa1 *sa1_new(uint8_t *, int32_t, uint8_t *, int32_t) { return pending_new<Sa1>(); }
void sa1_free(Sa1 *sa1) { std::free(sa1); }
void sa1_reset(Sa1 *) {}
void sa1_serialize(Sa1 *, StateStream *) {}
uint8_t sa1_read(Sa1 *, uint8_t, uint16_t, uint8_t open_bus) { return open_bus; }
void sa1_write(Sa1 *, uint8_t, uint16_t, uint8_t) {}
uint8_t *sa1_direct_pointer(Sa1 *, uint8_t, uint16_t) { return nullptr; }
void sa1_set_scpu_address(Sa1 *, uint32_t) {}
void sa1_run_to(Sa1 *, uint64_t) {}
bool sa1_irq_pending(Sa1 *) { return false; }

const char *coproc_missing_chip(uint8_t cart_type) {
  switch (cart_type) {
    case 7: return "the SA-1";
    default: return nullptr;
  }
}
