// Native call stack of generated code.
#pragma once

// Name of the generated function entered last.
extern const char *g_current_func;
