// The vertex-shader generator: turns a vertex-shader key of the cache into a vs_2_0 token
// stream and the constant list that says which constant registers the draw path fills.
//
// One generation runs the sections in a fixed order: declarations, the object matrix of a
// vertex (world matrix, one bone, four blended bones or instance rows), the tangent frame,
// the clip position, then the outputs. Derived values (world position, normals, ...) are
// computed into a temporary the first time a section asks for them and reused afterwards.
// Literal floats are pooled and become def registers after the named constants; the
// temporaries are then compacted so that values whose lives do not overlap share one.
//
// What a key may ask for is bounded here, not asserted: a stream longer than the token
// buffer, constants past c64, texture sets past v15, more temporaries or instruction slots
// than vs_2_0 has, reads of inputs the vertex lacks, outputs past oT7 or oD1 and entries
// without meaning make the generation fail (false), which the cache handles like a shader
// the device refuses.
//
// Runs on the back end's thread; a generator keeps nothing between generations.
#pragma once

#include "Engine/Gr/Dx9/Dx9Shader.h"
#include "Platform/D3d9/Tokens/ShaderTokenFormat.h"

using DxConstantList = TFArray<DxShaderConstant>;

namespace IDx9 {

constexpr u32 DX_TEXGEN_MAX = 14;

// The key of a vertex-shader entry; only the first texGenCount entries of texGen count.
struct DxVertexShaderKey {
    u32 genKey;       // bits 0-2 directional lights, 3-5 omni lights, 6-7 haze, 8-31 DX_GEN_* flags
    u32 vertexFlags;  // the draw's vertex-flag word (DxVsGenerator::D3DFVF_*)
    i32 vertexShaderId;  // precompiled vertex-shader data, -1: generated
    u32 texGenCount;     // at most DX_TEXGEN_MAX
    u32 texGen[DX_TEXGEN_MAX];  // texture-generation entries

