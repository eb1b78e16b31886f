// Register journal (frame snapshot plus line-stamped writes, replayed while
// the frame is drawn) and the write trace kept for the state dump.
#include <cstring>

#include "core/snes/bus.h"
#include "core/dma/dma.h"
#include "core/ppu/ppu.h"
#include "core/snes/snes.h"

// Records guest PPU writes with their line and master cycle in two alternating slots, each
// starting from a register snapshot, so that a frame can be drawn later with its mid-picture
// changes. ppu_journal_snapshot turns to the other slot; ppu_journal_start_replay then loads the
// finished one, ppu_journal_replay_to and ppu_journal_replay_line feed its writes in order, and
// ppu_journal_finish_replay brings the Ppu back to the present. The slots and the replay cursor
// are shared through g_ppu_journal. CGRAM is copied only at a slot's first recorded CGRAM write,
// and block transfers are packed as runs. The trace is a separate ring, read out by frame.
PpuJournal g_ppu_journal;
// Tags who is writing at the moment. The replay sets it around its own writes, which keeps
// journal_add from recording them a second time.
uint8_t g_ppu_write_source = 0;

static PpuTraceEntry g_trace[kPpuTraceEntries];
static uint32_t g_trace_count = 0;
static int g_trace_line = 225;
// The frames given to ppu_trace_set_line are unsigned 32-bit numbers, so -1 in this wider type
// matches none of them.
static int64_t g_trace_frame = -1;

constexpr uint8_t kSourceHdma = 2;
constexpr uint8_t kSourceReplay = 3;

static void journal_snapshot_into(PpuJournalSlot *slot, const Ppu *ppu) {
  slot->regs = ppu->r;
  slot->scroll_prev = ppu->scroll_prev;
  slot->scroll_second = ppu->scroll_second;
  slot->m7_latch = ppu->m7_latch;
  slot->hdmaen = g_hdmaen_last;
  slot->count = 0;
  slot->overflow = 0;
  slot->used = 0;
  slot->run_fill = 0;
  // CGRAM itself is not copied here; journal_copy_cgram does it on demand, so a slot without CGRAM
  // writes never pays for the copy.
  slot->cgram_copied = 0;
}

static bool is_run(uint8_t reg) { return reg == kPpuJournalCgramRun || reg == kPpuJournalCgramRunHere; }

// A position in a slot's writes: an entry, and inside a run the bytes of it
// already taken.
struct JournalCursor {
  // run_pos is where the current run starts in run_bytes and run_byte the offset inside it.
  // run_pos moves on only when a run is used up, so a cursor can be stepped but not set to an
  // arbitrary entry.
  uint32_t entry, run_pos, run_byte;
};

// The write at the cursor, a run's bytes one at a time as $2122 entries.
static bool journal_peek(const PpuJournalSlot *slot, const JournalCursor &c, PpuJournalEntry *out) {
  if (c.entry >= static_cast<uint32_t>(slot->count)) return false;
  const PpuJournalEntry &e = slot->entries[c.entry];
  if (!is_run(e.reg)) {
    *out = e;
    return true;
  }
  out->line = e.line;
  // A timed run stores only its first position: with hpos 100, the byte at run_byte 2 reads as
  // 116. The bytes of a kPpuJournalCgramRunHere run share one position.
  out->hpos = static_cast<uint16_t>(e.hpos + (e.reg == kPpuJournalCgramRun ? 8 * c.run_byte : 0));
  out->reg = 0x22;
  out->value = slot->run_bytes[c.run_pos + c.run_byte];
  return true;
}

static void journal_step(const PpuJournalSlot *slot, JournalCursor *c) {
  const PpuJournalEntry &e = slot->entries[c->entry];
  if (is_run(e.reg)) {
    // For a run, value holds its byte count, and the entry is left only after the last byte.
    if (++c->run_byte < e.value) return;
    c->run_pos += e.value;
    c->run_byte = 0;
  }
  c->entry++;
}

