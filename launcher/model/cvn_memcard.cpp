// Blank memory-card image. Divergence: a file that was created but could not
// be written whole is removed again, so a retry is not blocked by the
// exclusive creation.
#include "launcher/model/cvn_memcard.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t k_frame = 128;

void frame_checksum(uint8_t *frame) {
  uint8_t x = 0;
  for (size_t i = 0; i < k_frame - 1; i++) x ^= frame[i];
  frame[k_frame - 1] = x;
}

}  // namespace

void cvn_memcard_build_blank(uint8_t *image) {
  memset(image, 0, 8192);
  memset(image + 8192, 0xFF, CVN_MEMCARD_SIZE - 8192);
  image[0] = 'M';
  image[1] = 'C';
  frame_checksum(image);
  for (int f = 1; f <= 15; f++) {  // directory: every block free
    uint8_t *fr = image + f * k_frame;
    fr[0] = 0xA0;
    fr[8] = fr[9] = 0xFF;
    frame_checksum(fr);
  }
  for (int f = 16; f <= 35; f++) {  // broken-sector list: none
    uint8_t *fr = image + f * k_frame;
    memset(fr, 0xFF, 4);
    fr[8] = fr[9] = 0xFF;
    frame_checksum(fr);
  }
  memcpy(image + 63 * k_frame, image, k_frame);
}

int cvn_memcard_create_blank(const char *path) {
  if (!path || !path[0]) return -1;
  uint8_t *image = (uint8_t *)malloc(CVN_MEMCARD_SIZE);
  if (!image) return -1;
  cvn_memcard_build_blank(image);
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    free(image);
    return -1;
  }
  size_t done = 0;
  bool ok = true;
  while (done < CVN_MEMCARD_SIZE) {
    ssize_t n = write(fd, image + done, CVN_MEMCARD_SIZE - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) { ok = false; break; }
    done += (size_t)n;
  }
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (!ok) unlink(path);  // only ours: the exclusive creation made it
  free(image);
  return ok ? 0 : -1;
}
