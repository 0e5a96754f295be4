#pragma once
// A CPU interpreter of Direct3D 9 shader token streams, used as a test oracle for the GL
// back end and the material compiler: every opcode of vs/ps 2.0 and 3.0 (2_x included),
// vs_1_1 and the ps 1.x set.
//
// A vertex shader runs on one vertex; a pixel shader on one 2x2 quad, the four pixels in
// lock step so that dsx/dsy and implicit texture derivatives see their neighbours:
//   lane 0 (x, y)   lane 1 (x+1, y)
//   lane 2 (x, y+1) lane 3 (x+1, y+1)
// Arithmetic is IEEE single precision in the order the instruction set defines (dp4 adds
// left to right; mad rounds the product), built with -ffp-contract=off. Where a model
// defines a special result it is produced exactly: rcp(0) = rsq(0) = +inf, rsq and log of
// negatives use the magnitude, log(0) = -inf, mova rounds to nearest (halves away from
// zero) while vs_1_1's mov to a0 floors.
//
// Texture reads go through a callback. Not thread-safe per object; separate objects may
// run on separate threads.

#include <cstddef>
#include <cstdint>
#include <string>

#include "Platform/D3d9/Tokens/ShaderToken.h"

// Constants a caller sets (def, defi and defb of the shader take precedence).
struct ShaderConstants {
    float f[256][4] = {};
    int32_t i[16][4] = {};
    bool b[16] = {};
};

// Per-stage state of ps 1.x bump mapping (texbem, texbeml, bem).
struct ShaderBumpEnv {
    float matrix[4] = {};       // m00, m01, m10, m11
    float lumScale = 0;
    float lumOffset = 0;
};

enum : uint8_t {
    SHADER_FETCH_IMPLICIT = 0,  // derivatives from the quad
    SHADER_FETCH_BIAS = 1,      // texldb: lodBias from coord.w
    SHADER_FETCH_LOD = 2,       // texldl: lod from coord.w
    SHADER_FETCH_GRAD = 3,      // texldd: explicit ddx/ddy
};

struct ShaderTextureRequest {
    int sampler;                // s#, or the texture stage in ps 1.x
    uint8_t mode;               // SHADER_FETCH_*
    float coord[4];             // projected for texldp and _dz/_dw
    float ddx[4], ddy[4];       // zeros in vertex shaders
    float lodBias, lod;
};

// Writes the filtered texel to out (RGBA).
using ShaderTextureFetch = void (*)(void* user, const ShaderTextureRequest& request, float out[4]);

// One vertex or one pixel: inputs the caller fills, outputs the run writes.
struct ShaderLane {
    float input[16][4] = {};    // v#
    float texCoord[8][4] = {};  // t# of pixel shaders before 3.0
    float position[4] = {};     // vPos (ps_3_0)
    float face = 1;             // vFace (ps_3_0): negative for back faces
    // Outputs.
    float rastOut[3][4] = {};   // oPos, oFog, oPts
    float attrOut[2][4] = {};   // oD0, oD1
    float texOut[12][4] = {};   // oT# (vs before 3.0) or o# (vs_3_0)
    float colorOut[4][4] = {};  // oC#; r0 for ps 1.x
    float depth = 0;            // oDepth, texdepth, texm3x2depth
    bool depthWritten = false;
    bool killed = false;        // texkill
};

class ShaderInterpreter {
public:
    // Decodes and validates a stream; false with the validator's message on bad input.
    bool Load(const uint32_t* words, size_t count, std::string* error);
    const ShaderProgram& Program() const { return m_program; }

    ShaderConstants& Constants() { return m_constants; }
    ShaderBumpEnv& BumpEnv(int stage) { return m_bumpEnv[stage & 7]; }
    void SetTextureFetch(ShaderTextureFetch fetch, void* user) {
        m_fetch = fetch;
        m_fetchUser = user;
    }

    // Runs a loaded vertex shader on one lane, or a pixel shader on a quad of four.
    // False (with a message) when nothing is loaded, the kind differs, or the run exceeds
    // the call depth or step budget of the model.
    bool RunVertex(ShaderLane* lane, std::string* error = nullptr);
    bool RunQuad(ShaderLane quad[4], std::string* error = nullptr);

private:
    bool Run(ShaderLane* lanes, int laneCount, std::string* error);

    ShaderProgram m_program;
    bool m_loaded = false;
    ShaderConstants m_constants;
    ShaderBumpEnv m_bumpEnv[8];
    ShaderTextureFetch m_fetch = nullptr;
    void* m_fetchUser = nullptr;
};