// Returns the number of writes stored, with runs expanded; it stops without notice when capacity
// is reached.
int ppu_journal_slot_writes(const PpuJournalSlot *slot, PpuJournalEntry *out, int capacity) {
  JournalCursor c{0, 0, 0};
  int n = 0;
  for (PpuJournalEntry e; n < capacity && journal_peek(slot, c, &e); journal_step(slot, &c)) out[n++] = e;
  return n;
}

// The beam position general DMA writes are journalled at (on: a transfer runs).
static struct {
  uint8_t on;
  uint16_t line;
  uint32_t hpos;
} g_stamp;

void ppu_journal_stamp_begin(int machine_line, uint32_t hpos) {
  g_stamp.on = 1;
  g_stamp.line = static_cast<uint16_t>(machine_line);
  g_stamp.hpos = hpos;
  // Advancing by 0 carries an hpos that is already past the end of the line over to the next line.
  ppu_journal_stamp_advance(0);
}

void ppu_journal_stamp_advance(uint32_t cycles) {
  if (!g_stamp.on) return;
  g_stamp.hpos += cycles;
  while (g_stamp.hpos >= kMasterPerLine) {
    g_stamp.hpos -= kMasterPerLine;
    // The line after the last one of the frame is 0, so a long transfer carries on into the next
    // frame.
    g_stamp.line = static_cast<uint16_t>(g_stamp.line + 1 == kLinesPerFrame ? 0 : g_stamp.line + 1);
  }
}

void ppu_journal_stamp_end() { g_stamp.on = 0; }

// The machine line and master cycle a write being made now lands on.
static void journal_position(int machine_line, int *line, uint32_t *hpos) {
  // During a transfer the stamp wins over the caller's line, as the transfer may have run on past
  // it.
  if (g_stamp.on) {
    *line = g_stamp.line;
    *hpos = g_stamp.hpos;
    return;
  }
  *line = machine_line;
  *hpos = g_snes && g_snes->vpos == machine_line ? g_snes->hpos : 0;
}

static void journal_add(uint16_t reg, int machine_line, uint8_t value) {
  PpuJournal &j = g_ppu_journal;
  if (!j.enabled || j.replaying || g_ppu_write_source == kSourceReplay) return;
  PpuJournalSlot &slot = j.slots[j.current];
  // used counts single writes, a run's bytes included, while count counts entries. As an entry
  // stands for at least one write, limiting used also bounds the entries array and run_bytes.
  if (slot.used >= kPpuJournalEntries) {
    // The loss is only counted here; ppu_journal_finish_replay reads the count and falls back to
    // the saved registers.
    slot.overflow++;
    return;
  }
  int line;
  uint32_t hpos;
  journal_position(machine_line, &line, &hpos);
  slot.used++;
  PpuJournalEntry &e = slot.entries[slot.count++];
  e.line = static_cast<uint16_t>(ppu_journal_line(line));
  // $420C needs a code of its own, because its low byte alone would read as $210C.
  e.reg = reg == 0x420C ? kPpuJournalHdmaen : static_cast<uint8_t>(reg);
  e.hpos = static_cast<uint16_t>(hpos);
  e.value = value;
}

void ppu_journal_begin(Ppu *ppu) {
  PpuJournal &j = g_ppu_journal;
  j.replaying = 0;
  // When already enabled, the call only ends the replaying state and leaves the slots as they are.
  if (j.enabled) return;
  j.enabled = 1;
  j.current = 0;
  j.switched = 0;
  journal_snapshot_into(&j.slots[0], ppu);
}

void ppu_journal_snapshot() {
  PpuJournal &j = g_ppu_journal;
  if (!j.enabled || !g_snes || !g_snes->ppu) return;
  // The slot filled so far becomes the finished one, and new writes go to the other. Once switched
  // is set, the replay takes the slot that is not current.
  j.current ^= 1;
  j.replaying = 0;
  j.switched = 1;
  journal_snapshot_into(&j.slots[j.current], g_snes->ppu);
}

