// The state-only device and the shader input semantics.
#include "Platform/D3dx9/D3dx9Internal.h"

#include "Platform/D3d9/Tokens/ShaderToken.h"

#include <atomic>
#include <cstring>

namespace Platform {

namespace {

// Provides a device that only remembers render and sampler states, and lists the inputs that a
// compiled shader declares. The device keeps its states in two plain arrays filled with defaults
// at construction, and its setters and getters check the indices before touching them. Creation
// first consults a process-wide fault code, which lets a caller make it fail on demand. The shader
// query stands apart from the device: it measures the token stream, decodes it and walks the
// declarations.
std::atomic<HRESULT> s_createFault{D3D_OK};

class CD3dxStateDevice final : public TD3dxObject<ID3DXStateDevice> {
public:
    CD3dxStateDevice() {
        D3d9DefaultRenderStates(m_render, false);
        for (auto& sampler : m_samplers) {
            DWORD defaults[D3D9_SAMPLER_STATE_COUNT];
            D3d9DefaultSamplerStates(defaults);
            // The defaults cover only the first D3D9_SAMPLER_STATE_COUNT entries of the row; the
            // rest would be indeterminate without this.
            memset(sampler, 0, sizeof(sampler));
            memcpy(sampler, defaults, sizeof(defaults));
        }
    }
    HRESULT SetRenderState(DWORD state, DWORD value) override {
        if (state >= D3D9_RENDER_STATE_COUNT)
            return D3DERR_INVALIDCALL;
        m_render[state] = value;
        return D3D_OK;
    }
    HRESULT GetRenderState(DWORD state, DWORD* value) override {
        if (state >= D3D9_RENDER_STATE_COUNT || !value)
            return D3DERR_INVALIDCALL;
        *value = m_render[state];
        return D3D_OK;
    }
    HRESULT SetSamplerState(DWORD sampler, DWORD type, DWORD value) override {
        // Sampler numbers are mapped to rows of the array; a negative slot means that the number
        // has no row.
        const int slot = D3d9SamplerSlot(sampler);
        if (slot < 0 || type >= D3DX_STATE_SAMPLER_STATES)
            return D3DERR_INVALIDCALL;
        m_samplers[slot][type] = value;
        return D3D_OK;
    }
    HRESULT GetSamplerState(DWORD sampler, DWORD type, DWORD* value) override {
        const int slot = D3d9SamplerSlot(sampler);
        if (slot < 0 || type >= D3DX_STATE_SAMPLER_STATES || !value)
            return D3DERR_INVALIDCALL;
        *value = m_samplers[slot][type];
        return D3D_OK;
    }

private:
    ~CD3dxStateDevice() override = default;

    DWORD m_render[D3D9_RENDER_STATE_COUNT];
    DWORD m_samplers[D3D9_SAMPLER_SLOTS][D3DX_STATE_SAMPLER_STATES];
};

// The constructor copies a full set of defaults into each row, which must be long enough to take
// it.
static_assert(D3D9_SAMPLER_STATE_COUNT <= D3DX_STATE_SAMPLER_STATES);

}  // namespace

HRESULT D3DXCreateStateDevice(ID3DXStateDevice** device) {
    if (!device)
        return D3DERR_INVALIDCALL;
    *device = nullptr;
    HRESULT fault = s_createFault.load();
    if (FAILED(fault))
        return fault;
    *device = new CD3dxStateDevice;
    return D3D_OK;
}

// The code stays in force for later creations until another call replaces it; a success code such
// as D3D_OK turns the fault off.
void D3DXStateDeviceInjectFault(HRESULT result) { s_createFault.store(result); }

// ---- Shader input semantics --------------------------------------------------------------------

HRESULT D3DXGetShaderInputSemantics(const DWORD* function, D3DXSEMANTIC* semantics, UINT* count) {
    if (!function || !count)
        return D3DERR_INVALIDCALL;
    *count = 0;
    // The stream's length: up to the end token, comments skipped with their data.
    size_t length = 1;
    // No length is passed in, so the stream must have its end token. Comment data is jumped over
    // because it may contain that same value: the token 0x0002FFFE moves on by 1 + 2 = 3 words.
    while (function[length] != SHADER_OP_END) {
        DWORD token = function[length];
        length += (token & 0xFFFF) == SHADER_OP_COMMENT ? 1 + ((token >> 16) & 0x7FFF) : 1;
    }
    ShaderProgram program;
    std::string error;
    if (!ShaderTokenDecode(function, length + 1, &program, &error))
        return D3DXERR_INVALIDDATA;
    UINT n = 0;
    for (const ShaderInstruction& instruction : program.code) {
        // Declarations beyond D3DX_MAX_SEMANTICS are dropped without an error, so an array of that
        // size is enough.
        if (instruction.opcode != SHADER_OP_DCL || n >= D3DX_MAX_SEMANTICS)
            continue;
        const ShaderParam& dst = instruction.dst;
        D3DXSEMANTIC semantic;
        // Pixel shaders below 3.0 take the meaning from the register instead of the declared
        // usage: in ps_2_0, v1 is COLOR 1 and t3 is TEXCOORD 3.
        if (dst.type == SHADER_REG_INPUT && (!program.pixel || program.major >= 3)) {
            semantic.Usage = instruction.usage & SHADER_DCL_USAGE_MASK;
            semantic.UsageIndex = (instruction.usage & SHADER_DCL_INDEX_MASK) >> SHADER_DCL_INDEX_SHIFT;
        } else if (program.pixel && dst.type == SHADER_REG_INPUT) {
            semantic = {SHADER_USAGE_COLOR, dst.index};
        } else if (program.pixel && dst.type == SHADER_REG_TEXTURE) {
            semantic = {SHADER_USAGE_TEXCOORD, dst.index};
        } else {
            continue;  // samplers, vPos, vFace
        }
        // With a null array the function only counts.
        if (semantics)
            semantics[n] = semantic;
        ++n;
    }
    *count = n;
    return D3D_OK;
}

}  // namespace Platform
