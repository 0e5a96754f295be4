// Compiled material files: typed chunked files (IPackFile) of root type "CMAT" with up to
// four chunks:
//   GRMT  material switches, sort order, texture counts and masks     (CmatGr)
//   GRSN  fixed-function texture layers                                (CmatGrShaderNormal)
//   DX9S  precompiled shaders with techniques, passes and effects      (CmatDx9Material)
//   TOOL  what an authoring tool shows: description, constants, maps   (CmatToolParams)
// The engine reads GRMT and GRSN, the back end DX9S, only tools TOOL. Older chunk versions
// are raised on load by CmatFileUpgrade through CMAT_CHUNK_TABLE.
//
// The structures below are the host layout of each chunk's current version as LockChunk
// hands it out: native pointers, a variable array a u32 count then a pointer. Their
// file layouts (packed, little-endian, 4-byte references) are given in the comments and
// pinned against the type descriptions in Cmat.cpp.
//
// Reading: CmatFileUpgrade once, then CmatLockChunk per chunk. Files are outside data:
// a chunk that breaks the format is refused with one Error line naming the file and the
// chunk, and reads as absent. Nothing here has a graphics dependency.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Services/Packfile/Packfile.h"

constexpr u32 CMAT_ROOT_TYPE = PACK_FOURCC('C', 'M', 'A', 'T');
constexpr u32 CMAT_CHUNK_GRMT = PACK_FOURCC('G', 'R', 'M', 'T');
constexpr u32 CMAT_CHUNK_GRSN = PACK_FOURCC('G', 'R', 'S', 'N');
constexpr u32 CMAT_CHUNK_DX9S = PACK_FOURCC('D', 'X', '9', 'S');
constexpr u32 CMAT_CHUNK_TOOL = PACK_FOURCC('T', 'O', 'O', 'L');

// Current versions: what the compiler writes and what CmatFileUpgrade leaves.
constexpr u32 CMAT_GRMT_VERSION = 2;
constexpr u32 CMAT_GRSN_VERSION = 0;
constexpr u32 CMAT_DX9S_VERSION = 7;
constexpr u32 CMAT_TOOL_VERSION = 2;

// GRMT flags bit: no technique has a depth-shadow effect.
constexpr u32 CMAT_SHADER_FLAG_DISABLE_SHADOWS = 0x100;

// Shader effects: the suffix after a technique name's first "_" selects the effect slot
// of every pass (index = shader effect).
constexpr u32 CMAT_SHADER_EFFECTS = 8;
extern const char* const CMAT_SHADER_EFFECT_NAMES[CMAT_SHADER_EFFECTS];  // "base" ... "depthShadow"

// Most GRMT ranges the format allows.
constexpr u32 CMAT_MAX_TEX_ARRAY_RANGE = 8;      // texArrayRange, texTransformRange
constexpr u32 CMAT_MAX_SORT_TRI = 3;             // 0 off, 1 near Z, 2 average Z, 3 far Z
constexpr u32 CMAT_MAX_SAMPLER_REGISTERS = 16;   // entries of an effect's samplerIndex
constexpr u32 CMAT_SAMPLER_STATE_MASK = 0x3FFF;  // sampler states 0 to 13
constexpr u32 CMAT_NO_VERTEX_SHADER = 0xFFFFFFFF;  // vertexShader: the engine generates one

// ---- GRMT, version 2 (29 bytes in the file) ----------------------------------------------

struct CmatGr {                // file offset
    u8 texArrayRange;          //  0  texture-coordinate sets read; at most 8
    u8 texCount;               //  1  textures the material needs
    u8 texTransformRange;      //  2  texture transforms; at most 8
    u8 sortOrder;              //  3  sort class; 12 and above read as class 1
    u8 sortTri;                //  4  triangle sorting, at most CMAT_MAX_SORT_TRI
    u32 flags;                 //  5  switches (CMAT_SHADER_FLAG_...)
    u32 texType;               //  9  2 bits per texture: 1 cube, 2 compiler flag 0x20
    u32 textureMasks[4];       // 13  per device shader level: bit k for texture slot k
};

