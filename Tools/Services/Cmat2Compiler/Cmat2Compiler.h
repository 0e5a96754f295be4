// The material compiler: effect source text in, compiled material image (CMAT) out.
// D3DX compiles the effect on a private state-only device; the compiler then reads the
// material annotations, the parameters (tool constants, textures, samplers) and the
// techniques from the effect, and writes the chunks. Sources are user files: every fault
// in one is an Error line and a false result, never an assertion.
#pragma once

#include <string>
#include <vector>

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Platform/D3dx9/D3dx9.h"

// Appends the whole content of the named file to the empty array; leaves it empty (and
// reports) when the file cannot be found.
using CmatIncludeLoader = void (*)(const wchar* path, TFArray<u8>* data);

// True when the file at the full path is a cube map. The engine registers its image
// loader's check at start-up, so this library does not link the graphics core.
using CmatCubeCheck = bool (*)(const wchar* path);
void CmatSetCubeCheck(CmatCubeCheck check);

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
// Engine constant id of an engine semantic (case ignored); CMAT_NO_ENGINE_SEMANTIC else.
constexpr u32 CMAT_NO_ENGINE_SEMANTIC = 66;
u32 CmatEngineSemantic(const char* semantic);

constexpr u32 CMAT_SORT_ORDER_DEFAULT = 12;
constexpr unsigned CMAT_RENDER_STATES = Platform::D3D9_RENDER_STATE_COUNT;
constexpr unsigned CMAT_SAMPLERS = Platform::D3DX_STATE_SAMPLERS;
constexpr unsigned CMAT_SAMPLER_STATES = Platform::D3DX_STATE_SAMPLER_STATES;
constexpr unsigned CMAT_PATH_CHARS = 260;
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
};

struct CTechnique {
    std::string name;                  // of the base technique
    u32 passes = 0;
    bool effects[8] = {};              // shader effects that have a variant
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
    u32 texCoordRange = 0;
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
    bool Write(TFArray<u8>* output);

    bool ReadMaterialAnnotations();
    bool AddParameter(Platform::D3DXHANDLE parameter);
    void AddToolConstant(u32 token, const char* name, const char* displayName, const float defaultValue[4],
                         const float range[4][2], u32 flags);
    bool AddTextureParameter(Platform::D3DXHANDLE parameter);
    int AddTexture(const char* name, const char* parameterName, const char* resourceName, u32 flags);
    int FindSampler(const char* samplerName);

    // Each line of the effect compiler's messages is an Error line, except the warning
    // about unreachable code after a return, which every shader with an early return gives.
    static void LogEffectErrors(const char* text);

    bool CreateDevice();
    void CaptureDefaultStates();
    void RestoreDefaultStates();
    bool ProcessTechnique(Platform::D3DXHANDLE technique, CTechnique* record, u32 effect);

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
