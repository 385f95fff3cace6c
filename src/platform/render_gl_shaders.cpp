/*
 * Builds the GLSL text for the renderer's programs from bodies written once for both dialects.
 * shaderSource joins a version header, a variant's #defines and a body, in that order;
 * sceneDefines supplies the #defines that cut the scene body into builds, and allPrograms lists
 * the builds with their bodies. Nothing here calls GL or keeps state, so no context is needed.
 * Scene and sky meet in colour: surfaces fade with distance to uFogColor and the sky starts from
 * uHorizon, so both need the same colour to hide the seam.
 */
#include "platform/render_gl_shaders.h"

namespace platform::gl {

// ES has no default float precision in fragment shaders and none at all for sampler2DShadow, so
// the header sets them. The views point at string literals and stay valid for the whole run.
std::string_view versionHeader(Dialect dialect) {
  if (dialect == Dialect::Es300)
    return "#version 300 es\n"
           "precision highp float;\n"
           "precision highp int;\n"
           "precision highp sampler2D;\n"
           "precision highp sampler2DShadow;\n";
  return "#version 330 core\n";
}

// The order is fixed: GLSL wants #version ahead of everything else, and the #defines must come
// before the #if lines in the body that test them.
std::string shaderSource(Dialect dialect, std::string_view defines, std::string_view body) {
  std::string s(versionHeader(dialect));
  s += defines;
  s += body;
  return s;
}

// Both stages get the same TEXTURED, because it decides whether vLocal and vLocalNormal pass
// between them; the vertex body tests nothing else. For true, texturing value 2 and 3 lights, the
// fragment gets FRONT_ONLY 1, TEXTURED 2 and LIGHTS 3. Zeros are written out too, since ES rejects
// an undefined name in #if.
SceneDefines sceneDefines(bool frontOnly, Texturing texturing, int lights) {
  const std::string tex = "#define TEXTURED " + std::to_string(static_cast<int>(texturing)) + "\n";
  return {tex, "#define FRONT_ONLY " + std::to_string(frontOnly ? 1 : 0) + "\n" + tex + "#define LIGHTS " +
                   std::to_string(lights) + "\n"};
}

// Gives 2 x 3 x (maxLights + 1) scene builds and six others: 60 for maxLights 8. The scene body
// adds up at most eight lights, so a higher maxLights would bring builds that ignore the rest. The
// texturing loop covers the values 0 to 2 that the body tests.
std::vector<ProgramSource> allPrograms(int maxLights) {
  std::vector<ProgramSource> all;
  for (int frontOnly = 0; frontOnly < 2; ++frontOnly)
    for (int textured = 0; textured < 3; ++textured)
      for (int lights = 0; lights <= maxLights; ++lights) {
        SceneDefines d = sceneDefines(frontOnly != 0, static_cast<Texturing>(textured), lights);
        all.push_back({"scene front=" + std::to_string(frontOnly) + " textured=" + std::to_string(textured) +
                           " lights=" + std::to_string(lights),
                       d.vertex, d.fragment, kSceneVertex, kSceneFragment});
      }
  all.push_back({"flare", "", "", kFlareVertex, kFlareFragment});
  all.push_back({"particles", "", "", kParticleVertex, kParticleFragment});
  all.push_back({"sky", "", "", kSkyVertex, kSkyFragment});
  all.push_back({"present", "", "", kPresentVertex, kPresentFragment});
  all.push_back({"ui", "", "", kUiVertex, kUiFragment});
  all.push_back({"ui plain", "", "", kPlainVertex, kPlainFragment});
  return all;
}

// Every value passed from the vertices is interpolated for every pixel, so
// the mesh-frame place and normal that project a texture are passed only by
// the builds for textures stretched over a mesh; tiled textures are laid by
// the world place and normal every build has anyway.
const char* const kSceneVertex = R"(
in vec3 aPos;
in vec3 aNormal;
uniform mat4 uModel;
uniform mat4 uViewProj;
uniform mat3 uNormalMat;
out vec3 vWorld;
out vec3 vNormal;
// The light baked into the mesh (1 open, less where it is shut in): the
// length of the normal it comes with.
out float vOcclusion;
#if TEXTURED == 1
out vec3 vLocal;
out vec3 vLocalNormal;
#endif
void main() {
  vec4 w = uModel * vec4(aPos, 1.0);
  vWorld = w.xyz;
  vNormal = uNormalMat * aNormal;
  vOcclusion = min(length(aNormal), 1.0);
#if TEXTURED == 1
  vLocal = aPos;
  vLocalNormal = aNormal;
#endif
  gl_Position = uViewProj * w;
}
)";

