// The cartridge's page table: each 8 KiB page of the bus that holds plain
// ROM or battery RAM for the whole page gets its host pointer, built once
// per load from the same decoders that serve every other page, so a page
// entry and the decoder always give the same byte.
//
// Where this file deliberately differs from decoding every access:
// - nothing: a page gets an entry only when the decoder maps all of its
//   bytes to one run of host memory; every other page is decoded as before.
#include <cstring>

#include "core/cart/cart.h"

static bool is_system_bank(uint8_t bank) { return (bank & 0x40) == 0; }

// Boards whose map is fixed at load; the others map through coprocessor
// registers and are decoded throughout.
static bool fixed_map(uint8_t type) {
  return type == kCartLoRom || type == kCartHiRom || type == kCartCx4 || type == kCartDsp1 || type == kCartDsp1HiRom;
}

// Probes spread over the page: the page counts as one run of host memory
// when every probe lands at its distance from the first.
template <typename Decode>
static uint8_t *page_run(Decode decode, uint16_t start) {
  uint8_t *first = decode(start);
  if (!first) return nullptr;
  for (uint32_t d = 0x100; d < kCartPageMask; d += 0x100)
    if (decode((uint16_t)(start + d)) != first + d) return nullptr;
  if (decode((uint16_t)(start + kCartPageMask)) != first + kCartPageMask) return nullptr;
  return first;
}

void cart_clear_pages(Cart *cart) {
  std::memset(cart->page_rom, 0, sizeof cart->page_rom);
  std::memset(cart->page_mem, 0, sizeof cart->page_mem);
}

void cart_build_pages(Cart *cart) {
  cart_clear_pages(cart);
  if (!fixed_map(cart->type) || !cart->rom || cart->rom_size <= 0) return;
  for (uint32_t page = 0; page < kCartPages; page++) {
    uint8_t bank = (uint8_t)(page >> 3);
    uint16_t start = (uint16_t)((page & 7) << kCartPageShift);
    if (bank == 0x7E || bank == 0x7F) continue;  // work RAM
    if (is_system_bank(bank) && start < 0x6000) continue;  // work RAM mirror and registers
    cart->page_rom[page] = page_run([&](uint16_t o) { return cart_decode_rom_ptr(cart, bank, o); }, start);
    if (cart_coproc_window(cart, bank, start)) continue;  // the memory layer hands these to cart_read
    if (cart_sram_index(cart, bank, start) >= 0) {
      cart->page_mem[page] = page_run(
          [&](uint16_t o) -> uint8_t * {
            int32_t i = cart_sram_index(cart, bank, o);
            return i >= 0 ? cart->sram + i : nullptr;
          },
          start);
      continue;
    }
    if (cart->type == kCartLoRom && is_system_bank(bank) && start >= 0x6000 && start < 0x8000) continue;  // open bus
    cart->page_mem[page] = cart->page_rom[page];
  }
}