    // Over genKey, vertexFlags, vertexShaderId and the counted entries only.
    u32 GetHash() const;
    bool operator==(const DxVertexShaderKey& other) const;
};
static_assert(sizeof(DxVertexShaderKey) == 18 * 4);

// Bits of genKey the generator reads:
//   16 15 14 . . 11 . 9 8 7-6  5-3   2-0
//   |  |  |      |    | | haze omni  directional light counts
//   |  |  |      |    | lit colour to oD0
//   |  |  |      |    no packing of texture sets
//   |  |  |      wrapped directional lighting
//   |  |  texture transforms
//   |  ground cover
//   vegetation
constexpr u32 DX_GEN_DIR_LIGHTS_MASK = 0x7;
constexpr u32 DX_GEN_OMNI_LIGHTS_MASK = 0x38;
constexpr u32 DX_GEN_OMNI_LIGHT_ONE = 0x8;
constexpr u32 DX_GEN_HAZE_MASK = 0xC0;
constexpr u32 DX_GEN_HAZE_SHIFT = 6;
constexpr u32 DX_GEN_LIT_COLOUR = 1u << 8;     // the lit colour to oD0
constexpr u32 DX_GEN_NO_PACKING = 1u << 9;     // texture sets each take an output of their own
constexpr u32 DX_GEN_WRAP = 1u << 11;          // wrapped (half-Lambert squared) directional lights
constexpr u32 DX_GEN_TEX_TRANSFORM = 1u << 14; // texture sets through their texture matrices
constexpr u32 DX_GEN_GROUND_COVER = 1u << 15;
constexpr u32 DX_GEN_VEGETATION = 1u << 16;

// A texture-generation entry (all bits set: the zero output):
//   31-30 29   .. 17     .. 13      .. 10     9    8     7-5    4-0
//   packed  .zw   colour    reflect    screen   xyz  xyzw  space  mode
//   output        output                                   0 object 1 tangent 2 view 3 world 4 clip
// Modes: 0-7 texture set, 8-15 vector (eye, half angle, light, normal, position, tangent,
// binormal, down), 24-31 ramp, vertex colour, haze, back-lit, lit without light 0, lit,
// projection, depth.
constexpr u32 DX_TEXGEN_MODE_MASK = 0x1F;
constexpr u32 DX_TEXGEN_SPACE_SHIFT = 5;
constexpr u32 DX_TEXGEN_SPACE_MASK = 0x7;
constexpr u32 DX_TEXGEN_MODE_POSITION = 12;
constexpr u32 DX_TEXGEN_MODE_PROJECTED = 30;
constexpr u32 DX_TEXGEN_MODE_LAST = 31;  // depth
constexpr u32 DX_TEXGEN_SPACE_CLIP = 4;
constexpr u32 DX_TEXGEN_SPACE_OBJECT = 0, DX_TEXGEN_SPACE_TANGENT = 1, DX_TEXGEN_SPACE_VIEW = 2,
              DX_TEXGEN_SPACE_WORLD = 3;
constexpr u32 DX_TEXGEN_SET_LAST = 7;      // modes 0-7: a texture set of the vertex
constexpr u32 DX_TEXGEN_VECTOR_FIRST = 8;  // modes 8-15: a computed vector
constexpr u32 DX_TEXGEN_VECTOR_LAST = 15;
constexpr u32 DX_TEXGEN_SPECIAL_FIRST = 24;  // modes 24-31: colours, haze, projection, depth
constexpr u32 DX_TEXGEN_XYZW = 1u << 8;
constexpr u32 DX_TEXGEN_XYZ = 1u << 9;
constexpr u32 DX_TEXGEN_SCREEN = 1u << 10;
constexpr u32 DX_TEXGEN_REFLECT = 1u << 13;
constexpr u32 DX_TEXGEN_COLOUR = 1u << 17;
constexpr u32 DX_TEXGEN_PACKED_HIGH = 1u << 29;  // a packed set in .zw
constexpr u32 DX_TEXGEN_PACKED_SHIFT = 30;       // the output of a packed set
constexpr u32 DX_TEXGEN_ZERO = 0xFFFFFFFF;       // the zero output

// Input registers of a generated shader: texture set k is v(DX_VS_INPUT_TEXTURE + k), the
// instance rows follow the last set.
constexpr u32 DX_VS_INPUT_POSITION = 0, DX_VS_INPUT_BLEND_INDICES = 1, DX_VS_INPUT_BLEND_WEIGHTS = 2,
              DX_VS_INPUT_NORMAL = 3, DX_VS_INPUT_TANGENT = 4, DX_VS_INPUT_BINORMAL = 5, DX_VS_INPUT_COLOR = 6,
              DX_VS_INPUT_TEXTURE = 8, DX_VS_INPUT_COUNT = 16;

constexpr u32 SHADER_MAX_VS_CONST = 65;  // c0-c64; the bone palette starts at c65
constexpr u32 CONST_FLOAT_OFFSET = 512;  // literal placeholders: c512 + pair float, c1024 + single
constexpr u32 DX_VS_OUTPUT_WORDS = 1024;  // the token buffer; the stream stays below it
constexpr u32 DX_VS_TEMP_LIMIT = 24;      // r0-r23 take part in the compaction
constexpr u32 DX_VS_TEMP_COUNT = 12;      // what vs_2_0 offers after the compaction
constexpr u32 DX_VS_SLOT_COUNT = 256;     // instruction slots of vs_2_0

// A register as an instruction names it. As a destination `mask` says which components are
// written; as a source `swizzle` and `modifier` apply. Sel(".xyz") and friends set both, the
// source swizzle repeating the last component.
struct DxVsOperand {
    u16 number = 0xFFFF;  // 0xFFFF: none (an unset derived value)
    u8 type = SHADER_REG_TEMP;
    u8 mask = 0xF;
    u8 swizzle = SHADER_SWIZZLE_XYZW;
    u8 modifier = SHADER_SRCMOD_NONE;
    i8 relative = -1;  // c[a0.<relative> + number] with the component 0-3, -1 none