bool ppu_journal_cgram_quiet(const Ppu *ppu, uint32_t span) {
  const PpuJournal &j = g_ppu_journal;
  if (!j.enabled || j.replaying || g_ppu_write_source == kSourceReplay || !g_snes || g_snes->ppu != ppu) return true;
  int line;
  uint32_t hpos;
  journal_position(g_snes->vpos, &line, &hpos);
  return line > 223 && line + (hpos + span) / kMasterPerLine < kLinesPerFrame;
}

void ppu_journal_record(uint16_t reg, uint16_t line, uint8_t value) { journal_add(reg, line, value); }

void ppu_journal_append(uint16_t reg, uint8_t value) { journal_add(reg, g_snes ? g_snes->vpos : 0, value); }

// The slot keeps CGRAM and its port as they were before its first CGRAM write.
static void journal_copy_cgram(PpuJournalSlot &slot, const Ppu *ppu) {
  // Only the first call per slot copies, and it must come before the write changes the Ppu;
  // otherwise the replay would start with that colour already in place.
  if (slot.cgram_copied) return;
  slot.cgram_copied = 1;
  std::memcpy(slot.cgram, ppu->cgram, sizeof slot.cgram);
  slot.cgram_addr = ppu->cgram_addr;
  slot.cgram_second = ppu->cgram_second;
  slot.cgram_low = ppu->cgram_low;
}

// Has to run before the port write takes effect, since the CGRAM copy is taken from the Ppu as it
// stands.
void ppu_journal_cgram_port(Ppu *ppu, uint8_t reg, uint8_t value) {
  PpuJournal &j = g_ppu_journal;
  if (!j.enabled || j.replaying || g_ppu_write_source == kSourceReplay || !g_snes) return;
  // Writes on line 224 and in vertical blank reach no drawn line after them
  // but the first, which the copy below already holds.
  int line;
  uint32_t hpos;
  journal_position(g_snes->vpos, &line, &hpos);
  if (line > 223) return;
  journal_copy_cgram(j.slots[j.current], ppu);
  journal_add(static_cast<uint16_t>(0x2100 + reg), g_snes->vpos, value);
}