// ---- GRSN, version 0 (44 bytes) ------------------------------------------------------------

struct CmatGrShaderNormal {
    u32 layerCount;            //  0  no array below may be shorter
    u32 texOpCount;            //  4  layer op in the file's numbering
    u32* texOp;
    u32 texArrayCount;         // 12  texture-coordinate set; -1 none, -2 and -3 special
    u32* texArray;
    u32 texTransformCount;     // 20  values not read
    u32* texTransform;
    u32 texFlagCount;          // 28  layer flags in the file's numbering
    u32* texFlags;
    u32 texLayerCount;         // 36  texture slot
    u32* texLayer;
};

// ---- DX9S, version 7 (24 bytes) -------------------------------------------------------------

struct CmatDx9Sampler {        // 12 bytes
    u32 textureIndex;          //  0  texture slot, below GRMT texCount
    u32 stateCount;            //  4  mask of sampler states 0-13 set, then their values
    u32* state;
};

// A constant's register word (constRegisters):
//   31          16 15 14            0
//   | count       | I | first register |
// I set: an integer register (i#, count 1), the count of a shader loop, set from the x of the
// constant's value; float registers never reach bit 15.
constexpr u32 CMAT_INT_REGISTER = 0x8000;

// The initial values of a compiled shader's constants (the effect's initialisers): a
// comment right after the version token whose first word is CMAT_INITIAL_VALUES, then per
// constant its first register (a loop count's marked with CMAT_INT_REGISTER) and four
// float bit patterns. The back end draws a constant with its initial value until a script
// sets it.
constexpr u32 CMAT_INITIAL_VALUES = PACK_FOURCC('C', 'I', 'N', 'I');
constexpr u32 CMAT_INITIAL_VALUE_WORDS = 5;

struct CmatDx9Shader {         // 24 bytes
    u32 tokenCount;            //  0  token stream, version first, end token last
    u32* shader;
    u32 constRegisterCount;    //  8  count << 16 | first register, sorted
    u32* constRegisters;
    u32 constTokenCount;       // 16  packed name token per constant, same order
    u32* constTokens;
};

// A vertex shader (vs_3_0) reads samplers s0 to s3: sampler sN reads the texture of the
// pass's sampler register N, which a pixel shader reading sN shares, with that register's
// sampler states.
constexpr u32 CMAT_VERTEX_SAMPLERS = 4;

struct CmatDx9Effect {         // 48 bytes
    u32 renderStateCount;      //  0  two masks (states 0-31, 32-63), then the values
    u32* renderStates;
    u32 samplerIndexCount;     //  8  per sampler register: index into samplers
    u32* samplerIndex;
    u32 pixelShader;           // 16  index into shaders
    u32 vertexShader;          // 20  index into shaders, or CMAT_NO_VERTEX_SHADER
    u32 texGenCount;           // 24  texture-coordinate generation words
    u32* texGen;
    u32 texTransformCount;     // 32  none written
    u32* texTransform;
    u32 vsGenFlags;            // 40  generated-vertex-shader switches
    u32 passFlags;             // 44  cull, write masks, depth, blending class
};

struct CmatDx9Pass {           // 384 bytes
    CmatDx9Effect effects[CMAT_SHADER_EFFECTS];
};

struct CmatDx9Technique {      // 16 bytes
    const char* name;          //  0  quality letter first; suffix after "_" is the effect
    u32 passCount;             //  4
    CmatDx9Pass* passes;
    u16 maxPsVersion;          // 12  low 16 bits of the highest pixel shader version
    u16 maxVsVersion;          // 14  the same for vertex shaders, 0 when none
};

struct CmatDx9Material {
    u32 samplerCount;          //  0  in order of first reference
    CmatDx9Sampler* samplers;
    u32 shaderCount;           //  8  every distinct shader, in order of first appearance
    CmatDx9Shader* shaders;
    u32 techniqueCount;        // 16  one per quality technique
    CmatDx9Technique* techniques;
};

// ---- TOOL, version 2 (30 bytes) -------------------------------------------------------------

