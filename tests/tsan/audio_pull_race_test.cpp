// The frame runner on the main thread and the audio output's callback on a
// thread of its own, as SDL runs it, built with the thread sanitizer: every
// state both threads touch (the S-DSP ring, the pull's resampler, the block
// and the volume gain) must be reached under the emulation lock. The main
// thread also steps the volume and flushes, as the volume keys, state loads
// and menus do during play. A race is reported by the sanitizer, which then
// fails the program.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <thread>
#include <vector>

#include "core/snes/snes.h"
#include "exec/game_hooks.h"
#include "exec/title.h"
#include "host/platform/audio_out.h"
#include "host/platform/host_settings.h"
#include "machine/machine.h"
#include "tests/core/test_machine.h"

// The settings record lives in the host's utilities, which this program
// does not link; the audio output reads Volume from it.
HostSettings g_host_settings;

namespace {

// A 32 KiB LoROM program: native mode, NMI on, then a loop that reads the
// APU's first port (through the emulation lock) and counts in work RAM; the
// NMI handler only returns.
std::vector<uint8_t> port_polling_rom() {
  HeaderSpec h;
  h.rom_byte = 0x05;
  std::vector<uint8_t> img = make_image(0x8000, h);
  auto put = [&](uint16_t addr, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) img[(addr++) & 0x7FFF] = b;
  };
  // SEI CLC XCE REP #$30 LDX #$1FFF TXS SEP #$30 LDA #$80 STA $4200
  put(0x8000, {0x78, 0x18, 0xFB, 0xC2, 0x30, 0xA2, 0xFF, 0x1F, 0x9A, 0xE2, 0x30, 0xA9, 0x80, 0x8D, 0x00, 0x42});
  // loop: LDA $2140 STA $0020 INC $0021 BRA loop
  put(0x8010, {0xAD, 0x40, 0x21, 0x8D, 0x20, 0x00, 0xEE, 0x21, 0x00, 0x80, 0xF5});
  put(0x9000, {0x40});  // RTI
  for (uint16_t v : {0xFFEA, 0xFFFA}) put(v, {0x00, 0x90});
  return img;
}

GameInfo make_hooks() {
  GameInfo info = {};
  info.id = "tsantest";
  info.run_frame = game_run_frame;
  info.reset_frame = game_reset_frame;
  return info;
}
const GameInfo kHooks = make_hooks();

TEST(TsanAudio, FramesRunWhileTheAudioThreadPulls) {
  std::vector<uint8_t> rom = port_polling_rom();
  ASSERT_TRUE(audio_lock_create());
  ASSERT_TRUE(audio_alloc_block(48000));
  snes_set_game_hooks(&kHooks);
  ASSERT_NE(SnesInit(rom.data(), rom.size()), nullptr);
  g_host_settings.Volume = 100;
  audio_update_gain();

  std::atomic<bool> stop{false};
  std::atomic<int> callbacks{0};
  std::thread device([&] {
    while (!stop.load()) {
      audio_stream_callback(nullptr, nullptr, 800 * 4, 0);  // one 48 kHz block of stereo 16-bit
      callbacks++;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  // Enough frames that the ring primes (2136 frames queued) and the pull runs.
  for (int frame = 0; frame < 90; frame++) {
    snes_run_frame(0);
    if (frame % 6 == 0) audio_volume_step(frame % 12 == 0 ? -1 : 1);
    if (frame == 45) audio_flush();
  }
  // The callback has run alongside the frames, not only before or after them.
  while (callbacks.load() < 8) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  stop = true;
  device.join();
  EXPECT_NE(g_snes->wram[0x21], 0) << "the program ran";
  EXPECT_EQ(g_audio_out.primed, 1) << "the callback pulled from the ring after the flush";
  EXPECT_GE(g_host_settings.Volume, 0);
  audio_close();
}

}  // namespace
