// Controller ports, serial reads, auto-joypad read and multitap.
#pragma once
#include <cstdint>

#include "core/snes/state_stream.h"

struct Snes;

constexpr uint32_t kInputBlockSize = 58;

// Clears the port state (keeps the multitap setting) and connects seats 0 .. count - 1.
void input_reset();
// Port 0 or 1; other ports and unchanged settings are ignored.
void input_set_multitap(int port, bool on);
bool input_is_multitap(int port);
// 2, 5 or 8.
int input_seat_count();
int snes_multitap_seats();
// Seat 0-7; word & $FFF.
void input_set_pad(int seat, uint16_t word);
// Port 0 or 1: cancels opposite directions, then seat and pad1/pad2.
void snes_set_pad(int port, uint16_t word);
// $4016 write.
void input_write_latch(Snes *snes, uint8_t value);
// $4201 write (bits 6 and 7).
void input_write_io(uint8_t value);
// $4016 (port 0) / $4017 (port 1): D0 in bit 0, D1 in bit 1.
uint8_t input_read_serial(Snes *snes, int port);
// $4213.
uint8_t input_read_rdio();
// $4218-$421F.
uint8_t input_read_auto_regs(Snes *snes, uint16_t reg);
// The auto-joypad read, started by the beam at line 225 dot 0.
void input_auto_read(Snes *snes);
// The 58-byte block.
void input_serialize(StateStream *s);
// SNES_MULTITAP: the first call of the process reads it and applies it.
void input_multitap_from_env();
// Applies one SNES_MULTITAP value; false (nothing changed) when not understood.
bool input_multitap_configure(const char *value);