// A light fades as (1 - d²/range²)²: at half its range 0.75² = 0.56 is left, and at the range
// nothing, so it can be left out beyond that without a visible edge. A normal facing away from the
// camera is flipped, but FRONT_ONLY builds discard the pixel instead. With uShoulder 1, a channel
// of 1.75 has over = 1 and ends at 0.75 + 1/2 = 1.25. Fog comes last so that it covers reflections
// too: uFogColor.w of 0.01 gives 1 - 2^-1 = 0.5 at 100 m.
const char* const kSceneFragment = R"(
in vec3 vWorld;
in vec3 vNormal;
in float vOcclusion;
#if TEXTURED == 1
in vec3 vLocal;
in vec3 vLocalNormal;
#endif
#if TEXTURED
uniform sampler2D uTex;
#endif
#if TEXTURED == 2
// x: repeats per metre; y: 1 where upright faces alone show the picture
// (façades: roofs and floors take the colour of its corner), else 0.
uniform vec2 uTile;
// What a lit window (a picture's alpha below 1) gives off: night's share.
uniform vec3 uWindowGlow;
#endif
out vec4 fragColor;
uniform vec4 uColor;
uniform float uEmission;
uniform vec3 uAmbient;
uniform vec3 uSunDir;
uniform vec3 uSunColor;
uniform vec3 uCamPos;
uniform vec4 uFogColor;  // rgb: the horizon's colour; a: fog per metre (log2)
uniform vec3 uZenith;
uniform float uShoulder;  // 0: a hard clip at 1
#if LIGHTS > 0
uniform vec4 uLightPos[LIGHTS];
uniform vec4 uLightColor[LIGHTS];
uniform vec4 uLightCone[LIGHTS];
#endif
void main() {
  vec3 n = normalize(vNormal);
  if (dot(n, uCamPos - vWorld) < 0.0) {
#if FRONT_ONLY
    discard;
#endif
    n = -n;  // single-sided surfaces seen from behind
  }
  vec4 base = uColor;
#if TEXTURED == 1
  vec3 an = abs(vLocalNormal);
  vec2 uv = (an.x > an.y && an.x > an.z) ? vLocal.zy : ((an.y > an.z) ? vLocal.xz : vLocal.xy);
  base *= texture(uTex, uv + 0.5);
#endif
#if TEXTURED == 2
  // Laid by the world: the same size on every surface, whatever its scale.
  // Upright faces run the picture's rows up the wall (v grows downward).
  vec3 an = abs(vNormal);
  bool level = an.y > max(an.x, an.z);
  vec2 uv = level ? vWorld.xz * (1.0 - uTile.y) : vec2(an.x > an.z ? vWorld.z : vWorld.x, -vWorld.y);
  vec4 texel = texture(uTex, uv * uTile.x);
  base.rgb *= texel.rgb;
  // Walls darken toward the ground they stand on (the light the street
  // and the neighbours keep off), laid in by the height alone.
  base.rgb *= 1.0 - uTile.y * 0.3 * (1.0 - clamp(vWorld.y * 0.4, 0.0, 1.0));
#endif
  vec3 light = uAmbient + uSunColor * max(dot(n, -uSunDir), 0.0);
#if LIGHTS > 0
  // Per light: position and 1/range^2; colour and how much a surface
  // turned partly away still gets (0 for lamps, more for projectors);
  // the cone: its axis scaled by its edge's sharpness, negated, and where
  // its edge starts on that scale (a point light's reads 1 everywhere).
  // Everything the shader would work out for every pixel from these alone
  // is worked out once on the CPU. No branches: the software rasteriser
  // would run both sides anyway. Written out once per light (constant
  // indices): the software rasteriser reads a uniform array with a loop's
  // index lane by lane.
#define LIGHT(i) { \
    vec3 d = uLightPos[i].xyz - vWorld; \
    float dist2 = dot(d, d); \
    float inv = inversesqrt(max(dist2, 1e-8)); \
    float f = clamp(1.0 - dist2 * uLightPos[i].w, 0.0, 1.0); \
    float t = clamp(dot(d, uLightCone[i].xyz) * inv + uLightCone[i].w, 0.0, 1.0); \
    float ndl = dot(n, d) * inv; \
    float facing = step(0.0001, ndl) * mix(ndl, 1.0, uLightColor[i].w); \
    light += uLightColor[i].rgb * (f * f * t * t * (3.0 - 2.0 * t) * facing); }
  LIGHT(0)