// Journals a block of $2122 bytes and also writes it to the Ppu, cutting it wherever the transfer
// crosses into another line. `first` is the cycle offset of byte 0 from the stamp and counts only
// while a transfer is stamped.
void ppu_journal_cgram_block(Ppu *ppu, const uint8_t *bytes, uint32_t n, uint32_t first) {
  static const uint8_t kPorts[4] = {0x22, 0x22, 0x22, 0x22};
  PpuJournal &j = g_ppu_journal;
  if (!j.enabled || j.replaying || g_ppu_write_source == kSourceReplay || !g_snes || g_snes->ppu != ppu) {
    ppu_dma_port_block(ppu, kPorts, 0, bytes, n);
    return;
  }
  // Where byte 0 lands; without a transfer clock every byte lands there.
  int line0;
  uint32_t hpos0;
  journal_position(g_snes->vpos, &line0, &hpos0);
  const uint32_t step = g_stamp.on ? kDmaByteCycles : 0;
  if (g_stamp.on) hpos0 += first;
  PpuJournalSlot &slot = j.slots[j.current];
  for (uint32_t i = 0; i < n;) {
    const uint32_t at = hpos0 + step * i;
    const int line = static_cast<int>((line0 + at / kMasterPerLine) % kLinesPerFrame);
    const uint32_t hpos = at % kMasterPerLine;
    // The bytes from i on that land on this line.
    uint32_t same = n - i;
    // The cycles left on the line divided by the step, rounded up, as a byte counts where it
    // starts: with 20 cycles left and a step of 8, bytes at offsets 0, 8 and 16 still fit, so 3.
    // With step 0 the whole block stays together.
    if (step && (kMasterPerLine - hpos + step - 1) / step < same) same = (kMasterPerLine - hpos + step - 1) / step;
    // (Line 224 and vertical blank: as ppu_journal_cgram_port, nothing kept.)
    if (line <= 223) {
      journal_copy_cgram(slot, ppu);
      uint32_t room = slot.used < kPpuJournalEntries ? static_cast<uint32_t>(kPpuJournalEntries - slot.used) : 0;
      uint32_t kept = same < room ? same : room;
      // Bytes beyond the room left are counted as lost but still reach the Ppu below.
      slot.overflow += static_cast<int32_t>(same - kept);
      for (uint32_t k = 0; k < kept;) {
        // The length has to fit the entry's 8-bit value, so 600 bytes at one position become runs
        // of 255, 255 and 90.
        const uint32_t m = kept - k < 255 ? kept - k : 255;
        PpuJournalEntry &e = slot.entries[slot.count++];
        e.line = static_cast<uint16_t>(ppu_journal_line(line));
        e.hpos = static_cast<uint16_t>(hpos + step * k);
        e.reg = step ? kPpuJournalCgramRun : kPpuJournalCgramRunHere;
        e.value = static_cast<uint8_t>(m);
        std::memcpy(slot.run_bytes + slot.run_fill, bytes + i + k, m);
        slot.run_fill += static_cast<int32_t>(m);
        slot.used += static_cast<int32_t>(m);
        k += m;
      }
    }
    // Written only after journal_copy_cgram, so that the copy holds the colours from before these
    // bytes.
    ppu_dma_port_block(ppu, kPorts, 0, bytes + i, same);
    i += same;
  }
}

void ppu_journal_cgram_stored(uint8_t index) {
  PpuJournal &j = g_ppu_journal;
  // One bit per CGRAM colour: index 130 sets bit 2 of byte 16. ppu_journal_finish_replay keeps the
  // marked colours and puts back the rest.
  if (j.replaying && g_ppu_write_source == kSourceHdma) j.hdma_cgram_written[index >> 3] |= 1u << (index & 7);
}

void ppu_journal_start_replay(Ppu *ppu) {
  PpuJournal &j = g_ppu_journal;
  if (!j.enabled) return;
  // Before the first ppu_journal_snapshot there is no finished slot, so the current one is
  // replayed.
  PpuJournalSlot *slot = &j.slots[j.switched ? j.current ^ 1 : j.current];
  // The OAM port is saved but not loaded from the slot; replayed writes may move it, and the
  // finish puts it back.
  j.saved_oam_addr = ppu->oam_addr;
  j.saved_oam_high = ppu->oam_high;
  j.saved_oam_second = ppu->oam_second;
  j.saved_oam_low = ppu->oam_low;
  j.saved_regs = ppu->r;
  j.saved_scroll_prev = ppu->scroll_prev;
  j.saved_scroll_second = ppu->scroll_second;
  j.saved_m7_latch = ppu->m7_latch;
  ppu->r = slot->regs;
  ppu->scroll_prev = slot->scroll_prev;
  ppu->scroll_second = slot->scroll_second;
  ppu->m7_latch = slot->m7_latch;
  j.cgram_replayed = slot->cgram_copied;
  if (j.cgram_replayed) {
    std::memcpy(j.saved_cgram, ppu->cgram, sizeof j.saved_cgram);
    j.saved_cgram_addr = ppu->cgram_addr;
    j.saved_cgram_second = ppu->cgram_second;
    j.saved_cgram_low = ppu->cgram_low;
    std::memcpy(ppu->cgram, slot->cgram, sizeof slot->cgram);
    ppu->cgram_addr = slot->cgram_addr;
    ppu->cgram_second = slot->cgram_second;
    ppu->cgram_low = slot->cgram_low;
    // The colours were replaced behind the port's back, so anything converted from them is stale.
    ppu->palette_dirty = 1;
  }
  std::memset(j.hdma_cgram_written, 0, sizeof j.hdma_cgram_written);
  j.replaying = 1;
  j.replay_slot = slot;
  j.cursor = 0;
  j.run_pos = 0;
  j.run_byte = 0;
  j.hdmaen_pending = 0;
}