    bool IsNone() const { return number == 0xFFFF; }
    bool IsInput() const { return type == SHADER_REG_INPUT; }
    // The components of mask (bit 0 = x) for both roles.
    DxVsOperand Sel(u8 components) const;
    DxVsOperand X() const { return Sel(1); }
    DxVsOperand Y() const { return Sel(2); }
    DxVsOperand Z() const { return Sel(4); }
    DxVsOperand W() const { return Sel(8); }
    DxVsOperand Xyz() const { return Sel(7); }
    DxVsOperand operator-() const;
    // Any source swizzle, written as in assembly ("xyxy", "w"); the mask is left alone.
    DxVsOperand Swz(const char* components) const;
};

DxVsOperand DxVsTemp(u32 number);
DxVsOperand DxVsInput(u32 number);
DxVsOperand DxVsConst(u32 number);
// c[a0.<component> + number]
DxVsOperand DxVsConstRelative(u32 number, u32 component);
DxVsOperand DxVsAddress();
DxVsOperand DxVsOutPosition();
DxVsOperand DxVsOutTexture(u32 number);
DxVsOperand DxVsOutColour(u32 number);

// The derived values of one generation, in slot order.
enum DxVsTempSlot : u32 {
    DX_TEMP_BINORMAL_OBJECT,
    DX_TEMP_BINORMAL_WORLD,
    DX_TEMP_COMBINED_WORLD_MATRIX,  // three slots
    DX_TEMP_EYE_DIR_TANGENT = DX_TEMP_COMBINED_WORLD_MATRIX + 3,
    DX_TEMP_EYE_DIR_VIEW,
    DX_TEMP_EYE_DIR_WORLD,
    DX_TEMP_HALF_ANGLE_TANGENT,
    DX_TEMP_HALF_ANGLE_VIEW,
    DX_TEMP_HALF_ANGLE_WORLD,
    DX_TEMP_INSTANCE_WORLD_MATRIX,  // three slots
    DX_TEMP_LIGHT_ACCUM = DX_TEMP_INSTANCE_WORLD_MATRIX + 3,
    DX_TEMP_UNUSED,
    DX_TEMP_LIGHT_DIR_OBJECT,
    DX_TEMP_LIGHT_DIR_TANGENT,
    DX_TEMP_LIGHT_DIR_WORLD,
    DX_TEMP_NORMAL_OBJECT,
    DX_TEMP_NORMAL_TANGENT,
    DX_TEMP_NORMAL_VIEW,
    DX_TEMP_NORMAL_WORLD,
    DX_TEMP_POSITION_OBJECT,
    DX_TEMP_OPOS,
    DX_TEMP_POSITION_VIEW,
    DX_TEMP_POSITION_WORLD,
    DX_TEMP_DOWN_TANGENT,
    DX_TEMP_TANGENT_OBJECT,
    DX_TEMP_TANGENT_WORLD,
    DX_TEMP_SLOT_COUNT,
};
static_assert(DX_TEMP_SLOT_COUNT == 30);

// One generation. Sections call the register operations and Op; the generator writes into
// the caller's token buffer and appends to the caller's constant list.
class DxVsGenerator {
public:
    // The vertex-flag bits the generator reads.
    static constexpr u32 D3DFVF_POSITION_MASK = 0x400E;
    static constexpr u32 D3DFVF_SKINNED = 0x6;  // position bits of a skinned vertex
    static constexpr u32 D3DFVF_NORMAL = 0x10;
    static constexpr u32 D3DFVF_DIFFUSE = 0x40;
    static constexpr u32 D3DFVF_TEXCOUNT_MASK = 0xF00;
    static constexpr u32 D3DFVF_TEXCOUNT_SHIFT = 8;
    static constexpr u32 D3DFVF_TANGENT = 0x10000;
    static constexpr u32 D3DFVF_BITANGENT = 0x20000;
    static constexpr u32 D3DFVF_TANGENT_FRAME = 0x40000;
    static constexpr u32 D3DFVF_WEIGHTS = 0x80000;
    static constexpr u32 D3DFVF_INSTANCED = 0x100000;

