// Shader objects, shader constants and the linked-program cache of the device; not for
// callers. A shader is validated, translated and (pixel) compiled when it is created, so a
// stream that cannot become GLSL is refused there. Programs are linked on the first draw
// of a combination and kept: the key is (vertex shader, pixel shader, fixed-function key,
// vertex-input key), so a combination links once. Everything runs on the device's thread.
#pragma once

#include "Platform/D3d9/D3d9Internal.h"
#include "Platform/D3d9/Translate/ShaderTranslate.h"

#include <map>
#include <string>
#include <unordered_map>

namespace Platform {

enum : uint32_t {
    D3D9_VS_FLOAT_CONSTS = 256,
    D3D9_PS_FLOAT_CONSTS = 224,
    D3D9_INT_CONSTS = 16,
    D3D9_BOOL_CONSTS = 16,
    D3D9_VERTEX_SAMPLER_UNIT = D3D9_PIXEL_SAMPLERS,  // vertex sampler n reads texture unit 16 + n
    D3D9_SHADER_MAX_WORDS = 65536,  // longest stream read (no size comes with it)
    D3D9_PIXEL_FLAT = 0x80,         // CD3d9Shader::m_variants: the colour inputs are flat
};

// Shared by both kinds: a reference-counted object over its stream and GLSL. The caller's
// references hold the device; binding holds the shader (not the device), as for surfaces.
class CD3d9Shader : public D3d9Tracked {
public:
    void Orphan() override { FreeGl(); }
    HRESULT Function(void* data, UINT* size) const;
    HRESULT Device(IDirect3DDevice9** device) const;
    // The compiled vertex stage for a pixel stage reading `wanted`, its colours flat with
    // flatColors; 0 after a compile failure.
    GLuint VertexFor(const std::vector<ShaderGlslVarying>& wanted, bool flatColors = false);
    // The compiled pixel stage with the alpha test D3DCMP_* alphaFunc (0: none) after it,
    // its colour inputs flat with flatColors; 0 after a compile failure.
    GLuint FragmentFor(uint8_t alphaFunc, bool flatColors);

