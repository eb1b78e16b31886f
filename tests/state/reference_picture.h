// Reference pictures of the overlays: binary PPM files in tests/state/data,
// made once by our own drawing code, checked by eye and then kept. A test
// compares the RGB of what it drew (alpha is ignored) with the file.
//
// To make or remake one, run the test with TOLVANE_REFERENCE_OUT naming a
// folder: the drawn pictures are written there under their reference names,
// to be looked at and copied into tests/state/data by hand.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

inline std::string reference_path(const std::string &name) {
  return std::string(TOLVANE_SOURCE_DIR) + "/tests/state/data/" + name;
}

inline bool write_ppm(const std::string &path, const uint32_t *pixels, int width, int height) {
  FILE *f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%d %d\n255\n", width, height);
  for (int i = 0; i < width * height; i++) {
    unsigned char rgb[3] = {static_cast<unsigned char>(pixels[i] >> 16), static_cast<unsigned char>(pixels[i] >> 8),
                            static_cast<unsigned char>(pixels[i])};
    std::fwrite(rgb, 1, 3, f);
  }
  return std::fclose(f) == 0;
}

// Reads a binary PPM with maxval 255 into 0xFFRRGGBB pixels.
inline bool read_ppm(const std::string &path, std::vector<uint32_t> *pixels, int *width, int *height) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  int maxval = 0;
  bool ok = std::fscanf(f, "P6 %d %d %d", width, height, &maxval) == 3 && maxval == 255 && std::fgetc(f) == '\n' &&
            *width > 0 && *height > 0 && *width <= 4096 && *height <= 4096;
  if (ok) {
    pixels->assign(static_cast<size_t>(*width) * *height, 0);
    for (auto &p : *pixels) {
      unsigned char rgb[3];
      if (std::fread(rgb, 1, 3, f) != 3) {
        ok = false;
        break;
      }
      p = 0xFF000000u | uint32_t{rgb[0]} << 16 | uint32_t{rgb[1]} << 8 | rgb[2];
    }
  }
  std::fclose(f);
  return ok;
}

// Compares the picture with the reference of that name and says where the
// first difference lies.
inline void expect_matches_reference(const std::string &name, const uint32_t *pixels, int width, int height) {
  if (const char *out = std::getenv("TOLVANE_REFERENCE_OUT")) {
    EXPECT_TRUE(write_ppm(std::string(out) + "/" + name, pixels, width, height)) << "could not write " << name;
  }
  std::vector<uint32_t> ref;
  int rw = 0, rh = 0;
  ASSERT_TRUE(read_ppm(reference_path(name), &ref, &rw, &rh)) << "reference picture " << name << " unreadable";
  ASSERT_EQ(rw, width) << name << ": width";
  ASSERT_EQ(rh, height) << name << ": height";
  int differing = 0, first = -1;
  for (int i = 0; i < width * height; i++)
    if ((pixels[i] & 0xFFFFFF) != (ref[i] & 0xFFFFFF)) {
      if (first < 0) first = i;
      differing++;
    }
  if (differing)
    ADD_FAILURE() << name << ": " << differing << " pixels differ, the first at (" << first % width << ", "
                  << first / width << "): drew " << std::hex << (pixels[first] & 0xFFFFFF) << ", reference "
                  << (ref[first] & 0xFFFFFF);
}