#if LIGHTS > 1
  LIGHT(1)
#endif
#if LIGHTS > 2
  LIGHT(2)
#endif
#if LIGHTS > 3
  LIGHT(3)
#endif
#if LIGHTS > 4
  LIGHT(4)
#endif
#if LIGHTS > 5
  LIGHT(5)
#endif
#if LIGHTS > 6
  LIGHT(6)
#endif
#if LIGHTS > 7
  LIGHT(7)
#endif
#endif
  vec3 c = base.rgb * (light * vOcclusion + uEmission);
  float alpha = base.a;
#if TEXTURED == 2
  c += uWindowGlow * (1.0 - texel.a);
#endif
  vec3 toEye = uCamPos - vWorld;
  float eyeDist = length(toEye);
#if FRONT_ONLY
  // Glass (and whatever else is blended) mirrors the sky, more at a grazing
  // angle: a cheap fresnel term against the sky's two colours, and a glint
  // of the sun.
  vec3 v = toEye / max(eyeDist, 1e-4);
  float facing = clamp(dot(n, v), 0.0, 1.0);
  float f = 1.0 - facing;
  float fresnel = 0.06 + 0.7 * f * f * f;
  vec3 r = reflect(-v, n);
  vec3 mirrored = mix(uFogColor.rgb, uZenith, clamp(r.y, 0.0, 1.0));
  float glint = max(dot(r, -uSunDir), 0.0);
  glint *= glint;
  glint *= glint;
  glint *= glint;
  mirrored += uSunColor * (glint * glint);
  c = mix(c, mirrored, fresnel);
  alpha = max(alpha, fresnel);
#endif
  // A soft shoulder above 0.75 instead of a hard clip: bright lamps and
  // studio lights keep their shape instead of burning to flat white.
  vec3 over = max(c - 0.75, 0.0);
  c = c - over + over / (1.0 + uShoulder * over);
  // Distance fog toward the sky's horizon colour.
  float fog = 1.0 - exp2(-eyeDist * uFogColor.w);
  fragColor = vec4(mix(c, uFogColor.rgb, fog), alpha);
}
)";

// The sky behind everything: drawn after the opaque surfaces at the far
// plane, so only pixels that nothing covers are shaded. A gradient from the
// horizon (the camera's background colour, which the fog fades to) to the
// zenith, the sun's disc and halo, and clouds from a tiling noise texture
// on a plane above the city.
const char* const kSkyVertex = R"(
uniform mat4 uInvViewProj;
uniform vec3 uCamPos;
out vec3 vDir;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2)) * 2.0 - 1.0;
  vec4 far = uInvViewProj * vec4(p, 1.0, 1.0);
  vDir = far.xyz / far.w - uCamPos;
  gl_Position = vec4(p, 1.0, 1.0);
}
)";

// The square root lifts the zenith colour quickly: at d.y = 0.25 the mix is already half way. The
// halo uses the 8th and 64th powers of the cosine to the sun, so uToSun must have length 1; the
// disc's edge runs between cosines 0.9994 and 0.9997, about 2.0 to 1.4 degrees from its centre.
// Dividing by d.y lays the clouds on a flat plane, and the 0.06 limits their stretching at the
// horizon, where the smoothstep has already faded them to nothing.
const char* const kSkyFragment = R"(
in vec3 vDir;
uniform vec3 uHorizon;
uniform vec3 uZenith;
uniform vec3 uToSun;
uniform vec3 uSunColor;
uniform vec3 uCloudColor;
uniform vec2 uCloudShift;
uniform sampler2D uClouds;
out vec4 fragColor;
void main() {
  vec3 d = normalize(vDir);
  float up = clamp(d.y, 0.0, 1.0);
  vec3 sky = mix(uHorizon, uZenith, sqrt(up));
  float s = max(dot(d, uToSun), 0.0);
  float s2 = s * s;
  float s8 = s2 * s2 * s2 * s2;
  float s64 = s8 * s8 * s8 * s8 * s8 * s8 * s8 * s8;
  sky += uSunColor * (0.18 * s8 + 0.5 * s64 + 6.0 * smoothstep(0.9994, 0.9997, s));
  vec2 uv = d.xz / (d.y + 0.06) * 0.18 + uCloudShift;
  float cloud = texture(uClouds, uv).r * smoothstep(0.0, 0.12, d.y);
  fragColor = vec4(mix(sky, uCloudColor, cloud), 1.0);
}
)";