static void journal_apply(Ppu *ppu, const PpuJournalEntry &e) {
  // The former source is put back afterwards, because a replay can run while another writer's tag
  // is set.
  uint8_t saved = g_ppu_write_source;
  g_ppu_write_source = kSourceReplay;
  ppu_write(ppu, e.reg, e.value);
  g_ppu_write_source = saved;
}

static bool g_exact_line_writes = true;
void ppu_set_exact_line_writes(bool exact) { g_exact_line_writes = exact; }
bool ppu_exact_line_writes() { return g_exact_line_writes; }

// The replay's place in its slot.
static JournalCursor replay_cursor(const PpuJournal &j) { return {j.cursor, j.run_pos, j.run_byte}; }

static void replay_take(PpuJournal &j, const JournalCursor &c) {
  j.cursor = c.entry;
  j.run_pos = c.run_pos;
  j.run_byte = c.run_byte;
}

static void replay_entry(Ppu *ppu, PpuJournal &j, const PpuJournalEntry &e) {
  if (e.reg == kPpuJournalHdmaen) {
    // An HDMA enable is not written but held for ppu_journal_take_hdmaen; a second one before it
    // is taken replaces the first.
    j.hdmaen_pending = 1;
    j.hdmaen_value = e.value;
  } else {
    journal_apply(ppu, e);
  }
}

// The next `n` bytes of the run at the replay's cursor (all on its line),
// applied as that many $2122 entries would be.
static void replay_run_bytes(Ppu *ppu, PpuJournal &j, uint32_t n) {
  static const uint8_t kPorts[4] = {0x22, 0x22, 0x22, 0x22};
  const PpuJournalSlot *slot = j.replay_slot;
  const PpuJournalEntry &e = slot->entries[j.cursor];
  // The address is worked out before the cursor moves, as the lines below change both offsets it
  // is built from.
  const uint8_t *bytes = slot->run_bytes + j.run_pos + j.run_byte;
  j.run_byte += n;
  if (j.run_byte >= e.value) {
    j.run_pos += e.value;
    j.run_byte = 0;
    j.cursor++;
  }
  uint8_t saved = g_ppu_write_source;
  g_ppu_write_source = kSourceReplay;
  ppu_dma_port_block(ppu, kPorts, 0, bytes, n);
  g_ppu_write_source = saved;
}

// Applies what is still outstanding up to and including the given line, whatever its cycle. A run
// that ppu_journal_replay_line left half taken continues from its next byte.
void ppu_journal_replay_to(Ppu *ppu, int machine_line) {
  PpuJournal &j = g_ppu_journal;
  if (!j.enabled || !j.replaying || !j.replay_slot || machine_line < 0) return;
  const PpuJournalSlot *slot = j.replay_slot;
  int limit = ppu_journal_line(machine_line);
  JournalCursor c = replay_cursor(j);
  for (PpuJournalEntry e; journal_peek(slot, c, &e) && e.line <= limit; c = replay_cursor(j)) {
    const PpuJournalEntry &at = slot->entries[c.entry];
    if (is_run(at.reg)) {
      replay_run_bytes(ppu, j, at.value - c.run_byte);  // a run lies on one line
      continue;
    }
    journal_step(slot, &c);
    replay_take(j, c);
    replay_entry(ppu, j, e);
  }
}

