// OpenGL output backend.
#pragma once

// Stores the vsync mode (0 off, 1 on, -1 adaptive) for the next settings change.
void gl_output_set_vsync(int mode);
