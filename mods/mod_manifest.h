// manifest.toml reader and the small TOML-like text routines that the mod
// state file shares with it.
#pragma once
#include "mods/mod_model.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Manifest and state files are small; anything above this is refused.
constexpr uint64_t MOD_TEXT_FILE_MAX_BYTES = 1u << 20;

// Read and validate one manifest into `out` (a default-constructed record).
bool mod_parse_manifest(const std::filesystem::path &path, ModPackage &out, std::string *error);

// Assign `message` when `error` is given and is not the message itself.
void mod_set_error(std::string *error, const std::string &message);

// A name or path from outside, as it may appear in a message: control bytes
// (C0, DEL, C1) and bytes that are not well-formed UTF-8 become "\xhh", so a
// NUL cannot cut the message and no escape sequence reaches a terminal.
// Other UTF-8 text, a backslash included, is kept as it is.
std::string mod_printable_text(std::string_view text);

std::string mod_toml_strip_comment(const std::string &line);
std::string mod_toml_trim(const std::string &text);
bool mod_toml_parse_string(const std::string &value, std::string &out);
bool mod_toml_parse_bool(const std::string &value, uint8_t &out);
bool mod_toml_parse_i64(const std::string &value, int64_t &out);
bool mod_toml_parse_u32(const std::string &value, uint32_t &out);
// The quoted form that mod_toml_parse_string reads back exactly.
std::string mod_toml_quote(const std::string &text);

// "address=value" (work-RAM offset below 0x20000, value at most 255).
bool mod_parse_selector_wram(const std::string &content, uint32_t &address, uint8_t &value);
// "address=value,..." with at most 8 items (addresses up to 0xFFFFFF).
bool mod_parse_boot_pokes(const std::string &content, std::vector<ModBootPoke> &out);

bool mod_valid_id(const std::string &text);
bool mod_valid_sha256(const std::string &text);

// Read a whole text file of at most MOD_TEXT_FILE_MAX_BYTES, split at line
// feeds. Returns 0 on success, 1 when it cannot be opened or is not a regular
// file, 2 when it is too large, 3 on a read error.
int mod_read_text_lines(const std::filesystem::path &path, std::vector<std::string> &lines);
