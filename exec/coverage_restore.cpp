// Reading an earlier run's coverage files back, so that a restart with fixed
// output paths (TOLVANE_TIER2_MANIFEST, TOLVANE_TIER2_JOURNAL) continues its
// table instead of replacing it with a fresh one.
//
// The checkpoint must be whole: every member present, every count, size,
// address and index in range, and "checkpoint_complete" true; anything else
// refuses the file with a message naming it and moves it aside, so the next
// checkpoint never overwrites what it held. The journal is taken line by
// line: a torn last line is dropped (the journal is cut back to its last
// whole line when it is next opened), a damaged whole line refuses the rows
// of the journal. Rows the journal holds that are newer than the checkpoint
// (a crash between two checkpoints) replace the checkpoint's. A file of
// another ROM or generated unit is archived, not merged.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "exec/coverage.h"
#include "exec/coverage_tables.h"
#include "exec/game_hooks.h"

namespace {

// These bounds limit what is read into memory: read_file compares the file size with them before
// it allocates, and merge_journal refuses a whole line above kMaxJournalLine bytes.
constexpr size_t kMaxCheckpointBytes = 128u << 20;
constexpr size_t kMaxJournalBytes = 256u << 20;
constexpr size_t kMaxJournalLine = 4096;
// The widest object written is a site row with 14 members, so 24 leaves room for additions. A
// writer that goes past it makes read_flat_object refuse the whole file.
constexpr int kMaxFields = 24;
// Sized for the longest value, the "bytes" text of a RAM routine: two hex digits for each of
// kCovRamBytes bytes, with a little room for the terminator.
constexpr size_t kMaxValue = 2 * kCovRamBytes + 8;

// Set when coverage_restore_once has made its attempt, whether or not a file was found, and
// cleared by coverage_restore_rearm.
bool g_restored;

// Keeps the raw text of a value together with whether it stood in quotes. The get_ functions need
// that flag to tell the number 1 from the text "1".
struct JsonField {
  char key[32];
  char value[kMaxValue];
  bool is_string;
};

// One object without nesting, in file order. It is large, since each field reserves kMaxValue
// bytes, so the parsers allocate a few on the heap and reuse them for every row.
struct FlatObject {
  JsonField fields[kMaxFields];
  int count;
};

// A cursor over text it does not own; end is one past the last readable byte. error points at a
// string literal and stays null until the first failure.
struct Reader {
  const char *p, *end;
  const char *error;
};

void skip_ws(Reader &r) {
  while (r.p < r.end && (*r.p == ' ' || *r.p == '\n' || *r.p == '\r' || *r.p == '\t')) r.p++;
}

// Keeps the first reason only, so a later failure while the parser backs out does not hide the
// real cause. Returning false lets callers write "return fail(...)".
bool fail(Reader &r, const char *why) {
  if (!r.error) r.error = why;
  return false;
}

// Consumes c after optional white space. On a mismatch the cursor stays on the offending
// character.
bool expect(Reader &r, char c) {
  skip_ws(r);
  if (r.p >= r.end || *r.p != c) return fail(r, "unexpected character or end of file");
  r.p++;
  return true;
}

// Looks past white space without consuming c and without recording an error, so it can be used to
// choose between two valid continuations.
bool peek(Reader &r, char c) {
  skip_ws(r);
  return r.p < r.end && *r.p == c;
}

// Our writer never escapes (texts are cleaned), so only the plain escapes
// are accepted.
bool read_string(Reader &r, char *out, size_t cap) {
  // out holds cap bytes with the terminator, so a 32-byte key takes at most 31 characters. On
  // failure out may be left without a terminator and must not be used.
  if (!expect(r, '"')) return false;
  size_t n = 0;
  while (r.p < r.end && *r.p != '"') {
    char c = *r.p++;
    // The cast keeps bytes from 0x80 up, which are negative where char is signed, from being taken
    // for control characters.
    if ((unsigned char)c < 0x20) return fail(r, "control character in a text");
    if (c == '\\') {
      if (r.p >= r.end) return fail(r, "text cut short");
      char e = *r.p++;
      if (e == 'n') c = '\n';
      else if (e == 't') c = '\t';
      else if (e == '"' || e == '\\' || e == '/') c = e;
      else return fail(r, "unsupported escape in a text");
    }
    if (n + 1 >= cap) return fail(r, "text too long");
    out[n++] = c;
  }
  if (r.p >= r.end) return fail(r, "text cut short");
  r.p++;
  out[n] = 0;
  return true;
}

// Takes a text, or a bare run of number characters and lower-case letters, which covers true and
// false. The form is not checked here: "1-2" is stored as it stands and refused later by whichever
// get_ function reads it.
bool read_scalar(Reader &r, JsonField &f) {
  skip_ws(r);
  if (r.p >= r.end) return fail(r, "value cut short");
  if (*r.p == '"') {
    f.is_string = true;
    return read_string(r, f.value, sizeof f.value);
  }
  f.is_string = false;
  size_t n = 0;
  while (r.p < r.end && (std::strchr("-+.eE", *r.p) || (*r.p >= '0' && *r.p <= '9') || (*r.p >= 'a' && *r.p <= 'z'))) {
    // Bare values stop at 31 characters; the longest 64-bit number has 20 digits.
    if (n + 1 >= 32) return fail(r, "value too long");
    f.value[n++] = *r.p++;
  }
  f.value[n] = 0;
  // A '{' or '[' matches none of the accepted characters, so n stays 0 and nested values are
  // refused here.
  if (n == 0) return fail(r, "nested or missing value");
  return true;
}

// Resets count first, so the same object can be reused for the next row without clearing the old
// texts. A comma must be followed by another member: {"a":1,} fails because read_string finds no
// quote.
bool read_flat_object(Reader &r, FlatObject &o) {
  o.count = 0;
  if (!expect(r, '{')) return false;
  if (peek(r, '}')) return expect(r, '}');
  for (;;) {
    if (o.count >= kMaxFields) return fail(r, "too many members in an object");
    JsonField &f = o.fields[o.count++];
    if (!read_string(r, f.key, sizeof f.key) || !expect(r, ':') || !read_scalar(r, f)) return false;
    if (peek(r, ',')) {
      r.p++;
      continue;
    }
    return expect(r, '}');
  }
}

// Linear search; when a key is repeated the first one is returned. The pointer is valid only until
// the object is filled again.
const JsonField *field(const FlatObject &o, const char *key) {
  for (int i = 0; i < o.count; i++)
    if (strcmp(o.fields[i].key, key) == 0) return &o.fields[i];
  return nullptr;
}

// Accepts plain decimal digits only, without sign, fraction or exponent. *out is written on
// success only, and max is inclusive.
bool get_u64(const FlatObject &o, const char *key, uint64_t *out, uint64_t max = UINT64_MAX) {
  const JsonField *f = field(o, key);
  if (!f || f->is_string || !f->value[0]) return false;
  uint64_t v = 0;
  for (const char *c = f->value; *c; c++) {
    if (*c < '0' || *c > '9') return false;
    unsigned d = (unsigned)(*c - '0');
    // Tests before multiplying, so v cannot wrap. With v = 1844674407370955161 a last digit of 5
    // gives exactly UINT64_MAX and passes, while 6 makes the bound 1844674407370955160 and is
    // refused.
    if (v > (UINT64_MAX - d) / 10) return false;
    v = v * 10 + d;
  }
  if (v > max) return false;
  *out = v;
  return true;
}

bool get_i32(const FlatObject &o, const char *key, int32_t *out) {
  const JsonField *f = field(o, key);
  if (!f || f->is_string) return false;
  const char *c = f->value;
  bool neg = *c == '-';
  if (neg) c++;
  if (!*c) return false;
  int64_t v = 0;
  for (; *c; c++) {
    if (*c < '0' || *c > '9') return false;
    v = v * 10 + (*c - '0');
    // Checked after every digit, which also keeps v far from overflowing. The limit is one above
    // INT32_MAX so that -2147483648 passes; the positive 2147483648 is caught after the sign is
    // applied.
    if (v > 2147483648ll) return false;
  }
  if (neg) v = -v;
  if (v > INT32_MAX || v < INT32_MIN) return false;
  *out = (int32_t)v;
  return true;
}

// Wants exactly the form the writer prints: "0x", then the given number of upper-case digits. With
// digits = 6, "0x7E0010" passes, but "0x7e0010" and "0x7E10" do not. No caller may ask for more
// than 8 digits, since v has 32 bits.
bool get_hex(const FlatObject &o, const char *key, int digits, uint32_t *out) {
  const JsonField *f = field(o, key);
  if (!f || !f->is_string || f->value[0] != '0' || f->value[1] != 'x' || std::strlen(f->value) != (size_t)digits + 2)
    return false;
  uint32_t v = 0;
  for (const char *c = f->value + 2; *c; c++) {
    int d = (*c >= '0' && *c <= '9') ? *c - '0' : (*c >= 'A' && *c <= 'F') ? *c - 'A' + 10 : -1;
    if (d < 0) return false;
    v = v << 4 | (uint32_t)d;
  }
  *out = v;
  return true;
}

// Only the bare words true and false count; a quoted "true" or a 1 is refused.
bool get_bool(const FlatObject &o, const char *key, bool *out) {
  const JsonField *f = field(o, key);
  if (!f || f->is_string) return false;
  if (strcmp(f->value, "true") == 0) *out = true;
  else if (strcmp(f->value, "false") == 0) *out = false;
  else return false;
  return true;
}

// Null means missing or not quoted. The text lives inside o, so it has to be used or copied before
// o is read into again.
const char *get_str(const FlatObject &o, const char *key) {
  const JsonField *f = field(o, key);
  return f && f->is_string ? f->value : nullptr;
}

// The position found becomes site_kind, so this order has to agree with the kind constants that
// coverage_kind_name turns into the same texts. A null name gives -1.
int kind_from_name(const char *name) {
  static const char *const names[] = {"indirect_dispatch", "indirect_goto", "bank_miss", "call_gap", "goto_gap"};
  for (int i = 0; i < 5; i++)
    if (name && strcmp(name, names[i]) == 0) return i;
  return -1;
}

// The identity of a file matches the running capture's (the build digest
// may differ: a rebuilt executable continues the same ROM's table).
bool identity_matches(const FlatObject &id) {
  // keys and mine are parallel arrays and must be changed together. A missing or unquoted member
  // counts as a mismatch, not as damage.
  const CoverageIdentity &me = g_cov_identity;
  const char *keys[] = {"rom_sha256", "module_id", "program_digest", "generation_digest", "mapper"};
  const char *mine[] = {me.rom_sha256, me.module_id, me.program_digest, me.generation_digest, me.mapper};
  for (int i = 0; i < 5; i++) {
    const char *v = get_str(id, keys[i]);
    if (!v || strcmp(v, mine[i]) != 0) return false;
  }
  return true;
}

// False leaves *s partly filled, so callers count the row only after success. Counters may hold
// any 64-bit value, but emulation is limited to 0 or 1 because it is packed into one bit.
bool parse_site(const FlatObject &o, CoverageSite *s) {
  std::memset(s, 0, sizeof *s);
  uint32_t site, target;
  uint64_t emulation;
  const char *mx = get_str(o, "entry_mx"), *kind = get_str(o, "site_kind"), *reason = get_str(o, "fallback_reason");
  int m = mx ? coverage_mx_from_name(mx) : -1, k = kind_from_name(kind);
  if (!get_hex(o, "site_pc24", 6, &site) || !get_hex(o, "target_pc24", 6, &target) || m < 0 || k < 0 || !reason ||
      std::strlen(reason) > kCovReasonMax || !get_u64(o, "emulation", &emulation, 1) ||
      !get_u64(o, "observed_hits", &s->observed_hits) || !get_u64(o, "completed_hits", &s->completed_hits) ||
      !get_u64(o, "yielded_hits", &s->yielded_hits) || !get_u64(o, "pending_hits", &s->pending_hits) ||
      !get_u64(o, "bail_hits", &s->bail_hits) || !get_u64(o, "sequence", &s->sequence) ||
      !get_i32(o, "first_frame", &s->first_frame) || !get_i32(o, "last_frame", &s->last_frame))
    return false;
  s->site_pc24 = site;
  s->target_pc24 = target;
  // Bits 0 and 1 hold the M/X index and bit 2 the emulation flag: "M1X0" has index 2, so with
  // emulation 1 the byte is 1 << 2 | 2 = 6. coverage_json_site takes it apart the same way.
  s->mx = (uint8_t)((uint8_t)emulation << 2 | m);
  s->site_kind = (uint8_t)k;
  coverage_clean_copy(s->fallback_reason, sizeof s->fallback_reason, reason);
  return true;
}

int hex_digit(char c) {
  return (c >= '0' && c <= '9') ? c - '0' : (c >= 'A' && c <= 'F') ? c - 'A' + 10 : -1;
}

// Accepts only full-length rows with "terminated" false, which the writer produces for likely_len
// 0. The zeroed r->likely_len therefore already has the right value and is not set again.
bool parse_ram(const FlatObject &o, CoverageRamRoutine *r) {
  std::memset(r, 0, sizeof *r);
  uint64_t len, emulation;
  bool terminated, nondet;
  const char *mx = get_str(o, "entry_mx"), *bytes = get_str(o, "bytes");
  int m = mx ? coverage_mx_from_name(mx) : -1;
  if (!get_hex(o, "entry_pc24", 6, &r->entry_pc24) || !get_u64(o, "likely_len", &len, kCovRamBytes) ||
      len != kCovRamBytes || !get_bool(o, "terminated", &terminated) || terminated ||
      !get_hex(o, "hash", 8, &r->hash) || !get_u64(o, "hits", &r->hits) ||
      !get_i32(o, "first_frame", &r->first_frame) || !get_hex(o, "first_caller", 6, &r->first_caller) || m < 0 ||
      !get_u64(o, "emulation", &emulation, 1) || !get_bool(o, "nondeterministic", &nondet) || !bytes ||
      std::strlen(bytes) != 2 * kCovRamBytes)
    return false;
  uint8_t bank = (uint8_t)(r->entry_pc24 >> 16);
  // Banks 7E and 7F are the console's work RAM; a routine entered elsewhere cannot be a RAM
  // routine.
  if (bank != 0x7E && bank != 0x7F) return false;
  for (uint32_t i = 0; i < kCovRamBytes; i++) {
    int hi = hex_digit(bytes[2 * i]), lo = hex_digit(bytes[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    r->bytes[i] = (uint8_t)(hi << 4 | lo);
  }
  // The hash is taken over the decoded bytes, so a changed digit is caught even though it is still
  // valid hex.
  if (coverage_fnv1a(r->bytes, kCovRamBytes) != r->hash) return false;
  r->mx = (uint8_t)((uint8_t)emulation << 2 | m);
  r->nondeterministic = nondet ? 1 : 0;
  return true;
}

// site_pc24 must be 0, as coverage_json_costs writes it; max = 0 enforces that. The used flag
// stays clear, because commit books the numbers through coverage_cost_row instead of copying this
// struct.
bool parse_cost(const FlatObject &o, CoverageCost *c) {
  std::memset(c, 0, sizeof *c);
  uint64_t site, emulation;
  const char *kind = get_str(o, "record_kind"), *proc = get_str(o, "processor"), *mx = get_str(o, "entry_mx");
  if (!kind || strcmp(kind, "instruction") != 0 || !get_u64(o, "site_pc24", &site, 0) || !proc ||
      (strcmp(proc, "snes_cpu") != 0 && strcmp(proc, "sa1") != 0) || !get_hex(o, "target_pc24", 6, &c->pc24) || !mx ||
      std::strlen(mx) != 4 || mx[0] != 'M' || (mx[1] != '0' && mx[1] != '1') || mx[2] != 'X' ||
      (mx[3] != '0' && mx[3] != '1') || !get_u64(o, "emulation", &emulation, 1) ||
      !get_u64(o, "interpreted_instructions", &c->instructions) || !get_u64(o, "guest_cycles", &c->guest_cycles))
    return false;
  c->processor = strcmp(proc, "sa1") == 0 ? 1 : 0;
  // M goes to bit 1 and X to bit 0, so "M1X0" becomes 2. Unlike in site and RAM rows, the
  // emulation flag has a field of its own here.
  c->mx = (uint8_t)((mx[1] - '0') << 1 | (mx[3] - '0'));
  c->emulation = (uint8_t)emulation;
  return true;
}

// What one checkpoint holds, checked whole before anything is taken over.
struct Staged {
  // sites has room for kCovMaxRows rows and costs for kCovCostRows. Both are owned by this struct
  // and released by staged_free; ram lies inside it.
  CoverageSite *sites;
  uint32_t site_count;
  CoverageRamRoutine ram[kCovRamRows];
  uint32_t ram_count;
  CoverageCost *costs;
  uint32_t cost_count;
  uint64_t sequence, overflowed, journal_failures, ram_overflow, dropped_costs;
  int32_t tier_hits;
};

// Clears the pointers so that a second call does nothing, but leaves the counts. Reusing s
// afterwards needs a fresh Staged{}.
void staged_free(Staged &s) {
  std::free(s.sites);
  std::free(s.costs);
  s.sites = nullptr;
  s.costs = nullptr;
}

// The same four-part key that coverage_find_or_add uses; the two must agree, or merged rows would
// collapse or split when committed.
bool same_site(const CoverageSite &a, const CoverageSite &b) {
  return a.site_pc24 == b.site_pc24 && a.target_pc24 == b.target_pc24 && a.mx == b.mx && a.site_kind == b.site_kind;
}

// A null result with *why null means that stat found nothing, which callers treat as "no file" and
// pass over silently. Otherwise the caller owns the buffer and frees it. An empty file gives a
// valid buffer of size 0.
char *read_file(const char *path, size_t max, size_t *size, const char **why) {
  struct stat st;
  *why = nullptr;
  if (stat(path, &st) != 0) return nullptr;
  if (!S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    return nullptr;
  }
  if ((uint64_t)st.st_size > max) {
    *why = "larger than any file this program writes";
    return nullptr;
  }
  FILE *f = std::fopen(path, "rb");
  if (!f) {
    *why = std::strerror(errno);
    return nullptr;
  }
  size_t n = (size_t)st.st_size;
  char *buf = (char *)std::malloc(n + 1);
  size_t got = buf ? std::fread(buf, 1, n, f) : 0;
  std::fclose(f);
  // A short read means the file shrank after stat or an error occurred; part of a file is never
  // handed on.
  if (!buf || got != n) {
    std::free(buf);
    *why = buf ? "read failed" : "out of memory";
    return nullptr;
  }
  buf[n] = 0;
  *size = n;
  return buf;
}

// 1 taken, 0 no file, -1 refused (why says why), -2 another identity.
int parse_checkpoint(const char *text, size_t size, Staged &s, const char **why) {
  // s must arrive zeroed. The buffers allocated here stay with s on every exit, including the
  // refusals, so the caller has to call staged_free.
  Reader r{text, text + size, nullptr};
  FlatObject *top = (FlatObject *)std::calloc(1, sizeof(FlatObject));
  FlatObject *item = (FlatObject *)std::calloc(1, sizeof(FlatObject));
  FlatObject *identity = (FlatObject *)std::calloc(1, sizeof(FlatObject));
  // Refusal is the default; only the two branches that set another value leave this function with
  // a different answer.
  int result = -1;
  bool have_identity = false, have_discoveries = false, have_ram = false, have_costs = false;
  s.sites = (CoverageSite *)std::malloc(sizeof(CoverageSite) * kCovMaxRows);
  s.costs = (CoverageCost *)std::calloc(kCovCostRows, sizeof(CoverageCost));
  if (!top || !item || !identity || !s.sites || !s.costs) {
    *why = "out of memory";
    goto done;
  }
  if (!expect(r, '{')) goto parse_error;
  for (;;) {
    char key[32];
    if (!read_string(r, key, sizeof key) || !expect(r, ':')) goto parse_error;
    if (strcmp(key, "identity") == 0) {
      if (have_identity || !read_flat_object(r, *identity)) goto parse_error;
      have_identity = true;
    } else if (strcmp(key, "discoveries") == 0 || strcmp(key, "ram_routines") == 0 || strcmp(key, "costs") == 0) {
      // The three names differ in their first letter, which is enough to choose the list.
      int which = key[0] == 'd' ? 0 : key[0] == 'r' ? 1 : 2;
      bool &seen = which == 0 ? have_discoveries : which == 1 ? have_ram : have_costs;
      if (seen) goto bad_member;
      seen = true;
      if (!expect(r, '[')) goto parse_error;
      bool first = true;
      while (!peek(r, ']')) {
        if (!first && !expect(r, ',')) goto parse_error;
        first = false;
        if (!read_flat_object(r, *item)) goto parse_error;
        if (which == 0) {
          // The limit is tested before parsing because the row is parsed straight into its slot in
          // the array.
          if (s.site_count >= kCovMaxRows) goto bad_count;
          if (!parse_site(*item, &s.sites[s.site_count])) goto bad_row;
          s.site_count++;
        } else if (which == 1) {
          if (s.ram_count >= kCovRamRows) goto bad_count;
          if (!parse_ram(*item, &s.ram[s.ram_count])) goto bad_row;
          // commit copies the RAM rows in one block without looking for existing ones, so a
          // repeated entry and mx has to be caught here.
          for (uint32_t i = 0; i < s.ram_count; i++)
            if (s.ram[i].entry_pc24 == s.ram[s.ram_count].entry_pc24 && s.ram[i].mx == s.ram[s.ram_count].mx)
              goto bad_row;
          s.ram_count++;
        } else {
          if (s.cost_count >= kCovCostRows) goto bad_count;
          if (!parse_cost(*item, &s.costs[s.cost_count])) goto bad_row;
          s.cost_count++;
        }
      }
      r.p++;
    } else {
      // Unknown members are tolerated as long as they are plain values; nested ones fail in
      // read_scalar. The strcpy fits because both key buffers have 32 bytes.
      if (top->count >= kMaxFields) goto bad_member;
      JsonField &f = top->fields[top->count++];
      std::strcpy(f.key, key);
      if (!read_scalar(r, f)) goto parse_error;
    }
    if (peek(r, ',')) {
      r.p++;
      continue;
    }
    if (!expect(r, '}')) goto parse_error;
    break;
  }
  skip_ws(r);
  if (r.p != r.end) {
    *why = "text after the document";
    goto done;
  }
  {
    // These variables sit in a block of their own because C++ does not let the gotos above jump
    // past an initialised variable into its scope.
    const char *schema = get_str(*top, "schema");
    bool complete = false;
    uint64_t distinct, tier;
    if (!schema || strcmp(schema, "tolvane tier2 coverage v2") != 0) {
      *why = "not a coverage checkpoint";
      goto done;
    }
    if (!get_bool(*top, "checkpoint_complete", &complete) || !complete) {
      *why = "not marked complete";
      goto done;
    }
    // Empty lists still have to be present. total_tier_hits is held to INT32_MAX because it is
    // narrowed to 32 bits below.
    if (!have_identity || !have_discoveries || !have_ram || !have_costs || !get_u64(*top, "sequence", &s.sequence) ||
        !get_u64(*top, "total_tier_hits", &tier, INT32_MAX) || !get_u64(*top, "distinct_sites", &distinct) ||
        !get_u64(*top, "overflowed_tuples", &s.overflowed) ||
        !get_u64(*top, "journal_write_failures", &s.journal_failures) ||
        !get_u64(*top, "ram_routines_overflow", &s.ram_overflow) ||
        !get_u64(*top, "dropped_cost_samples", &s.dropped_costs)) {
      *why = "a member is missing or out of range";
      goto done;
    }
    // Cross-checks the list against the count written ahead of it: 12 announced and 11 rows read
    // refuses the file.
    if (distinct != s.site_count) {
      *why = "distinct_sites does not match the discoveries";
      goto done;
    }
    s.tier_hits = (int32_t)tier;
    // Compared last, so -2 is given only for a file that is otherwise whole.
    if (!identity_matches(*identity)) {
      result = -2;
      goto done;
    }
    result = 1;
    goto done;
  }
parse_error:
  *why = r.error ? r.error : "malformed";
  goto done;
bad_member:
  *why = "a member appears twice or too many members";
  goto done;
bad_count:
  *why = "more rows than the table holds";
  goto done;
bad_row:
  *why = "a row is incomplete, out of range or repeated";
done:
  std::free(top);
  std::free(item);
  std::free(identity);
  return result;
}

// Rows of a journal newer than the staged ones replace them; new rows are
// added. False (why set) when a whole line is damaged.
bool merge_journal(const char *text, size_t size, Staged &s, const char **why, unsigned *bad_line) {
  FlatObject *identity = (FlatObject *)std::calloc(1, sizeof(FlatObject));
  FlatObject *row = (FlatObject *)std::calloc(1, sizeof(FlatObject));
  FlatObject *top = (FlatObject *)std::calloc(1, sizeof(FlatObject));
  bool ok = identity && row && top;
  if (!ok) *why = "out of memory";
  const char *p = text, *end = text + size;
  unsigned line = 0;
  while (ok && p < end) {
    const char *nl = (const char *)std::memchr(p, '\n', (size_t)(end - p));
    if (!nl) break;  // a torn last line: dropped
    line++;
    size_t len = (size_t)(nl - p);
    if (len == 0) {
      p = nl + 1;
      continue;
    }
    // Each line gets its own reader ending at the newline, so a broken object cannot run on into
    // the next line.
    Reader r{p, nl, nullptr};
    bool have_identity = false, have_row = false;
    // identity and row are reset by read_flat_object, but top is filled piece by piece here and
    // would otherwise keep the members of the previous line.
    top->count = 0;
    if (len > kMaxJournalLine) {
      ok = false;
      *why = "line too long";
    } else if (!expect(r, '{')) {
      ok = false;
    }
    while (ok) {
      char key[32];
      if (!read_string(r, key, sizeof key) || !expect(r, ':')) {
        ok = false;
        break;
      }
      if (strcmp(key, "identity") == 0 || strcmp(key, "row") == 0) {
        bool &seen = key[0] == 'i' ? have_identity : have_row;
        if (seen || !read_flat_object(r, key[0] == 'i' ? *identity : *row)) {
          ok = false;
          break;
        }
        seen = true;
      } else {
        if (top->count >= kMaxFields) {
          ok = false;
          break;
        }
        JsonField &f = top->fields[top->count++];
        std::strcpy(f.key, key);
        if (!read_scalar(r, f)) {
          ok = false;
          break;
        }
      }
      if (peek(r, ',')) {
        r.p++;
        continue;
      }
      ok = expect(r, '}');
      skip_ws(r);
      // Nothing but white space may follow the closing brace, so two records run together on one
      // line are damage.
      if (ok && r.p != r.end) ok = false;
      break;
    }
    CoverageSite site;
    uint64_t seq;
    const char *schema = ok ? get_str(*top, "schema") : nullptr;
    if (ok && (!schema || strcmp(schema, "tolvane tier2 discovery v2") != 0 || !have_identity || !have_row ||
               !get_u64(*top, "sequence", &seq) || !parse_site(*row, &site))) {
      ok = false;
      *why = "not a whole discovery line";
    }
    if (!ok) {
      // Keeps a reason set above and otherwise falls back to the reader's own.
      if (!*why) *why = r.error ? r.error : "malformed";
      *bad_line = line;
      break;
    }
    p = nl + 1;
    // Lines of another program are passed over one by one without refusing the journal, and their
    // sequence numbers are ignored too.
    if (!identity_matches(*identity)) continue;
    // Takes the highest number seen in either place, so that numbering after the restart goes on
    // above everything on disk.
    if (seq > s.sequence) s.sequence = seq;
    if (site.sequence > s.sequence) s.sequence = site.sequence;
    uint32_t i = 0;
    while (i < s.site_count && !same_site(s.sites[i], site)) i++;
    if (i == s.site_count) {
      if (s.site_count >= kCovMaxRows) continue;  // the table would refuse it too
      s.sites[s.site_count++] = site;
    } else if (site.sequence > s.sites[i].sequence) {
      s.sites[i] = site;
    }
  }
  std::free(identity);
  std::free(row);
  std::free(top);
  return ok;
}

void archive_refused(const char *path) {
  if (!coverage_archive_manifest(path)) {
    // The refused file stays where it is; this capture writes beside it.
    coverage_paths_unprepare();
    coverage_prepare_paths(snes_game_name());
  }
}

// The variable wins unless it is empty or "0". Otherwise the name comes from the manifest:
// "run.json" and "run" both give "run.jsonl". Null means no name could be made or it did not fit
// buf; the result may point into buf, which must outlive it.
const char *journal_path_of(const char *manifest, char *buf, size_t cap) {
  const char *j = getenv("TOLVANE_TIER2_JOURNAL");
  if (j && j[0] && strcmp(j, "0") != 0) return j;
  if (!manifest) return nullptr;
  size_t len = std::strlen(manifest);
  if (len >= 5 && strcmp(manifest + len - 5, ".json") == 0) len -= 5;
  int w = snprintf(buf, cap, "%.*s.jsonl", (int)len, manifest);
  return w > 0 && (size_t)w < cap ? buf : nullptr;
}

// Goes through coverage_find_or_add so that the index is built along with the rows. The table must
// be empty, since the counters are assigned, not added.
void commit(Staged &s) {
  // Sites, with the reasons they were first recorded with.
  for (uint32_t i = 0; i < s.site_count; i++) {
    const CoverageSite &src = s.sites[i];
    bool added = false;
    int row = coverage_find_or_add(src.site_pc24, src.target_pc24, src.mx, src.site_kind, &added);
    if (row < 0) continue;
    CoverageSite *dst = &g_cov_table.rows[row];
    *dst = src;
    // Clear bits make the first event of each kind in this run reach the journal again.
    dst->journal_bits = 0;
  }
  g_cov_table.tier_hits = s.tier_hits;
  g_cov_table.overflowed = s.overflowed;
  g_cov_table.journal_failures = s.journal_failures;
  std::memcpy(g_cov_ram, s.ram, sizeof(CoverageRamRoutine) * s.ram_count);
  g_cov_ram_count = s.ram_count;
  g_cov_ram_overflow = s.ram_overflow;
  // Has to come before the cost loop, which adds to it for rows that find no place.
  g_cov_dropped_costs = s.dropped_costs;
  for (uint32_t i = 0; i < s.cost_count; i++) {
    const CoverageCost &c = s.costs[i];
    CoverageCost *row = coverage_cost_row(c.processor, c.pc24, c.mx, c.emulation);
    if (!row) {
      g_cov_dropped_costs += c.instructions;
      continue;
    }
    row->instructions += c.instructions;
    row->guest_cycles += c.guest_cycles;
  }
  // Only ever moves forward. New events must outrank the restored ones, or the next merge_journal
  // would prefer old rows.
  if (s.sequence > g_cov_sequence) g_cov_sequence = s.sequence;
}

}  // namespace

// Lets the next coverage_restore_once try again; nothing is read here.
void coverage_restore_rearm() { g_restored = false; }

// Loads the checkpoint into a staging area, lays the journal over it and commits the result in one
// go, so a refused file leaves no partial rows in the live table. coverage_record_discovery and
// coverage_checkpoint call it before they touch the table, because rows are taken over only while
// it is empty.
void coverage_restore_once() {
  if (g_restored || !coverage_enabled() || !coverage_identity_set()) return;
  // Set only after the checks above, so calls made before capture is on or the identity is known
  // do not use up the single attempt.
  g_restored = true;
  const char *fixed = getenv("TOLVANE_TIER2_MANIFEST");
  bool fixed_manifest = fixed && fixed[0];
  const char *j = getenv("TOLVANE_TIER2_JOURNAL");
  bool fixed_journal = j && j[0] && strcmp(j, "0") != 0;
  if (!fixed_manifest && !fixed_journal) return;  // every capture has paths of its own
  // Only an empty table takes over an earlier run's rows.
  if (g_cov_table.count || g_cov_ram_count || g_cov_costs) return;

  coverage_prepare_paths(snes_game_name());
  Staged s{};
  const char *manifest = fixed_manifest ? coverage_manifest_path(snes_game_name()) : nullptr;
  bool have_checkpoint = false;
  if (manifest && manifest[0]) {
    size_t size = 0;
    const char *why = nullptr;
    char *text = read_file(manifest, kMaxCheckpointBytes, &size, &why);
    // Neither text nor reason means there is no checkpoint yet, the normal first run, and nothing
    // is printed.
    if (text || why) {
      int r = text ? parse_checkpoint(text, size, s, &why) : -1;
      // The text can go before the messages are printed, because why does not point into it.
      std::free(text);
      if (r == 1) {
        have_checkpoint = true;
        fprintf(stderr, "[coverage] continuing %s: %u sites, %u RAM routines, %u cost rows\n", manifest,
                s.site_count, s.ram_count, s.cost_count);
      } else if (r == -2) {
        fprintf(stderr, "[coverage] checkpoint %s is of another ROM or program; archived, not continued\n", manifest);
        archive_refused(manifest);
      } else {
        fprintf(stderr, "[coverage] checkpoint %s refused: %s; moved aside, not continued\n", manifest, why);
        archive_refused(manifest);
      }
      // A refused file may have left rows and counts in s; they are thrown away so that the
      // journal is merged into an empty stage.
      if (!have_checkpoint) {
        staged_free(s);
        s = Staged{};
      }
    }
  }
  char buf[kCovPathMax];
  const char *journal = journal_path_of(fixed_manifest ? fixed : nullptr, buf, sizeof buf);
  if (journal) {
    size_t size = 0;
    const char *why = nullptr;
    char *text = read_file(journal, kMaxJournalBytes, &size, &why);
    if (text) {
      // Without a checkpoint nothing has been allocated yet, and the journal alone can still
      // supply rows.
      if (!s.sites) {
        s.sites = (CoverageSite *)std::malloc(sizeof(CoverageSite) * kCovMaxRows);
        s.costs = (CoverageCost *)std::calloc(kCovCostRows, sizeof(CoverageCost));
      }
      uint64_t sequence_before = s.sequence;
      uint32_t count_before = s.site_count;
      // Saved because merge_journal overwrites rows in place. The extra element keeps the size
      // above zero, for which malloc may return null and look like a lack of memory.
      CoverageSite *copy = s.sites ? (CoverageSite *)std::malloc(sizeof(CoverageSite) * (count_before + 1)) : nullptr;
      if (copy) std::memcpy(copy, s.sites, sizeof(CoverageSite) * count_before);
      unsigned bad_line = 0;
      if (!s.sites || !s.costs || !copy) {
        fprintf(stderr, "[coverage] journal %s not read: out of memory\n", journal);
      } else if (!merge_journal(text, size, s, &why, &bad_line)) {
        fprintf(stderr, "[coverage] journal %s refused: line %u: %s; its rows are not continued\n", journal,
                bad_line, why);
        // Rows, count and sequence are all that merge_journal changes, so this brings back exactly
        // the checkpoint's state.
        std::memcpy(s.sites, copy, sizeof(CoverageSite) * count_before);
        s.site_count = count_before;
        s.sequence = sequence_before;
      }
      std::free(copy);
    } else if (why) {
      fprintf(stderr, "[coverage] journal %s refused: %s; its rows are not continued\n", journal, why);
    }
    std::free(text);
  }
  commit(s);
  staged_free(s);
}