struct CmatToolConstant {      // 60 bytes
    u32 token;                 //  0  packed name token
    const wchar* displayName;  //  4  at most 63 characters
    float defaultValue[4];     //  8  a scalar repeated in all four
    u32 flags;                 // 24  0x2 scalar, 0x4 pack as bytes, 0x8 colour power
    float minValue[4];         // 28
    float maxValue[4];         // 44
};

struct CmatToolTexture {       // 28 bytes
    const wchar* texName;      //  0
    const wchar* texDefaultFile;  // 4  empty when none
    u32 flags;                 //  8  0x1 alpha, 0x2 cube, compression 0x4/0x8/0x10/0x40/0x80
    u32 texGenCount;           // 12
    u32* texGen;
    u32 texTransformCount;     // 20  empty
    u32* texTransform;
};

struct CmatToolParams {
    const wchar* description;  //  0  "none" when there is none
    u32 flags;                 //  4  0x1 needs tangents or binormals, 0x2 needs normals
    const char* text;          //  8  source text; none written
    u8 texCoordCount;          // 12  as GRMT texArrayRange
    u8 texTransformCount;      // 13  0
    u32 constantCount;         // 14
    CmatToolConstant* constants;
    u32 textureCount;          // 22  one per texture, in slot order
    CmatToolTexture* textures;
};

// ---- Type descriptions and chunk tables ---------------------------------------------------

extern const PackTypeDef CmatGrType[];
extern const PackTypeDef CmatGrShaderNormalType[];
extern const PackTypeDef CmatDx9MaterialType[];
extern const PackTypeDef CmatToolParamsType[];

// Every version of GRMT, GRSN, DX9S and TOOL, in that order.
extern const PackChunkTable CMAT_CHUNK_TABLE[4];
// GRMT, GRSN and DX9S only: what a stripped run-time file keeps.
extern const PackChunkTable CMAT_RUN_TIME_CHUNK_TABLE[3];

// ---- Entry points ---------------------------------------------------------------------------

// Raises every chunk to its current version (conversions run on the way). A chunk the
// upgrade refuses (a version above the table, data that do not fit its version) is
// removed; with a name each such chunk is reported in one Error line. True when any
// chunk was converted.
bool CmatFileUpgrade(IPackFile* pack, const wchar* name = nullptr);

// The chunk (a CMAT_CHUNK_ id) of an upgraded pack, checked against the format beyond
// what the container checks: counts and indices inside their arrays, mask words against
// their values, the ranges of GRMT. Null when absent; null with one Error line naming the
// file and the chunk when refused. Release with pack->UnlockChunk(id).
void* CmatLockChunk(IPackFile* pack, const wchar* name, u32 id);

// Rebuilds image with GRMT, GRSN and DX9S only (other chunks dropped), stripped, into
// out. False (with an Error line) when the image is not a pack; nothing to store then.
bool CmatFileStrip(const wchar* name, const void* image, u32 bytes, TFArray<u8>* out,
                   PackFileIdResolver resolver);

// Byte-swaps an image of the run-time chunks in place (mode as PackFileEndianSwap).
u32 CmatEndianSwap(u32 bytes, void* image, u32 mode);

// Opens, upgrades and returns the TOOL chunk of a file, locked, with the pack in
// *outPack (unlock the chunk, then release the pack). Null and *outPack null when the
// file does not open or has no usable TOOL chunk ("No TOOL chunk present in '%S'").
CmatToolParams* CmatToolOpen(const wchar* name, IPackFile** outPack);

// The initial value of the constant whose first register is `reg` (a loop count's with
// CMAT_INT_REGISTER, its value in x) in a shader token stream of `tokenCount` words, into
// value; false when the stream gives it none.
bool CmatShaderInitialValue(const u32* tokens, u32 tokenCount, u32 reg, float value[4]);

// The shader effect of a technique name's suffix, ASCII case ignored; CMAT_SHADER_EFFECTS
// when the name has no "_" or the suffix is unknown.
u32 CmatTechniqueEffect(const char* techniqueName);
// The suffix of an effect below CMAT_SHADER_EFFECTS.
const char* CmatEffectName(u32 effect);