// Returns the cycle of the next write if it lies on this line and before `before`, else -1. Only
// the write at the cursor is examined, so one left over from an earlier line hides those behind
// it; ppu_journal_replay_to must have caught up first.
int ppu_journal_line_next(int machine_line, uint32_t before) {
  const PpuJournal &j = g_ppu_journal;
  if (!j.enabled || !j.replaying || !j.replay_slot || machine_line < 0) return -1;
  PpuJournalEntry e;
  if (!journal_peek(j.replay_slot, replay_cursor(j), &e)) return -1;
  if (e.line != ppu_journal_line(machine_line) || e.hpos >= before) return -1;
  return e.hpos;
}

void ppu_journal_replay_line(Ppu *ppu, int machine_line, uint32_t before) {
  PpuJournal &j = g_ppu_journal;
  int h;
  while ((h = ppu_journal_line_next(machine_line, before)) >= 0) {
    JournalCursor c = replay_cursor(j);
    const PpuJournalEntry &at = j.replay_slot->entries[c.entry];
    if (is_run(at.reg)) {
      // The run's bytes from here that land before `before`.
      uint32_t left = at.value - c.run_byte;
      if (at.reg == kPpuJournalCgramRun) {
        // Rounded up so that a byte starting just before the limit counts: from cycle 80 to 100 at
        // 8 cycles a byte, those at 80, 88 and 96 make 3. As h is below `before`, at least one
        // byte is taken and the loop moves on.
        uint32_t fit = (before - static_cast<uint32_t>(h) + kDmaByteCycles - 1) / kDmaByteCycles;
        if (fit < left) left = fit;
      }
      replay_run_bytes(ppu, j, left);
      continue;
    }
    PpuJournalEntry e;
    journal_peek(j.replay_slot, c, &e);
    journal_step(j.replay_slot, &c);
    replay_take(j, c);
    replay_entry(ppu, j, e);
  }
}

bool ppu_journal_take_hdmaen(uint8_t *out) {
  PpuJournal &j = g_ppu_journal;
  if (!j.hdmaen_pending) return false;
  // Each held value is handed out once; `out` may be null to discard it.
  j.hdmaen_pending = 0;
  if (out) *out = j.hdmaen_value;
  return true;
}

void ppu_journal_finish_replay(Ppu *ppu) {
  PpuJournal &j = g_ppu_journal;
  if (!j.enabled || !j.replaying) return;
  // The finished slot's tail (writes on line 224, which no drawn line needs)
  // is applied too, so the registers end as the guest left them.
  if (j.replay_slot) {
    const PpuJournalSlot *slot = j.replay_slot;
    JournalCursor c = replay_cursor(j);
    // HDMA enables are passed over here and below, because the drawing they would steer is over.
    for (PpuJournalEntry e; journal_peek(slot, c, &e); journal_step(slot, &c))
      if (e.reg != kPpuJournalHdmaen) journal_apply(ppu, e);
    replay_take(j, c);
  }
  j.replaying = 0;
  bool dropped = j.replay_slot && j.replay_slot->overflow > 0;
  if (j.switched) {
    PpuJournalSlot &cur = j.slots[j.current];
    // Loading the old snapshot also took away the register writes made since the switch; they
    // stand in the current slot and are applied again from its start.
    if (&cur != j.replay_slot) {
      JournalCursor c{0, 0, 0};
      for (PpuJournalEntry e; journal_peek(&cur, c, &e); journal_step(&cur, &c))
        if (e.reg != kPpuJournalHdmaen) journal_apply(ppu, e);
      dropped = dropped || cur.overflow > 0;
    }
  }
  // A full slot lost writes: the frame was drawn without them, but the
  // registers must not keep the gap into the next frames. Without a loss the
  // replayed registers stand, so the last HDMA values written during the
  // render stay where no later guest write replaced them.
  if (dropped) {
    ppu->r = j.saved_regs;
    ppu->scroll_prev = j.saved_scroll_prev;
    ppu->scroll_second = j.saved_scroll_second;
    ppu->m7_latch = j.saved_m7_latch;
  }
  // CGRAM ends as the guest left it, plus what HDMA wrote while drawing (as
  // for the registers, the last HDMA values stay).
  if (j.cgram_replayed) {
    for (int i = 0; i < 256; i++)
      if (!(j.hdma_cgram_written[i >> 3] & (1u << (i & 7)))) ppu->cgram[i] = j.saved_cgram[i];
    ppu->cgram_addr = j.saved_cgram_addr;
    // The port goes back too, so that the guest's next $2122 byte continues where the guest left
    // off.
    ppu->cgram_second = j.saved_cgram_second ? 1 : 0;
    ppu->cgram_low = j.saved_cgram_low;
    ppu->palette_dirty = 1;
    j.cgram_replayed = 0;
  }
  ppu->oam_addr = j.saved_oam_addr;
  ppu->oam_high = j.saved_oam_high ? 1 : 0;
  ppu->oam_second = j.saved_oam_second ? 1 : 0;
  ppu->oam_low = j.saved_oam_low;
}