// Particles: each a square facing the camera (its corners spread along the
// camera's right and up), a soft round spot worked out from the corner
// alone, no texture. Smoke is lit by the scene's light (uLight); sparks pass
// 1 and are added.
const char* const kParticleVertex = R"(
in vec3 aCenter;
in vec3 aCornerSize;  // corner x, y (-1..1), size in metres
in vec4 aColor;
uniform mat4 uViewProj;
uniform vec3 uRight;
uniform vec3 uUp;
out vec2 vCorner;
out vec4 vColor;
void main() {
  vCorner = aCornerSize.xy;
  vColor = aColor;
  vec3 p = aCenter + (uRight * aCornerSize.x + uUp * aCornerSize.y) * (0.5 * aCornerSize.z);
  gl_Position = uViewProj * vec4(p, 1.0);
}
)";

// The spot ends inside its square: half way to an edge the alpha factor is (1 - 0.25)² = 0.56, at
// the edge 0, and in the corners the clamp keeps it from going negative. The colour is not
// multiplied by alpha; that is left to the blending.
const char* const kParticleFragment = R"(
in vec2 vCorner;
in vec4 vColor;
uniform vec3 uLight;
out vec4 fragColor;
void main() {
  float a = clamp(1.0 - dot(vCorner, vCorner), 0.0, 1.0);
  fragColor = vec4(vColor.rgb * uLight, vColor.a * a * a);
}
)";

// Centre, size and depth go out with w = 1, so they are in normalised device coordinates: the
// caller does the projection and any shrinking with distance.
const char* const kFlareVertex = R"(
in vec2 aCorner;
uniform vec2 uCenter;
uniform vec2 uSize;
uniform float uDepth;
out vec2 vCorner;
void main() {
  vCorner = aCorner;
  gl_Position = vec4(uCenter + aCorner * uSize, uDepth, 1.0);
}
)";

// All brightness is in the colour, so black adds nothing under additive blending. The centre gives
// glow 1 + core 1, twice uColor; at r = 0.5 about 0.11 is left, and the clamp brings the glow to 0
// at r = 1, before the sprite's edge could show.
const char* const kFlareFragment = R"(
in vec2 vCorner;
out vec4 fragColor;
uniform vec3 uColor;
void main() {
  float r = length(vCorner);
  float glow = exp(-r * r * 6.0) * clamp(1.0 - r, 0.0, 1.0);
  float core = exp(-r * r * 60.0);
  fragColor = vec4(uColor * (glow + core), 1.0);
}
)";

// Copies the frame to the window as one textured triangle: on the software
// rasteriser this is many times faster than glBlitFramebuffer into a window.
const char* const kPresentVertex = R"(
out vec2 vUv;
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  vUv = p;
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Alpha is set to 1 because blending may have left other values in the frame, which a window
// system could take for transparency.
const char* const kPresentFragment = R"(
in vec2 vUv;
uniform sampler2D uFrame;
out vec4 fragColor;
void main() { fragColor = vec4(texture(uFrame, vUv).rgb, 1.0); }
)";

// Keep the position in step with kPlainVertex: shapes may go through either program and must land
// on the same pixels.
const char* const kUiVertex = R"(
in vec2 aPos;
in vec2 aUv;
in vec4 aColor;
uniform mat4 uProj;
out vec2 vUv;
out vec4 vColor;
void main() {
  vUv = aUv;
  vColor = aColor;
  gl_Position = uProj * vec4(aPos, 0.0, 1.0);
}
)";

// The texel tints and cuts out the vertex colour: alpha 0.8 over a glyph texel of alpha 0.5 gives
// 0.4.
const char* const kUiFragment = R"(
in vec2 vUv;
in vec4 vColor;
uniform sampler2D uTex;
out vec4 fragColor;
void main() { fragColor = vColor * texture(uTex, vUv); }
)";

// Plain colour: what the texture program draws with the atlas's white pixel.
const char* const kPlainVertex = R"(
in vec2 aPos;
in vec4 aColor;
uniform mat4 uProj;
out vec4 vColor;
void main() {
  vColor = aColor;
  gl_Position = uProj * vec4(aPos, 0.0, 1.0);
}
)";

// Equals kUiFragment with a texel of (1, 1, 1, 1), but samples nothing, so the bound texture does
// not matter.
const char* const kPlainFragment = R"(
in vec4 vColor;
out vec4 fragColor;
void main() { fragColor = vColor; }
)";

}  // namespace platform::gl