    DxVsGenerator(TFArray<u32>* output, DxConstantList* constants, const DxVertexShaderKey& key, u32 boneCount,
                  u32 fileId);

    // Runs every section and finalises; false when the key asks for more than the shader
    // model or the token buffer holds (the output is then incomplete).
    bool Generate();
    // Generate in two halves, for sections run between them: Begin writes the version, the
    // declarations, the object matrix, the tangent frame, the wind animation and the clip
    // position; Finish ends the stream and finalises it (Generate's result). Generate runs
    // the lit colour and the texture-generation outputs between them.
    void Begin();
    bool Finish();

    // ---- Registers and constants ----
    // The lowest free temporary; past r23 the generation fails (r23 is answered).
    DxVsOperand TakeTemp();
    void FreeTemp(DxVsOperand temp);
    // The first register of a built-in constant, given its registers on first request.
    DxVsOperand NamedConstant(u32 id, u32 size);
    // A register of its own for a material constant named by token.
    DxVsOperand TokenConstant(u32 token);
    // A literal float, or two that share one register.
    DxVsOperand Literal(float value);
    void LiteralPair(float a, float b, DxVsOperand* first, DxVsOperand* second);

    // ---- Instructions ----
    void Op(u16 opcode, DxVsOperand dst, DxVsOperand a);
    void Op(u16 opcode, DxVsOperand dst, DxVsOperand a, DxVsOperand b);
    void Op(u16 opcode, DxVsOperand dst, DxVsOperand a, DxVsOperand b, DxVsOperand c);
    // dp3 x.w, x, x; rsq x.w, x.w; mul x.xyz, x, x.w
    void Normalise(DxVsOperand x);
    // A world-space direction through the object matrix's rows into a new temporary.
    DxVsOperand ToObjectSpace(DxVsOperand x);
    // An object-space direction into world space, in a new temporary.
    DxVsOperand ToWorldSpace(DxVsOperand x);

    // ---- Derived values (computed on first request) ----
    DxVsOperand PositionObject() const;  // P: the animated position, else v0
    DxVsOperand PositionWorld();
    DxVsOperand PositionView();
    DxVsOperand NormalWorld();
    DxVsOperand NormalView();
    DxVsOperand NormalTangent();
    DxVsOperand TangentWorld();
    DxVsOperand BinormalWorld();
    DxVsOperand EyeDirWorld();
    DxVsOperand EyeDirView();
    DxVsOperand EyeDirTangent();
    DxVsOperand HalfAngleWorld();
    DxVsOperand HalfAngleView();
    DxVsOperand HalfAngleTangent();
    DxVsOperand LightDirWorld();
    DxVsOperand LightDirObject();
    DxVsOperand LightDirTangent();
    DxVsOperand DownTangent();

    // ---- Output sections ----
    // The lit colour (ambient, directional and omni lights) into dst; skipFirst leaves out
    // directional light 0, backLit selects the back-lighting term.
    void LitColour(DxVsOperand dst, bool skipFirst, bool backLit);
    // The texture-generation entries, in order.
    void TexGenOutputs();

