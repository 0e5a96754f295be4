// The material compiler: effect source text in, compiled material image (CMAT) out.
// D3DX compiles the effect on a private state-only device; the compiler then reads the
// material annotations, the parameters (tool constants, textures, samplers) and the
// techniques from the effect, and writes the chunks. Sources are user files: every fault
// in one is an Error line and a false result, never an assertion.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Engine/Gr/Cmat/Cmat.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"
#include "Platform/D3dx9/D3dx9.h"

// Appends the whole content of the named file to the empty array; leaves it empty (and
// reports) when the file cannot be found.
using CmatIncludeLoader = void (*)(const wchar* path, TFArray<u8>* data);

// Compiles the effect source at path into output (null: compile only). includeLoader may
// be null: include directives then fail. False, with nothing logged, when the file cannot
// be opened; false with Error lines for a faulty source. Output is untouched on failure.
bool CmatCompileFile(const wchar* path, TFArray<u8>* output, CmatIncludeLoader includeLoader);
// As above over source bytes in memory; texture resource names resolve against the
// folder of path.
bool CmatCompile(const void* bytes, u32 byteCount, const wchar* path, TFArray<u8>* output,
                 CmatIncludeLoader includeLoader);

// A texture-generation value from its text ("texCoord1-2", "normal_World_reflect",
// "unused", ...); 0 with an Error line for text it cannot read.
u32 TexGenParse(const char* text);

constexpr u32 CMAT_TEXGEN_UNUSED = 0xFFFFFFFF;
constexpr u32 CMAT_TEXGEN_SPACE_SHIFT = 5;  // a vector value's coordinate space, from this bit
// Engine constant id of an engine semantic (case ignored); CMAT_NO_ENGINE_SEMANTIC else.
constexpr u32 CMAT_NO_ENGINE_SEMANTIC = 66;
u32 CmatEngineSemantic(const char* semantic);

constexpr u32 CMAT_SORT_ORDER_DEFAULT = 12;
constexpr unsigned CMAT_RENDER_STATES = Platform::D3D9_RENDER_STATE_COUNT;
// A pass's render states as stored: two mask words, so states 0-63 only.
constexpr unsigned CMAT_BLOCK_RENDER_STATES = 64;
constexpr unsigned CMAT_SAMPLERS = Platform::D3D9_SAMPLER_SLOTS;  // the pixel samplers, then the vertex samplers
constexpr unsigned CMAT_SAMPLER_STATES = Platform::D3DX_STATE_SAMPLER_STATES;
constexpr unsigned CMAT_PATH_CHARS = 260;
constexpr unsigned CMAT_MAX_STAGES = 16;            // sampler registers of one effect slot
constexpr unsigned CMAT_MAX_SHADER_TOKENS = 0x40000;  // a longer stream is refused
constexpr unsigned CMAT_MAX_TEXTURES = 255;
constexpr unsigned CMAT_MAX_TOOL_CONSTANTS = 255;
constexpr unsigned CMAT_DISPLAY_NAME_CHARS = 63;

// Tool-constant flags.
enum : u32 {
    CMAT_CONSTANT_SCALAR = 2,
    CMAT_CONSTANT_PACK_AS_BYTES = 4,
    CMAT_CONSTANT_COLOR_POWER = 8,
};

// Texture flags.
enum : u32 {
    CMAT_TEXTURE_USES_ALPHA = 1,
    CMAT_TEXTURE_CUBE = 2,
    CMAT_TEXTURE_DXTN = 4,
    CMAT_TEXTURE_VU88 = 8,
    CMAT_TEXTURE_NONE = 0x10,
    CMAT_TEXTURE_3DC = 0x40,
    CMAT_TEXTURE_DXTL = 0x80,
};

// Material flags (GRMT flags) the compiler sets besides CMAT_SHADER_FLAG_DISABLE_SHADOWS.
enum : u32 {
    CMAT_MATERIAL_VERTEX_COLOR = 0x2,
    CMAT_MATERIAL_LIGHT_DIRECTION = 0x4,
    CMAT_MATERIAL_TANGENT_SPACE = 0x8,
    CMAT_MATERIAL_WIREFRAME = 0x10,
    CMAT_MATERIAL_NORMALS = 0x40,
    CMAT_MATERIAL_VERTEX_SHADER = 0x200,
    CMAT_MATERIAL_LIGHTING = CMAT_MATERIAL_VERTEX_COLOR | CMAT_MATERIAL_LIGHT_DIRECTION,  // 0x6
};