// Resets flags only and writes nothing saved back to a Ppu. With enabled at 0, the next
// ppu_journal_begin starts over with a fresh snapshot in slot 0.
void ppu_journal_clear() {
  PpuJournal &j = g_ppu_journal;
  j.enabled = 0;
  j.switched = 0;
  j.replaying = 0;
  j.hdmaen_pending = 0;
  j.cgram_replayed = 0;
  j.replay_slot = nullptr;
}

void ppu_trace_record(uint16_t reg, uint8_t value) {
  PpuTraceEntry &e = g_trace[g_trace_count % kPpuTraceEntries];
  e.frame = g_frame;
  e.line = static_cast<int16_t>(static_cast<int64_t>(g_frame) == g_trace_frame ? g_trace_line : 0);
  e.reg = reg;
  e.value = value;
  e.source = g_ppu_write_source;
  g_trace_count++;
}

void ppu_trace_set_line(int line, uint32_t frame) {
  g_trace_line = line;
  g_trace_frame = frame;
}

void ppu_trace_clear() {
  g_trace_count = 0;
  g_trace_line = 225;
  g_trace_frame = -1;
}

static bool trace_in_frame(const PpuTraceEntry &e, uint32_t f) {
  return (e.frame == f && e.line < 225) || (e.frame == f - 1 && e.line >= 225);
}

// Copies the held writes belonging to frame f, oldest first, and returns their number. `truncated`
// tells that the ring may have overwritten some of them, not that `capacity` ran out.
uint32_t ppu_trace_extract_frame(uint32_t f, PpuTraceEntry *out, uint32_t capacity, bool *truncated) {
  uint32_t held = g_trace_count < kPpuTraceEntries ? g_trace_count : kPpuTraceEntries;
  uint32_t first = g_trace_count - held;
  if (truncated) {
    *truncated = false;
    if (g_trace_count > kPpuTraceEntries) {
      // Once the ring has wrapped, the oldest entry left decides: if it already belongs to f or a
      // later frame, earlier writes of f may be gone. The signed difference still works when frame
      // numbers wrap, as 5 minus 0xFFFFFFFF gives 6.
      const PpuTraceEntry &o = g_trace[first % kPpuTraceEntries];
      // Frame numbers compare as a running count: F or later.
      bool later = static_cast<int32_t>(o.frame - f) >= 0;
      *truncated = later || (o.frame == f - 1 && o.line >= 225);
    }
  }
  uint32_t n = 0;
  for (uint32_t i = 0; i < held && n < capacity; i++) {
    const PpuTraceEntry &e = g_trace[(first + i) % kPpuTraceEntries];
    if (!trace_in_frame(e, f)) continue;
    out[n] = e;
    if (e.frame != f) {
      out[n].frame = f;
      out[n].line = -1;
    }
    n++;
  }
  return n;
}
