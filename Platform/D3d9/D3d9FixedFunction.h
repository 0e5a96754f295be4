// The fixed-function pipeline as GLSL: what draws run when no shader is set. A key holds
// exactly the states that change the generated source; each distinct key becomes one
// program, built on first use and kept for the device's life.
//
// The two halves meet through the translator's varying names (ShaderGlslVaryingName), so a
// program may pair a translated shader with the fixed-function other half:
//   vertex outputs / fragment inputs  vec4 d3d_color0, d3d_color1, d3d_texcoord0-7
//   vertex uniforms    mat4 d3d_wvp, d3d_world (D3D matrices uploaded as stored: row
//                      vectors become GL column vectors), vec4 d3d_screen (viewport x, y,
//                      2 / width, 2 / height), bool d3d_mirrorY (y negated for GL's
//                      lower-left origin), vec4 d3d_clipPlanes[8]
//   fragment uniforms  vec4 d3d_tfactor, float d3d_alphaRef (0-255), mat4 d3d_texMatrix[8],
//                      vec4 d3d_bumpMatrix[8] (00, 01, 10, 11), sampler d3d_sampler0-7 on
//                      texture units 0-7
// Attributes use the locations of D3d9AttributeLocation.
#pragma once

#include "Platform/D3d9/D3d9.h"
#include "Platform/D3d9/Translate/ShaderTranslate.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GL/glcorearb.h>

#include <cstring>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace Platform {

enum : uint8_t { D3D9_FIXED_TEXTURE_NONE = 0, D3D9_FIXED_TEXTURE_2D = 1, D3D9_FIXED_TEXTURE_CUBE = 2 };
// In D3d9FixedStage::transform beside the count. A vertex shader's coordinates take no
// texture matrix (it belongs to the fixed-function vertex stage), only the projection.
enum : uint8_t { D3D9_FIXED_PROJECTED = 0x80, D3D9_FIXED_SHADER_COORDS = 0x40 };

// One pixel stage. Stages from the first whose colour operation is DISABLE on are all zero.
struct D3d9FixedStage {
    uint8_t colorOp, alphaOp;            // D3DTOP_*
    uint8_t colorArg[3], alphaArg[3];    // arguments 0, 1, 2: D3DTA_* source with modifiers
    uint8_t resultTemp;                  // 1: the result goes to TEMP, not CURRENT
    uint8_t texcoord;                    // texture set read, 0-7
    uint8_t transform;                   // D3DTTFF count 0-4, | D3D9_FIXED_PROJECTED, SHADER_COORDS
    uint8_t texture;                     // D3D9_FIXED_TEXTURE_*
};
static_assert(sizeof(D3d9FixedStage) == 12);

struct D3d9FixedKey {
    D3d9FixedStage stages[D3D9_MAX_TEXTURE_STAGES];
    uint8_t alphaFunc;       // D3DCMP_* of an enabled alpha test; 0: no test
    uint8_t pretransformed;  // 1: positions are target pixels with 1 / w (XYZRHW)
    // Components of texture sets 0-7 in the declaration, 2 bits per set (set 0 lowest):
    // 1-3 for one to three, 0 for four or none. Direct3D pads the coordinates after the
    // last one given with 1 then 0s, so a 2D set's texture matrix translates in row 3.
    uint16_t texcoordSizes;
    uint8_t flatColors;      // 1: SHADEMODE FLAT, colours are their triangle's first vertex's
    uint8_t unused;          // zero: keys compare as bytes

    bool operator==(const D3d9FixedKey& other) const { return memcmp(this, &other, sizeof(*this)) == 0; }
};
static_assert(sizeof(D3d9FixedKey) == 102);
static_assert(std::is_trivially_copyable_v<D3d9FixedKey>);

struct D3d9FixedKeyHash {
    size_t operator()(const D3d9FixedKey& key) const;
};

// What the fragment half reads: colours 0 and 1, texture sets 0-7.
const std::vector<ShaderGlslVarying>& D3d9FixedVaryings();

// "#version 330 core" sources of the two halves. The vertex half writes `outputs` (the
// varyings a pixel shader reads, with their centroid flags); one it has no value for
// reads zero, as a pixel shader's input no stage writes. With key.flatColors the colours
// of both halves are flat.
std::string D3d9FixedVertexSource(const D3d9FixedKey& key,
                                  const std::vector<ShaderGlslVarying>& outputs = D3d9FixedVaryings());
std::string D3d9FixedFragmentSource(const D3d9FixedKey& key);
// The statement discarding a fragment whose alpha (a float expression in 0..1) fails the
// alpha test D3DCMP_* alphaFunc against the uniform float d3d_alphaRef (0-255); "" for 0.
std::string D3d9AlphaTestGlsl(uint8_t alphaFunc, const char* alpha);

// A linked fixed-function program with its uniform locations.
struct D3d9FixedProgram {
    GLuint program = 0;
    GLint wvp = -1, world = -1, screen = -1, clipPlanes = -1;
    GLint tfactor = -1, alphaRef = -1, texMatrix = -1, bumpMatrix = -1;
    uint64_t uniformSerial = 0;  // the device's uniform serial last uploaded; 0: never
    GLint mirrorY = -1;
    int mirrored = -1;  // d3d_mirrorY as last set; -1: never
};

// Looks up the uniforms of the fixed-function halves in a linked program (-1 for those it
// lacks) and names the program in out.
void D3d9FixedFindUniforms(GLuint program, D3d9FixedProgram* out);

// Programs by key; the context must be current. Find builds on a miss and answers null
// (with an Error line) when the program does not link.
class D3d9FixedPrograms {
public:
    D3d9FixedProgram* Find(const D3d9FixedKey& key);
    void Clear();  // deletes every program

private:
    std::unordered_map<D3d9FixedKey, D3d9FixedProgram, D3d9FixedKeyHash> m_programs;
};

}  // namespace Platform
