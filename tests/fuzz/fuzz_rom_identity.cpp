// The ROM identity check over arbitrary files: the verdict, the digests and
// the message for the player, in both message forms, against a row table
// with and without the file's own dump. Nothing may be read past the file,
// and every text must end inside its buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "host/settings/rom_identity.h"

namespace {

// The SHA-256 of the seed lorom.bin's image (after its flag byte), so that
// the known-dump and expected-dump roads are reached from the seeds.
constexpr const char *kSeedSha256 = "c43f5b8957fd5b3131af599cb32608bb8b897dfd84a7652b8f1da20ee894f9c4";

const KnownRomRow kRows[] = {
    {"Hollowmere (ESP)", "0000000000000000000000000000000000000000000000000000000000000000", nullptr, "00000000",
     nullptr},
    {"Seed dump", kSeedSha256, "", "", "Use the other one."},
    {nullptr, "", nullptr, nullptr, nullptr},
};

void check_text(const char *text, size_t size) {
  if (!memchr(text, 0, size)) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  const uint8_t *file = data + 1;
  const size_t length = size - 1;
  // A copy of exactly the file's bytes, so a read past it is caught.
  uint8_t *bytes = static_cast<uint8_t *>(malloc(length ? length : 1));
  if (!bytes) return 0;
  if (length) memcpy(bytes, file, length);

  const char *title = flags & 1 ? "Hollowmere" : nullptr;
  const char *hint = flags & 2 ? "Headered and headerless copies both work." : nullptr;
  const char *expected = flags & 4 ? kSeedSha256 : kRows[0].sha256;
  const int count = flags & 8 ? 3 : 1;
  RomIdentity identity;
  char message[512];
  int verdict = rom_identify_bytes(bytes, length, kRows, count, expected, title, hint, &identity, message,
                                   sizeof message);
  if (verdict < 0 || verdict > 4 || verdict != identity.verdict) abort();
  check_text(message, sizeof message);
  check_text(identity.sha256_hex, sizeof identity.sha256_hex);
  check_text(identity.sha1_hex, sizeof identity.sha1_hex);
  check_text(identity.crc32_text, sizeof identity.crc32_text);
  if (identity.known_index >= count) abort();
  // The same without the outputs, and with a message buffer of one byte.
  char tiny[1] = {'x'};
  if (rom_identify_bytes(bytes, length, kRows, count, expected, title, hint, nullptr, tiny, sizeof tiny) != verdict)
    abort();
  if (tiny[0] != 0) abort();

  char description[256];
  rom_identify_for_launcher(bytes, length, description, sizeof description);
  check_text(description, sizeof description);
  rom_describe_header(bytes, length, flags & 16, description, sizeof description);
  check_text(description, sizeof description);
  for (size_t offset : {(size_t)0x7FC0, (size_t)0xFFC0, (size_t)0x81C0, (size_t)0x101C0}) {
    int score = rom_score_header(bytes, length, offset);
    if (score < -1 || score > 9) abort();
  }
  rom_header_checksum(bytes, length);
  // A copy cut short holds less than its header names, and says so in full.
  uint64_t held = 0, named = 0;
  int cut = rom_cut_short(bytes, length, &held, &named);
  if (cut != 0 && cut != 1) abort();
  if (cut && (held >= named || held > length)) abort();
  if (!cut && (held || named)) abort();
  if (rom_cut_short_text(bytes, length, description, sizeof description) != cut) abort();
  check_text(description, sizeof description);
  rom_wanted_text(kRows, count, expected, description, sizeof description);
  check_text(description, sizeof description);
  free(bytes);
  return 0;
}
