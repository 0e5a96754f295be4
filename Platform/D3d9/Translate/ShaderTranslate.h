#pragma once
// Direct3D 9 shader programs (vs_1_1, vs_2_0, vs_2_x, vs_3_0, ps_1_1 to ps_1_4, ps_2_0, ps_2_x, ps_3_0) as
// GLSL 3.30 core text. Input is a program ShaderTokenCheck accepted; the translator reads
// nothing else and needs no GL. Pure functions, any thread.
//
// What the GLSL expects of the device:
//   - Constants: one uniform array per kind and stage, set by the device as a whole:
//       vertex  d3d_vsC[256] (vec4), d3d_vsI[16] (ivec4), d3d_vsB[16] (bool)
//       pixel   d3d_psC[224] (vec4), d3d_psI[16] (ivec4), d3d_psB[16] (bool)
//     A def/defi/defb of the program overrides its register inside the program; relative
//     reads outside the array answer zero.
//   - Samplers: "d3d_vsS<n>" and "d3d_psS<n>" uniforms for the s# the program declares
//     (ShaderGlsl::samplers); the device points each at its texture unit.
//   - Vertex inputs: "layout(location = n) in vec4 d3d_v<n>" for v<n>; the device binds the
//     vertex declaration's element of the same usage and index (ShaderGlsl::attributes).
//   - Position: the vertex text adds the "d3d_posFixup" uniform (vec2) to x and y, scaled by
//     w: (1 / viewport width, -1 / viewport height) moves Direct3D's pixel centres (integer
//     window coordinates) onto GL's (half-integer); zero when the device moves a fractional
//     viewport by the half pixel instead. Then the "d3d_mirrorY" uniform (bool)
//     negates y when the device draws with GL's lower-left origin instead of the upper left.
//     Clip z is passed unchanged: the device renders with a [0, 1] depth range.
//   - User clip planes: gl_ClipDistance[0..7] is the dot product of "d3d_vsClipPlanes"
//     (vec4[8]) with the position the program wrote, before the fix-up: Direct3D's clip
//     space. The device gives a plane switched off as zeros, which keeps everything.
//   - Stages meet by (usage, index): a varying is named after its usage, "d3d_texcoord3",
//     "d3d_color0". Models before 3.0 use fixed names: oD0/oD1 and v0/v1 are colour 0 and 1,
//     oT#/t# texture coordinate #, oFog fog 0. The vertex text is made for one pixel
//     program (ShaderGlslVertexText): varyings the vertex program does not write read zero.
//   - Flat shading (SHADEMODE FLAT): the colour varyings of both stages are declared "flat"
//     (ShaderGlslVertexText, ShaderGlslPixelText with flatColors) and the device draws with
//     GL's first-vertex convention, so a triangle's colours are its first vertex's. Other
//     varyings stay interpolated.
//   - Pixel outputs: "layout(location = n) out vec4 d3d_oC<n>" for the oC# written.
//   - Pixel shaders 1.x: no declarations; the t# and v# read are texture coordinate sets
//     and colours 0 and 1, r0 is oC0. The sampler of stage n is "d3d_psS<n>" (2D; cube for
//     texm3x3tex, texm3x3spec and texm3x3vspec, 3D for texreg2rgb). texbem, texbeml and bem read the stages'
//     bump-mapping states from "d3d_psBumpEnv" (vec4[8]: m00, m01, m10, m11) and
//     "d3d_psBumpLum" (vec2[8]: luminance scale, offset). Values are not clamped to the 1.x
//     register range: the device offers PixelShader1xMaxValue 65504, as the interpreter.

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/D3d9/Tokens/ShaderToken.h"

// A value passed from the vertex to the pixel stage.
struct ShaderGlslVarying {
    uint8_t usage = 0;          // SHADER_USAGE_*
    uint8_t index = 0;          // usage index
    uint8_t mask = 0xF;         // components declared (pixel: read)
    bool centroid = false;      // pixel: sampled at the centroid
    std::string value;          // vertex: GLSL expression of the value at the end of main
};

struct ShaderGlslAttribute {
    uint8_t usage = 0;          // SHADER_USAGE_*
    uint8_t index = 0;
    uint8_t reg = 0;            // v#, also the GLSL location
};

struct ShaderGlslSampler {
    uint8_t reg = 0;            // s#
    uint8_t type = 0;           // SHADER_TEXTYPE_*
};

struct ShaderGlsl {
    bool pixel = false;
    // Pixel: the whole shader. Vertex: everything but the varyings and main, which
    // ShaderGlslVertexText adds for the pixel program it is linked with.
    std::string text;
    size_t inputsEnd = 0;       // pixel: text starts with the "#version" line and the input declarations up to here
    std::string vertexMain;     // vertex: the tail of main after the program ran
    std::vector<ShaderGlslAttribute> attributes;  // vertex inputs, by register
    std::vector<ShaderGlslVarying> varyings;      // vertex: written; pixel: read
    std::vector<ShaderGlslSampler> samplers;
    uint8_t colorOutputs = 0;   // pixel: bit n = oC<n> written
    bool depthOutput = false;   // pixel: writes oDepth
    bool pointSize = false;     // vertex: writes the point size
};

// GLSL of a validated program; false with a message for a program it cannot express
// (a structure the validator let through that has no GLSL form).
bool ShaderTranslate(const ShaderProgram& program, ShaderGlsl* out, std::string* error);

// Complete vertex shader text for a vertex program linked with a pixel stage that reads
// `wanted` (a pixel program's ShaderGlsl::varyings, or the fixed-function stage's list);
// with flatColors the colours are flat.
std::string ShaderGlslVertexText(const ShaderGlsl& vertex, const std::vector<ShaderGlslVarying>& wanted,
                                 bool flatColors = false);

// A pixel program's text: ShaderGlsl::text, with flatColors the same with its colour inputs
// flat.
std::string ShaderGlslPixelText(const ShaderGlsl& pixel, bool flatColors);

// "flat centroid out vec4 d3d_color0;\n": the declaration of a varying in one stage, storage
// "in" or "out"; with flatColors a colour is flat (its triangle's first vertex's value).
std::string ShaderGlslVaryingDeclaration(const ShaderGlslVarying& v, const char* storage, bool flatColors);

// Whether a list of varyings has a colour: flat shading changes only such programs.
bool ShaderGlslReadsColor(const std::vector<ShaderGlslVarying>& varyings);

// "d3d_texcoord3", "d3d_color0": the GLSL name of the varying of a usage and index.
std::string ShaderGlslVaryingName(uint8_t usage, uint8_t index);
