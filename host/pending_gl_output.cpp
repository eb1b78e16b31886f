// Stand-in for the OpenGL backend until it lands: the mode is only kept.
#include "host/gl_output.h"

static int g_gl_vsync_mode;
static bool g_gl_vsync_given;

void gl_output_set_vsync(int mode) {
  g_gl_vsync_mode = mode;
  g_gl_vsync_given = true;
  (void)g_gl_vsync_mode;
  (void)g_gl_vsync_given;
}