    uint64_t m_id = 0;              // never reused: keys of linked programs
    std::vector<uint32_t> m_words;
    ShaderGlsl m_glsl;
    GLuint m_fragment = 0;          // pixel shaders: compiled at creation
    std::map<uint8_t, GLuint> m_variants;  // pixel shaders: by alpha-test function | D3D9_PIXEL_FLAT
    std::map<std::string, GLuint> m_vertex;  // vertex shaders: by the varyings the pixel side reads

protected:
    ~CD3d9Shader() override;
    void FreeGl();
};

class CD3d9VertexShader final : public IDirect3DVertexShader9, public CD3d9Shader {
public:
    ULONG AddRef() override { return TrackedAddRef(); }
    ULONG Release() override { return TrackedRelease(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override { return Device(device); }
    HRESULT GetFunction(void* data, UINT* size) override { return Function(data, size); }
};

class CD3d9PixelShader final : public IDirect3DPixelShader9, public CD3d9Shader {
public:
    ULONG AddRef() override { return TrackedAddRef(); }
    ULONG Release() override { return TrackedRelease(); }
    HRESULT GetDevice(IDirect3DDevice9** device) override { return Device(device); }
    HRESULT GetFunction(void* data, UINT* size) override { return Function(data, size); }
};

struct D3d9ProgramKey {
    uint64_t vertex, pixel;         // shader ids, 0 = fixed function
    uint64_t fixed;                 // the fixed-function state the program reads (D3d9ShaderState::m_fixedIds)
    uint64_t inputs;                // the vertex declaration's inputs where the program depends on them
    bool operator==(const D3d9ProgramKey&) const = default;
};

struct D3d9ProgramKeyHash {
    size_t operator()(const D3d9ProgramKey& k) const {
        uint64_t h = k.vertex * 0x9E3779B97F4A7C15ull;
        h ^= (k.pixel + 0x632BE59BD9B4E019ull) * 0xBF58476D1CE4E5B9ull;
        h ^= (k.fixed + h) * 0x94D049BB133111EBull;
        h ^= (k.inputs + h) * 0x9E3779B97F4A7C15ull;
        return size_t(h ^ (h >> 31));
    }
};

// The constants of one stage as the caller set them, and what changed since the last draw.
struct D3d9StageConstants {
    float f[D3D9_VS_FLOAT_CONSTS][4] = {};
    int i[D3D9_INT_CONSTS][4] = {};
    BOOL b[D3D9_BOOL_CONSTS] = {};
    uint32_t floats = 0;            // float registers of the stage: 256 or 224
    uint64_t generation = 1;        // raised by every change
    uint64_t prepared = 0;          // the generation at the last draw
    uint32_t dirtyLo = ~0u, dirtyHi = 0;  // float registers changed since then

    HRESULT SetF(UINT start, const float* data, UINT count);
    HRESULT SetI(UINT start, const int* data, UINT count);
    HRESULT SetB(UINT start, const BOOL* data, UINT count);
};

// Where a linked program keeps one stage's constants, and the generation it holds.
struct D3d9StageUniforms {
    GLint f = -1, i = -1, b = -1;   // locations; -1 when the program reads none
    GLint floats = 0;               // active size of the float array
    uint64_t generation = 0;

    // Uploads what changed; only the registers set since the last draw when the program
    // was current then.
    void Upload(const D3d9StageConstants& constants);
};

// A linked program, its uniform locations and the position fix-up it holds.
struct D3d9LinkedProgram {
    GLuint program = 0;             // 0: the link failed (kept, so it is not retried each draw)
    D3d9StageUniforms vertex, pixel;
    GLint posFixup = -1;
    float fixup[2] = {};
    GLint mirrorY = -1;  // of the translated or the fixed-function vertex half
    int mirrored = -1;   // d3d_mirrorY as last set; -1: never
    GLint bumpEnv = -1, bumpLum = -1;   // ps 1.x: the stages' bump matrices and luminance
    GLint clipPlanes = -1;          // translated vertex half: the user clip planes in clip space
    uint64_t clipSerial = 0;        // the device's clip serial last uploaded; 0: never
    D3d9FixedProgram fixed;         // fixed-function uniforms (a half, the alpha test); program 0: none
};

// Uploads the bump-mapping stage states (float bits) a ps 1.x program reads for texbem,
// texbeml and bem; nothing for other programs.
void D3d9UploadBumpEnv(const D3d9LinkedProgram& program, const DWORD (*stageStates)[D3D9_STAGE_STATE_COUNT]);

class D3d9ShaderState {
public:
    // Makes the program of the bound shaders current with the constants and position
    // fix-up uploaded; a null side is the fixed-function half of fixedKey, and a pixel
    // shader is followed by fixedKey's alpha test (fixedKey's other fields are read only
    // for a null side).
    // The device uploads the fixed-function uniforms of the result when `fixed.program` is
    // set. Null (with one Error line when it fails to link) when no shader is bound or the
    // program does not link.
    D3d9LinkedProgram* Prepare(CD3d9Device* device, const D3d9FixedKey& fixedKey, uint64_t inputsKey);
    // Forgets the programs of a shader that goes away.
    void Forget(uint64_t id);
    void Free();

    CD3d9VertexShader* m_vertex = nullptr;
    CD3d9PixelShader* m_pixel = nullptr;
    D3d9StageConstants m_vertexConstants{.floats = D3D9_VS_FLOAT_CONSTS};
    D3d9StageConstants m_pixelConstants{.floats = D3D9_PS_FLOAT_CONSTS};
    uint64_t m_nextId = 1;
    unsigned m_links = 0;           // programs linked so far (tests)
    std::unordered_map<D3d9ProgramKey, D3d9LinkedProgram, D3d9ProgramKeyHash> m_programs;
    // The fixed-function state a program reads, by its key (only the fields it reads: a
    // fixed-function half's, and the alpha test), numbered from 1 for D3d9ProgramKey::fixed.
    std::unordered_map<D3d9FixedKey, uint64_t, D3d9FixedKeyHash> m_fixedIds;
    // The last draw's whole fixed-function key and null sides (bit 0 vertex, bit 1 pixel),
    // and the id of the part its program reads: runs of draws skip cutting and looking up.
    D3d9FixedKey m_lastFixedKey = {};
    uint8_t m_lastFixedHalves = 0;
    uint64_t m_lastFixedId = 0;
    // The program of the last draw, by its key: runs of draws with the same shaders skip
    // the look-up. Cleared whenever m_programs loses an entry.
    D3d9ProgramKey m_lastProgramKey = {};
    D3d9LinkedProgram* m_lastProgram = nullptr;

private:
    // The id of the part of fixedKey the bound shaders' program reads.
    uint64_t FixedId(const D3d9FixedKey& fixedKey);
};

// A compiled shader object, or 0 with the info log in *log. The context must be current.
GLuint D3d9CompileGlsl(GLenum type, const char* text, std::string* log);

// The device's shader state, made on first use.
D3d9ShaderState& D3d9ShadersMake(CD3d9Device* device);
inline D3d9ShaderState& D3d9Shaders(CD3d9Device* device) {
    return device->m_shaderState ? *device->m_shaderState : D3d9ShadersMake(device);
}

// Reads a stream by its structure up to and with the end token: the number of words, at
// most D3D9_SHADER_MAX_WORDS (the decoder refuses a stream without its end token).
size_t D3d9ShaderStreamLength(const DWORD* words);

// For tests: programs linked by the device so far.
unsigned D3d9ShaderLinkCount(IDirect3DDevice9* device);

}  // namespace Platform
