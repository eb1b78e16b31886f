#version 330
// Sharp pixels: inside each source pixel the picture is flat; only a band
// one output pixel wide at each pixel edge is blended (with the linear
// filter the preset asks for), so edges stay crisp at any window size and no
// column comes out wider than its neighbours.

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
uniform vec2 OutputSize;
void main() {
  vec2 texel = tex * TextureSize;
  // Output pixels per source pixel along each axis.
  vec2 scale = max(OutputSize / TextureSize, vec2(1.0));
  vec2 cell = floor(texel);
  vec2 from_centre = texel - cell - 0.5;
  // Flat within (0.5 - 0.5 / scale) of the centre, a linear ramp beyond.
  vec2 flat_half = 0.5 - 0.5 / scale;
  vec2 ramp = (from_centre - clamp(from_centre, -flat_half, flat_half)) * scale;
  FragColor = texture(Texture, (cell + 0.5 + ramp) / TextureSize);
}
#endif
