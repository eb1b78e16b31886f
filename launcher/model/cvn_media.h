// The chosen game file: its identity by digest, the verdict and its texts,
// and the disc set of a disc-based console.
#pragma once
#include <cstddef>
#include <cstdint>

struct CvnState;
struct CvnKnownDump;

// Chooses a game file, an SBI file or nothing (null or empty path).
void cvn_select_media(CvnState *state, const char *path);
// Identifies a file's bytes (header skipped) against the game's expectations.
void cvn_identify_rom(CvnState *state, const uint8_t *bytes, size_t length);
// 1 when every non-empty hash text of the row equals the computed one (case
// ignored) and at least one was given.
int cvn_match_known_dump(const CvnKnownDump *row, const char *sha256_hex, const char *sha1_hex,
                         const char *crc32_hex);
void cvn_required_rom_text(const CvnState *state, char *out, size_t size);
void cvn_rom_status_text(const CvnState *state, char *out, size_t size);
// The ROM report; returns its length.
size_t cvn_rom_info_text(const CvnState *state, char *out, size_t size);
bool cvn_rom_verified(const CvnState *state);

// Largest game file read for the console (by descriptor id; null: the default).
uint64_t cvn_media_size_cap(const char *system_id);

enum CvnReadResult { CVN_READ_OK = 0, CVN_READ_OPEN_FAILED, CVN_READ_TOO_LARGE, CVN_READ_FAILED };
// Reads a whole file of at most `cap` bytes into a new buffer (malloc; at least
// one byte, so an empty file gives length 0). The caller frees it.
CvnReadResult cvn_read_file_capped(const char *path, uint8_t **out, size_t *length, uint64_t cap);
// The same with the default cap; false on any failure.
bool cvn_read_file(const char *path, uint8_t **out, size_t *length);

uint32_t cvn_crc32(const void *bytes, size_t length);
void cvn_sha256(const void *bytes, size_t length, uint8_t out[32]);
void cvn_sha1(const void *bytes, size_t length, uint8_t out[20]);
void cvn_digest20_hex(const uint8_t digest[20], char out[41]);

// Discs of a multi-disc game.
int cvn_disc_count(const CvnState *state);
const char *cvn_disc_label(CvnState *state, int n);
int cvn_disc_number(const CvnState *state, int n);
int cvn_disc_current(const CvnState *state);
const char *cvn_disc_path(const CvnState *state, int n);
int cvn_discs_present(const CvnState *state);
void cvn_select_disc(CvnState *state, int n);
void cvn_sync_disc_index(CvnState *state);
int cvn_same_basename(const char *a, const char *b);
void cvn_disc_info(CvnState *state);
bool cvn_can_launch(const CvnState *state);