// Pass flags of an effect slot.
enum : u32 {
    CMAT_PASS_CULL_CCW = 0x1,
    CMAT_PASS_CULL_CW = 0x2,
    CMAT_PASS_NO_COLOR = 0x4,
    CMAT_PASS_ALPHA_ONLY = 0x8,
    CMAT_PASS_KEEP_DEPTH_FUNC = 0x10,  // wireframe, or a later pass not testing EQUAL
    CMAT_PASS_NO_DEPTH_TEST = 0x20,
    CMAT_PASS_NO_DEPTH_WRITE = 0x40,
    CMAT_PASS_BLEND_ADD = 0x80,
    CMAT_PASS_BLEND_MOD2X = 0x100,
    CMAT_PASS_BLEND_MOD = 0x200,
    CMAT_PASS_ALPHA_TO_COVERAGE = 0x1000,
};

namespace ICmat2Compiler {

struct CToolConstant {
    u32 token = 0;
    std::string name;
    std::u16string displayName;  // at most CMAT_DISPLAY_NAME_CHARS units
    float defaultValue[4] = {};
    float range[4][2] = {};  // (minimum, maximum) per component
    u32 flags = 0;
    bool used = false;
};

struct CTexture {
    std::string name;
    std::string parameterName;  // identifies the texture
    std::string resourceName;
    u32 flags = 0;
    int index = -1;  // slot in the compiled file, assigned by the writer
    std::vector<u32> texGen;
};

struct CSampler {
    std::string name;
    std::vector<std::pair<u32, u32>> states;  // (sampler state, value)
    std::string textureName;
    bool sampledAsCube = false;  // a shader read it as a cube map (SampledAsCube)
};

struct CMaterial;
// The position of the texture a sampler reads: names match as FindSampler matched them,
// without case (FindSampler only keeps samplers of known textures).
size_t SamplerTextureIndex(const CMaterial& material, const CSampler& sampler);

// A shader as the file keeps it: the token stream with the engine constants it reads.
// Two records are the same shader when all three lists are equal.
struct CShader {
    u32 index = 0;                    // position in the file's shader list; set by the writer
    std::vector<u32> tokens;          // version token first, end token last
    std::vector<u32> constToken;      // packed name token per constant
    std::vector<u32> constRegister;   // count << 16 | first register, same order
    // Initial values while the shader is read: (first register, four float bits) per
    // constant with an initialiser; they end in a comment of tokens.
    std::vector<u32> initialValues;
    bool operator==(const CShader& other) const {
        return tokens == other.tokens && constToken == other.constToken && constRegister == other.constRegister;
    }
};

// One shader effect of one pass.
struct CEffect {
    bool isValid = false;
    bool opaque = false;                              // SRCBLEND ONE and DESTBLEND ZERO
    u32 passFlags = 0;                                // CMAT_PASS_*
    const CShader* pixelShader = nullptr;
    const CShader* vertexShader = nullptr;            // null: a generated one ("AutoGenVS")
    std::vector<std::pair<u32, u32>> renderStates;    // (state, value), increasing state
    std::vector<u32> samplerIndex;                    // per sampler register: into samplers
    u32 pixelSamplers = 0;                            // the registers the pixel shader reads, one bit each
    std::vector<u32> texGen;
    u32 vsGenFlags = 0;
};

struct CPass {
    CEffect effects[CMAT_SHADER_EFFECTS];
};

struct CTechnique {
    std::string name;                  // of the base technique
    std::vector<CPass> passes;
    bool effects[CMAT_SHADER_EFFECTS] = {};  // shader effects that have a variant with passes
};

struct CMaterial {
    std::vector<CTexture> textures;
    std::vector<CSampler> samplers;
    std::vector<CToolConstant> constants;
    std::vector<CTechnique> techniques;
    u32 flags = 0;
    u32 sortOrder = CMAT_SORT_ORDER_DEFAULT;
    u32 sortTri = 0;
    std::u16string description;
    u32 texArrayRange = 0;
    bool needsTangents = false;
    bool needsBinormals = false;
    // The shader set: distinct records in order of first insertion, found by content.
    std::vector<std::unique_ptr<CShader>> shaders;
    std::unordered_multimap<u64, const CShader*> shaderLookup;
};

// Include directives through the caller's loader.
class CCmatIncluder final : public Platform::ID3DXInclude {
public:
    explicit CCmatIncluder(CmatIncludeLoader loader) : m_loader(loader) {}
    Platform::HRESULT Open(Platform::D3DXINCLUDE_TYPE type, const char* fileName, const void* parentData,
                           const void** data, Platform::UINT* bytes) override;
    Platform::HRESULT Close(const void* data) override;

private:
    CmatIncludeLoader m_loader;
};

class CCompiler {
public:
    CCompiler() = default;
    ~CCompiler();
    CCompiler(const CCompiler&) = delete;
    CCompiler& operator=(const CCompiler&) = delete;

