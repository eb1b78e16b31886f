// The OpenGL entry points the game's output uses, loaded from the current
// context through SDL_GL_GetProcAddress into one table. Only the core 3.3
// calls named here exist; the table is filled once per context.
#pragma once
#include <GL/glcorearb.h>

// The one list behind both the table and its loader: each row is X(type, name), and the code that
// expands it supplies X. GlApi turns a row into a member, gl_api_load into a lookup with the name
// as a string. A new GL call needs just a row here, but the type must match the name, as the
// loader casts without a check. Each row is also a requirement, since the load fails when one is
// absent. Rows are joined by backslashes, so a line comment inside the list would swallow the rows
// after it.
#define TOLVANE_GL_FUNCS(X)                                                   \
  X(PFNGLGETSTRINGPROC, glGetString)                                          \
  X(PFNGLGETINTEGERVPROC, glGetIntegerv)                                      \
  X(PFNGLGETERRORPROC, glGetError)                                            \
  X(PFNGLCLEARCOLORPROC, glClearColor)                                        \
  X(PFNGLCLEARPROC, glClear)                                                  \
  X(PFNGLVIEWPORTPROC, glViewport)                                            \
  X(PFNGLENABLEPROC, glEnable)                                                \
  X(PFNGLDISABLEPROC, glDisable)                                              \
  X(PFNGLBLENDFUNCPROC, glBlendFunc)                                          \
  X(PFNGLFINISHPROC, glFinish)                                                \
  X(PFNGLPIXELSTOREIPROC, glPixelStorei)                                      \
  X(PFNGLREADPIXELSPROC, glReadPixels)                                        \
  X(PFNGLGENTEXTURESPROC, glGenTextures)                                      \
  X(PFNGLDELETETEXTURESPROC, glDeleteTextures)                                \
  X(PFNGLBINDTEXTUREPROC, glBindTexture)                                      \
  X(PFNGLTEXIMAGE2DPROC, glTexImage2D)                                        \
  X(PFNGLTEXSUBIMAGE2DPROC, glTexSubImage2D)                                  \
  X(PFNGLTEXPARAMETERIPROC, glTexParameteri)                                  \
  X(PFNGLACTIVETEXTUREPROC, glActiveTexture)                                  \
  X(PFNGLGENERATEMIPMAPPROC, glGenerateMipmap)                                \
  X(PFNGLGENBUFFERSPROC, glGenBuffers)                                        \
  X(PFNGLDELETEBUFFERSPROC, glDeleteBuffers)                                  \
  X(PFNGLBINDBUFFERPROC, glBindBuffer)                                        \
  X(PFNGLBUFFERDATAPROC, glBufferData)                                        \
  X(PFNGLGENVERTEXARRAYSPROC, glGenVertexArrays)                              \
  X(PFNGLDELETEVERTEXARRAYSPROC, glDeleteVertexArrays)                        \
  X(PFNGLBINDVERTEXARRAYPROC, glBindVertexArray)                              \
  X(PFNGLVERTEXATTRIBPOINTERPROC, glVertexAttribPointer)                      \
  X(PFNGLENABLEVERTEXATTRIBARRAYPROC, glEnableVertexAttribArray)              \
  X(PFNGLDISABLEVERTEXATTRIBARRAYPROC, glDisableVertexAttribArray)            \
  X(PFNGLDRAWARRAYSPROC, glDrawArrays)                                        \
  X(PFNGLCREATESHADERPROC, glCreateShader)                                    \
  X(PFNGLSHADERSOURCEPROC, glShaderSource)                                    \
  X(PFNGLCOMPILESHADERPROC, glCompileShader)                                  \
  X(PFNGLGETSHADERIVPROC, glGetShaderiv)                                      \
  X(PFNGLGETSHADERINFOLOGPROC, glGetShaderInfoLog)                            \
  X(PFNGLDELETESHADERPROC, glDeleteShader)                                    \
  X(PFNGLCREATEPROGRAMPROC, glCreateProgram)                                  \
  X(PFNGLATTACHSHADERPROC, glAttachShader)                                    \
  X(PFNGLLINKPROGRAMPROC, glLinkProgram)                                      \
  X(PFNGLGETPROGRAMIVPROC, glGetProgramiv)                                    \
  X(PFNGLGETPROGRAMINFOLOGPROC, glGetProgramInfoLog)                          \
  X(PFNGLDELETEPROGRAMPROC, glDeleteProgram)                                  \
  X(PFNGLUSEPROGRAMPROC, glUseProgram)                                        \
  X(PFNGLGETUNIFORMLOCATIONPROC, glGetUniformLocation)                        \
  X(PFNGLGETATTRIBLOCATIONPROC, glGetAttribLocation)                          \
  X(PFNGLUNIFORM1IPROC, glUniform1i)                                          \
  X(PFNGLUNIFORM1FPROC, glUniform1f)                                          \
  X(PFNGLUNIFORM2FPROC, glUniform2f)                                          \
  X(PFNGLUNIFORM4FPROC, glUniform4f)                                          \
  X(PFNGLUNIFORMMATRIX4FVPROC, glUniformMatrix4fv)                            \
  X(PFNGLGENFRAMEBUFFERSPROC, glGenFramebuffers)                              \
  X(PFNGLDELETEFRAMEBUFFERSPROC, glDeleteFramebuffers)                        \
  X(PFNGLBINDFRAMEBUFFERPROC, glBindFramebuffer)                              \
  X(PFNGLFRAMEBUFFERTEXTURE2DPROC, glFramebufferTexture2D)                    \
  X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, glCheckFramebufferStatus)

// One function pointer per row, named like the GL function, so a call reads g_gl.glClear(...). The
// global table starts out null, and gl_api_load fills it in list order. After a failed load the
// rows before the missing one are set, the missing one is null and later ones keep what they had,
// so the table must not be used for drawing then. On some platforms the addresses belong to the
// context they were looked up in, which is why a new context needs a new load.
struct GlApi {
// Turns X(PFNGLCLEARPROC, glClear) into the member PFNGLCLEARPROC glClear; the helper is undefined
// right after use, so it does not leak into the files that include this header.
#define TOLVANE_GL_MEMBER(type, name) type name;
  TOLVANE_GL_FUNCS(TOLVANE_GL_MEMBER)
#undef TOLVANE_GL_MEMBER
};
// Shared by the output backend and the shader presets. Calls through it act on the context current
// in the calling thread.
extern GlApi g_gl;

// Fills g_gl from the current context; false (naming the first missing entry
// point on stderr) when one is absent.
bool gl_api_load(void);
// The context's version as major * 10 + minor (33 for 3.3); 0 when unknown.
int gl_api_version(void);
