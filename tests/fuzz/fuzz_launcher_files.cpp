// The launcher library's readers over arbitrary files, each through a real
// file in a scratch folder where it reads one. The first input byte chooses
// the format (its value modulo the count); the rest is the file:
//   0  the Game Boy keyboard lines of "runtime_prefs.ini", read and saved
//   1  the Genesis "settings.ini" input sections, read and saved
//   2  the PlayStation per-device "input.ini", read, then a device set
//   3  the N64 per-device "input.ini", read, then a device set
//   4  the game-password record in a battery save (the second and third
//      bytes give its offset), read and stored again
//   5  the one-line game-password file, read and stored again
//   6  cover art and shader look-up images, through their capped decoders
//   7  the toolchain's JSON files: the pack's version and the release answer
//   8  the generator's progress lines, one a line
// The other binding files (the SNES and NES keybinds.ini, the PlayStation
// keyboard file, the N64 input.cfg) take their key names from SDL: they are
// fuzz_host_files', the one target that links it.
#include <cstdint>
#include <filesystem>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/program/gl/shader_lut.h"
#include "launcher/bindings/cvn_bind_pads.h"
#include "launcher/bindings/cvn_genesis_input.h"
#include "launcher/bindings/cvn_gb_keys.h"
#include "launcher/codegen/codegen.h"
#include "launcher/codegen/codegen_toolchain.h"
#include "launcher/model/cvn_art.h"
#include "launcher/model/cvn_files.h"
#include "launcher/model/cvn_state.h"
#include "tests/fuzz/fuzz_scratch.h"

namespace {

FuzzScratch g_scratch("launcher_files");

std::string put(const char *name, const uint8_t *data, size_t size) {
  std::string path = (g_scratch.path / name).string();
  FILE *f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  return path;
}

void ignore_progress(void *, float, const char *) {}

void gb_keys(const std::string &path) {
  cvn_gb_binds_forget();
  cvn_gb_binds_load(path.c_str());
  for (int i = 0; i < CVN_GB_INPUTS; i++) cvn_gb_binds_get(path.c_str(), i, i & 1);
  cvn_gb_binds_set(path.c_str(), 3, 1, 44);
  cvn_gb_binds_load(path.c_str());
  cvn_gb_binds_forget();
}

void genesis_input(const std::string &path) {
  cvn_genesis_binds_forget();
  cvn_genesis_binds_load(path.c_str());
  for (int p = 0; p < CVN_GENESIS_PLAYERS; p++) {
    int kind, index, sign;
    cvn_genesis_binds_get_key(path.c_str(), p, p * 3);
    cvn_genesis_binds_get_pad(path.c_str(), p, p * 3, &kind, &index, &sign);
  }
  cvn_genesis_binds_save(path.c_str(), 1);
  cvn_genesis_binds_forget();
}

void psx_pads(const std::string &path) {
  pad_binds_clear_all();
  char guid[64], name[128], binding[128];
  int n = cvn_psx_pad_binds_count(path.c_str());
  for (int i = 0; i < n && i < 8; i++) {
    if (!cvn_psx_pad_binds_device_at(path.c_str(), i, guid, sizeof guid, name, sizeof name)) continue;
    cvn_psx_pad_binds_get_binding(path.c_str(), guid, i, binding, sizeof binding);
    cvn_psx_pad_binds_deadzone(path.c_str(), guid);
    cvn_psx_pad_binds_name_is_custom(path.c_str(), guid);
  }
  cvn_psx_pad_binds_set_device(path.c_str(), "03000000aaaa0000bbbb000000000000", "Fuzz pad", 1, 9000);
  pad_binds_clear_all();
}

void n64_pads(const std::string &path) {
  pad_binds_clear_all();
  char binding[128];
  const char *guid = "03000000aaaa0000bbbb000000000000";
  for (int a = 0; a < 20; a++) cvn_n64_pad_binds_get_binding(path.c_str(), guid, a, binding, sizeof binding);
  cvn_n64_pad_binds_name_is_custom(path.c_str(), guid);
  cvn_n64_pad_binds_set_device(path.c_str(), guid, "Fuzz pad", 0, 4000);
  pad_binds_clear_all();
}

void password(const uint8_t *data, size_t size, bool in_save) {
  CvnState *s = static_cast<CvnState *>(std::calloc(1, sizeof(CvnState)));
  if (!s) return;
  std::string path;
  if (in_save) {
    if (size < 2) {
      std::free(s);
      return;
    }
    s->password_offset = data[0] | data[1] << 8;
    path = put("game.srm", data + 2, size - 2);
    s->password_save_path = path.c_str();
  } else {
    path = put("password.txt", data, size);
    s->password_file_path = path.c_str();
  }
  cvn_load_game_password(s);
  std::string was = s->password_text;
  cvn_store_game_password(s, "1234-5678-1234");
  cvn_load_game_password(s);
  cvn_store_game_password(s, was.c_str());
  std::free(s);
}

void cover_art(const uint8_t *data, size_t size) {
  CvnArtImage image = {};
  char message[256];
  if (cvn_art_decode_memory(data, size, &image, message, sizeof message)) cvn_art_image_free(&image);
  // A shader preset's look-up images go through the host's own capped decoder.
  ShaderLutImage lut;
  if (shader_lut_decode_memory("lut.png", data, size, 16384, &lut)) shader_lut_free(&lut);
}

void toolchain_json(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  char version[64], tag[64], other[8];
  codegen_json_get_string(text.c_str(), "version", version, sizeof version);
  codegen_json_get_string(text.c_str(), "tag_name", tag, sizeof tag);
  codegen_json_get_string(text.c_str(), "name", other, sizeof other);
  codegen_version_newer(version, tag);
  codegen_version_newer(tag, version);
}

void progress_lines(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    codegen_progress_line(line.c_str(), ignore_progress, nullptr);
    codegen_progress_line(line.c_str(), nullptr, nullptr);
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  std::error_code ec;
  std::filesystem::create_directories(g_scratch.path, ec);
  std::FILE *quiet = std::freopen("/dev/null", "w", stdout);
  (void)quiet;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t *rest = data + 1;
  size_t n = size - 1;
  switch (data[0] % 9) {
    case 0: gb_keys(put("runtime_prefs.ini", rest, n)); break;
    case 1: genesis_input(put("settings.ini", rest, n)); break;
    case 2: psx_pads(put("input.ini", rest, n)); break;
    case 3: n64_pads(put("input.ini", rest, n)); break;
    case 4: password(rest, n, true); break;
    case 5: password(rest, n, false); break;
    case 6: cover_art(rest, n); break;
    case 7: toolchain_json(rest, n); break;
    case 8: progress_lines(rest, n); break;
  }
  return 0;
}