    DxVsOperand m_temp[DX_TEMP_SLOT_COUNT];
    bool m_skinned = false, m_weighted = false, m_instanced = false;
    bool m_groundCover = false, m_vegetation = false;

private:
    void Declare(u32 usage, u32 usageIndex, u32 input);
    void Declarations();
    void PositionSource();
    void TangentFrame();
    void ClipPosition();
    // Wind: the animated object position of ground cover or vegetation.
    void Animation();
    void AnimationStart(DxVsOperand P, DxVsOperand phase);
    void GroundCover(DxVsOperand P, DxVsOperand phase);
    void Vegetation(DxVsOperand P, DxVsOperand phase);
    // The smoothed triangle wave of x in place; scratch receives |2 frac(x + 0.5) - 1|.
    void Wave(DxVsOperand x, DxVsOperand scratch);
    // mad P.xy, k, objectWind, P, then P renormalised to length.
    void ApplyWind(DxVsOperand P, DxVsOperand k, DxVsOperand objectWind, DxVsOperand length);
    DxVsOperand ObjectLength(DxVsOperand P);
    void DirectionalLights(DxVsOperand accum, bool skipFirst, bool backLit);
    void OmniLights(DxVsOperand accum, bool backLit);
    void BackLit(DxVsOperand x);
    // Into a tangent-space vector: three dp3 with the object-space frame, normalised.
    DxVsOperand ToTangentSpace(DxVsOperand objectSpace);
    // Slot's value: a world-space vector through the object rows into tangent space.
    DxVsOperand WorldToTangent(u32 slot, DxVsOperand (DxVsGenerator::*world)());
    // The value of one entry's mode; *owned when it is a temporary of the entry.
    DxVsOperand EntryValue(u32 mode, u32 space, bool* owned);
    DxVsOperand Vector(u32 mode, u32 space, bool* owned);
    DxVsOperand Special(u32 mode);
    DxVsOperand DistanceRamp();
    DxVsOperand Haze();
    DxVsOperand BackLitColour();
    DxVsOperand ProjectedCoordinate();
    DxVsOperand Depth();
    DxVsOperand NewZero();
    bool ClipPositionInTemp() const;
    // dst.xyz (dp4 or dp3) of x with three rows; an input row is copied to a temporary
    // first when x is an input too.
    void TransformRows(u16 opcode, DxVsOperand dst, DxVsOperand x, const DxVsOperand rows[3]);
    void ObjectRows(DxVsOperand rows[3]);
    DxVsOperand FrameVectorWorld(u32 slot, u32 objectSlot);
    // Slot's value: opcode of source with rows into a new temporary, then normalised or
    // completed with w = 1.
    DxVsOperand Derived(u32 slot, u16 opcode, DxVsOperand source, const DxVsOperand rows[3], bool normalise);
    void MatrixRows(u32 id, DxVsOperand rows[3]);  // a built-in three-row matrix
    void Emit(u32 words, const u32* tokens);
    // An input the declarations left out cannot be read: the shader is refused.
    void CheckInput(const DxVsOperand& source);
    // Counts the slots of an instruction; past the model's the shader is refused.
    void CountSlots(u16 opcode);
    void Fail(const char* what);
    bool Finalise();
    void PlaceLiterals(u32 firstRegister, u32 singleCount);
    void CompactTemps();
    void InsertDefs(u32 firstRegister, u32 registerCount);

    TFArray<u32>* m_output;
    u32 m_curr = 0;         // words written
    u32 m_headerCount = 0;  // the version and the declarations
    u32 m_tempRegisters = 0;
    u32 m_constRegIndex = 0;
    u32 m_namedConst[DX_CONST_COUNT];
    DxConstantList* m_constants;
    TFArray<float> m_singles;
    TFArray<float> m_pairs;
    const DxVertexShaderKey& m_key;
    u32 m_boneCount;
    u32 m_fileId;
    u32 m_textureSets = 0;
    u32 m_declaredInputs = 0;  // bit i: vi is declared
    u32 m_slots = 0;           // instruction slots written
    const char* m_failure = nullptr;  // the first reason the generation fails
};

}  // namespace IDx9

// Generates the shader of a key (vertexShaderId -1): output receives the stream (its count
// the stream length), constants the pairs appended in request order. False when the key
// asks for more than vs_2_0 or the token buffer holds; a Perf line names the reason.
bool Dx9ShaderGenGenerate(TFArray<u32>* output, DxConstantList* constants, const IDx9::DxVertexShaderKey& key,
                          u32 boneCount, u32 fileId);
