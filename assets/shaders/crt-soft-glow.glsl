#version 330
// Soft CRT, first pass: a gentle horizontal spread of each pixel into its
// neighbours, as the beam's spot would, at twice the source width.

#pragma parameter GLOW "Horizontal glow" 0.30 0.0 1.0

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
uniform vec2 TextureSize;
#ifdef PARAMETER_UNIFORM
uniform float GLOW;
#else
#define GLOW 0.30
#endif
void main() {
  vec2 step_x = vec2(1.0 / TextureSize.x, 0.0);
  vec3 centre = texture(Texture, tex).rgb;
  vec3 sides = texture(Texture, tex - step_x).rgb + texture(Texture, tex + step_x).rgb;
  FragColor = vec4(mix(centre, sides * 0.5, GLOW * 0.5), 1.0);
}
#endif