    bool Build(const void* bytes, u32 byteCount, const wchar* path, CmatIncludeLoader includeLoader);
    // Appends the CMAT image of the built material. False with an Error line, output
    // untouched, when the material exceeds what the file holds (CMAT_MAX_TEXTURES,
    // CMAT_MAX_TOOL_CONSTANTS, CMAT_MAX_TEX_ARRAY_RANGE).
    bool Write(TFArray<u8>* output);

    bool ReadMaterialAnnotations();
    bool AddParameter(Platform::D3DXHANDLE parameter);
    void AddToolConstant(u32 token, const char* name, const char* displayName, const float defaultValue[4],
                         const float range[4][2], u32 flags);
    bool AddTextureParameter(Platform::D3DXHANDLE parameter);
    int AddTexture(const char* name, const char* parameterName, const char* resourceName, u32 flags);
    // Whether the resource file agrees with the cube flag of flags; false with an Error line
    // when it does not, or cannot be opened to tell. An empty resource name always agrees.
    bool CheckCubeResource(const char* name, const char* resourceName, u32 flags);
    int FindSampler(const char* samplerName);
    // A shader samples the sampler as a cube map: a texture declared plain `texture` becomes
    // one; one declared 2D gets an Error line naming both, as it draws black. False when the
    // texture's resource file is not a cube map.
    bool SampledAsCube(CSampler* sampler);

    // Each line of the effect compiler's messages is an Error line, except the warning
    // about unreachable code after a return, which every shader with an early return gives.
    static void LogEffectErrors(const char* text);

    bool CreateDevice();
    void CaptureDefaultStates();
    void RestoreDefaultStates();
    bool ProcessTechnique(Platform::D3DXHANDLE technique, CTechnique* record, u32 effect);
    // Logs every state of the pass that the compiled material cannot keep, naming technique.
    bool ProcessPass(CPass* record, u32 pass, Platform::D3DXHANDLE passHandle, u32 effect, const char* technique);
    // The values of a "TexGen" annotation, a string or an array of strings; false with an
    // Error line naming owner when an element cannot be read.
    bool ReadTexGen(Platform::D3DXHANDLE annotation, const char* owner, std::vector<u32>* values);

    // Shaders: the stream of a pass into a new record with its constants and samplers.
    bool ProcessShader(CEffect* effect, CShader* record, const Platform::DWORD* stream, Platform::D3DXHANDLE pass);
    // cubeSamplers: the sampler registers the shader declares as cube maps, one bit each.
    bool ReadConstantTable(CEffect* effect, CShader* record, Platform::ID3DXConstantTable* table, u32 cubeSamplers,
                           bool vertex);
    void AddInitialValue(CShader* record, Platform::D3DXHANDLE parameter, const Platform::D3DXPARAMETER_DESC& desc,
                         u32 reg);
    bool ScanAssemblyShader(CEffect* effect, CShader* record, const ShaderProgram& program,
                            Platform::D3DXHANDLE pass);
    bool AddShaderConstant(CShader* record, const char* name, const char* semantic, u32 firstRegister, u32 count);
    // Binds the sampler named name to register of the slot, sampled as a cube map when the
    // shader says so; false when there is none.
    bool BindSampler(CEffect* effect, const char* name, u32 reg, bool cube, bool vertex);
    const CShader* InternShader(std::unique_ptr<CShader> record);

    // The writer's chunks.
    void WriteTool(IPackFile* pack, const std::vector<u32>& slotToPosition);
    void WriteGrmt(IPackFile* pack);
    void WriteDx9s(IPackFile* pack);

    // Annotation readers: absent or of another type reads as absent.
    bool AnnotationBool(Platform::D3DXHANDLE object, const char* name);
    const char* AnnotationString(Platform::D3DXHANDLE object, const char* name);

    CMaterial m_material;
    Platform::ID3DXStateDevice* m_device = nullptr;
    Platform::ID3DXEffect* m_effect = nullptr;
    wchar m_path[CMAT_PATH_CHARS] = {};
    Platform::DWORD m_renderStates[CMAT_RENDER_STATES] = {};
    Platform::DWORD m_samplerStates[CMAT_SAMPLERS][CMAT_SAMPLER_STATES] = {};
    const void* m_bytes = nullptr;
    u32 m_byteCount = 0;
};

}  // namespace ICmat2Compiler
