/*
 * Looks up each entry point of the TOLVANE_GL_FUNCS list by name into the shared g_gl table,
 * stopping at the first one missing; the version is read through that table, so the load comes
 * first, with a context current.
 */
#include "host/program/gl/gl_shader_api.h"

#include <SDL3/SDL.h>

#include <cstdio>

GlApi g_gl;

bool gl_api_load(void) {
#define TOLVANE_GL_LOAD(type, name)                                              \
  g_gl.name = reinterpret_cast<type>(SDL_GL_GetProcAddress(#name));              \
  if (!g_gl.name) {                                                              \
    fprintf(stderr, "[video] OpenGL entry point %s is missing\n", #name);        \
    fflush(stderr);                                                              \
    return false;                                                                \
  }
  TOLVANE_GL_FUNCS(TOLVANE_GL_LOAD)
#undef TOLVANE_GL_LOAD
  return true;
}

int gl_api_version(void) {
  if (!g_gl.glGetIntegerv) return 0;
  GLint major = 0, minor = 0;
  g_gl.glGetIntegerv(GL_MAJOR_VERSION, &major);
  g_gl.glGetIntegerv(GL_MINOR_VERSION, &minor);
  if (major <= 0) return 0;
  // The minor is capped at 9 so it cannot spill into the tens: 4.6 gives 46.
  return major * 10 + (minor > 9 ? 9 : minor);
}
