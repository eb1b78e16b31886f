#version 330
// Soft CRT, second pass: dark gaps between the lines of the picture and a
// faint three-colour mask, brightened back so the picture keeps its level.

#pragma parameter SCANLINES "Scanline depth" 0.40 0.0 1.0
#pragma parameter MASK "Colour mask strength" 0.15 0.0 0.5

#if defined(VERTEX)
in vec2 VertexCoord;
in vec2 TexCoord;
out vec2 tex;
uniform mat4 MVPMatrix;
void main() {
  gl_Position = MVPMatrix * vec4(VertexCoord, 0.0, 1.0);
  tex = TexCoord;
}
#elif defined(FRAGMENT)
in vec2 tex;
out vec4 FragColor;
uniform sampler2D Texture;
uniform vec2 OrigInputSize;
uniform vec2 OutputSize;
#ifdef PARAMETER_UNIFORM
uniform float SCANLINES;
uniform float MASK;
#else
#define SCANLINES 0.40
#define MASK 0.15
#endif
void main() {
  vec3 colour = texture(Texture, tex).rgb;
  // Position within the source line: bright at its middle, dim at its edges.
  float line = fract(tex.y * OrigInputSize.y);
  float beam = 1.0 - SCANLINES * pow(abs(line - 0.5) * 2.0, 2.0);
  // Mask by output column.
  int column = int(mod(gl_FragCoord.x, 3.0));
  vec3 mask = vec3(1.0 - MASK);
  mask[column] = 1.0;
  vec3 lit = colour * beam * mask;
  float level = 1.0 / ((1.0 - SCANLINES / 3.0) * (1.0 - MASK * 2.0 / 3.0));
  FragColor = vec4(min(lit * level, vec3(1.0)), 1.0);
}
#endif
