// Proves the SDL 3 and Dear ImGui dependency path: SDL initialises with its
// dummy drivers, opens a window, a software renderer and an audio stream, and
// ImGui with its SDL3 and OpenGL3 backends compiles and links.
#include <SDL3/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <imgui_impl_sdl3.h>

TEST(Dependencies, SdlDummyDriversWindowRendererAndAudioStream) {
  SDL_SetHint(SDL_HINT_VIDEO_DRIVER, "dummy");
  SDL_SetHint(SDL_HINT_AUDIO_DRIVER, "dummy");
  ASSERT_TRUE(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO)) << SDL_GetError();

  SDL_Window *window = SDL_CreateWindow("smoke", 256, 224, 0);
  ASSERT_NE(window, nullptr) << SDL_GetError();
  SDL_Renderer *renderer = SDL_CreateRenderer(window, SDL_SOFTWARE_RENDERER);
  ASSERT_NE(renderer, nullptr) << SDL_GetError();
  EXPECT_TRUE(SDL_RenderClear(renderer));
  EXPECT_TRUE(SDL_RenderPresent(renderer));

  SDL_AudioSpec want = {SDL_AUDIO_S16LE, 2, 48000};
  SDL_AudioStream *stream = SDL_OpenAudioDeviceStream(SDL_AUDIO_DEVICE_DEFAULT_PLAYBACK, &want, nullptr, nullptr);
  ASSERT_NE(stream, nullptr) << SDL_GetError();
  EXPECT_NE(SDL_GetAudioStreamDevice(stream), 0u);
  int16_t silence[64] = {};
  EXPECT_TRUE(SDL_PutAudioStreamData(stream, silence, sizeof silence));

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  EXPECT_TRUE(ImGui_ImplSDL3_InitForOther(window));
  // The OpenGL3 backend needs a GL context to start; linking it is the proof here.
  bool (*gl_init)(const char *) = ImGui_ImplOpenGL3_Init;
  EXPECT_NE(gl_init, nullptr);
  ImGui_ImplSDL3_Shutdown();
  ImGui::DestroyContext();

  SDL_DestroyAudioStream(stream);
  SDL_DestroyRenderer(renderer);
  SDL_DestroyWindow(window);
  SDL_Quit();
}
