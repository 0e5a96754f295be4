// D3DXCreateEffect and the effect object: queries over the parsed effect, and the passes
// applied to the state-only device.
#include "Platform/D3dx9/D3dx9Internal.h"

#include <atomic>
#include <bit>
#include <cstring>

namespace Platform {

namespace {

// Builds effects from source text and serves them to callers. Creation preprocesses and parses the
// text into a D3dxEffectData, which a CD3dxEffect then owns; messages go back in a CD3dxBuffer.
// Parameters, techniques and passes sit in flat arrays linked by lists of indices, and the queries
// turn handles into entries of those arrays. To apply a technique, the calls run Begin, then
// BeginPass and EndPass for each pass, then End, with two flags refusing calls out of order. Begin
// saves the device's states and End puts them back, unless the flags given to Begin say otherwise.
class CD3dxBuffer final : public TD3dxObject<ID3DXBuffer> {
public:
    explicit CD3dxBuffer(std::string text) : m_bytes(std::move(text)) {}
    // The string keeps a NUL after its last character, so the extra byte that GetBufferSize counts
    // can be read.
    void* GetBufferPointer() override { return m_bytes.data(); }
    DWORD GetBufferSize() override { return DWORD(m_bytes.size() + 1); }  // with the NUL

private:
    ~CD3dxBuffer() override = default;
    std::string m_bytes;
};

// Handles: the effect's serial, a kind and an index, so a stale or foreign handle is
// recognised without being followed.
//   bits 63-32 effect serial | 31-28 kind | 27-0 index + 1
enum HandleKind : uint32_t { HANDLE_PARAM = 1, HANDLE_TECHNIQUE = 2, HANDLE_PASS = 3 };

// Incremented before use, so the first effect gets serial 1.
std::atomic<uint32_t> s_serial{0};

class CD3dxEffect final : public TD3dxObject<ID3DXEffect> {
public:
    // The effect holds its own reference to the device, given back in the destructor. The first
    // technique starts as the current one; with none, m_current is -1 and Begin refuses to start.
    CD3dxEffect(ID3DXStateDevice* device, D3dxEffectData data) : m_device(device), m_data(std::move(data)) {
        m_device->AddRef();
        m_serial = ++s_serial;
        m_current = m_data.techniques.empty() ? -1 : 0;
    }


    HRESULT GetDesc(D3DXEFFECT_DESC* desc) override {
        if (!desc)
            return D3DERR_INVALIDCALL;
        UINT functions = 0;
        // Entries marked as structs share this list with the functions and are left out of the
        // count.
        for (const D3dxFunction& f : m_data.functions)
            functions += !f.isStruct;
        *desc = {"Corvane D3DX stand-in", UINT(m_data.topLevel.size()), UINT(m_data.techniques.size()), functions};
        return D3D_OK;
    }

    D3DXHANDLE GetParameter(D3DXHANDLE parent, UINT index) override {
        if (parent)
            return nullptr;  // no struct parameters
        // The caller's index counts top-level parameters only; the handle carries the position in
        // m_data.params, where array elements and annotations live too.
        return index < m_data.topLevel.size() ? Handle(HANDLE_PARAM, m_data.topLevel[index]) : nullptr;
    }

    D3DXHANDLE GetParameterByName(D3DXHANDLE parent, const char* name) override {
        if (parent || !name)
            return nullptr;
        // Only the top level is searched, so an annotation of the same name is not found here. The
        // first match wins.
        for (uint32_t index : m_data.topLevel) {
            if (m_data.params[index].name == name)
                return Handle(HANDLE_PARAM, index);
        }
        return nullptr;
    }

    D3DXHANDLE GetParameterElement(D3DXHANDLE parameter, UINT index) override {
        const D3dxParam* param = Param(parameter);
        if (!param || index >= param->members.size())
            return nullptr;
        return Handle(HANDLE_PARAM, param->members[index]);
    }

    // The name and semantic pointers refer to the effect's own strings, so they must not be used
    // after the effect is gone.
    HRESULT GetParameterDesc(D3DXHANDLE parameter, D3DXPARAMETER_DESC* desc) override {
        const D3dxParam* param = Param(parameter);
        if (!param || !desc)
            return D3DERR_INVALIDCALL;
        *desc = {};
        desc->Name = param->name.c_str();
        desc->Semantic = param->hasSemantic ? param->semantic.c_str() : nullptr;
        desc->Class = param->cls;
        desc->Type = param->type;
        desc->Rows = param->rows;
        desc->Columns = param->columns;
        desc->Elements = param->elements;
        desc->Annotations = UINT(param->annotations.size());
        UINT count = param->elements ? param->elements : 1;
        // Stored values take 4 bytes each, so 16 of them give 64. A parameter without values
        // counts 4 bytes per element: 12 for an array of 3, and 4 when it is no array.
        desc->Bytes = param->values.empty() ? 4 * count : UINT(4 * param->values.size());
        desc->Flags = param->initialized ? D3DX_PARAMETER_INITIALIZED : 0;
        return D3D_OK;
    }

    D3DXHANDLE GetAnnotation(D3DXHANDLE object, UINT index) override {
        const std::vector<uint32_t>* list = Annotations(object);
        return list && index < list->size() ? Handle(HANDLE_PARAM, (*list)[index]) : nullptr;
    }

    D3DXHANDLE GetAnnotationByName(D3DXHANDLE object, const char* name) override {
        const std::vector<uint32_t>* list = Annotations(object);
        if (!list || !name)
            return nullptr;
        for (uint32_t index : *list) {
            if (m_data.params[index].name == name)
                return Handle(HANDLE_PARAM, index);
        }
        return nullptr;
    }

    HRESULT GetBool(D3DXHANDLE parameter, BOOL* value) override {
        float f[4];
        if (!value || !Numbers(parameter, f, 1))
            return D3DERR_INVALIDCALL;
        *value = f[0] != 0.0f;
        return D3D_OK;
    }

    HRESULT GetInt(D3DXHANDLE parameter, int* value) override {
        const D3dxParam* param = Param(parameter);
        float f[4];
        // Numbers has to succeed before param is used: that proves it is not null and has a first
        // value. Integers are then taken from the stored bits, not from f[0], because a float
        // cannot hold them all: 16777217 would come back as 16777216.
        if (!value || !Numbers(parameter, f, 1))
            return D3DERR_INVALIDCALL;
        *value = param->type == D3DXPT_FLOAT ? D3dxToInt(f[0]) : int(int32_t(param->values[0]));
        return D3D_OK;
    }

    HRESULT GetFloat(D3DXHANDLE parameter, float* value) override {
        // Numbers makes its checks before it writes, so a refused call leaves the caller's value
        // as it was.
        return value && Numbers(parameter, value, 1) ? D3D_OK : D3DERR_INVALIDCALL;
    }

    HRESULT GetVector(D3DXHANDLE parameter, float* value4) override {
        return value4 && Numbers(parameter, value4, 4) ? D3D_OK : D3DERR_INVALIDCALL;
    }

    HRESULT GetString(D3DXHANDLE parameter, const char** value) override {
        const D3dxParam* param = Param(parameter);
        // An array of strings is refused as a whole; its elements are reached through
        // GetParameterElement. The pointer returned belongs to the effect.
        if (!value || !param || param->type != D3DXPT_STRING || param->elements)
            return D3DERR_INVALIDCALL;
        *value = param->text.c_str();
        return D3D_OK;
    }

    D3DXHANDLE GetTechnique(UINT index) override {
        return index < m_data.techniques.size() ? Handle(HANDLE_TECHNIQUE, index) : nullptr;
    }

    D3DXHANDLE GetTechniqueByName(const char* name) override {
        // A null name ends the loop at once, and techniques without a name are passed over.
        for (size_t i = 0; name && i < m_data.techniques.size(); ++i) {
            if (m_data.techniques[i].named && m_data.techniques[i].name == name)
                return Handle(HANDLE_TECHNIQUE, uint32_t(i));
        }
        return nullptr;
    }

    HRESULT GetTechniqueDesc(D3DXHANDLE technique, D3DXTECHNIQUE_DESC* desc) override {
        const D3dxTechnique* t = Technique(technique);
        if (!t || !desc)
            return D3DERR_INVALIDCALL;
        *desc = {t->named ? t->name.c_str() : nullptr, UINT(t->passes.size()), UINT(t->annotations.size())};
        return D3D_OK;
    }

    D3DXHANDLE GetPass(D3DXHANDLE technique, UINT index) override {
        const D3dxTechnique* t = Technique(technique);
        // The technique lists positions in m_data.passes, and the handle carries that position, so
        // a pass can later be found without its technique.
        return t && index < t->passes.size() ? Handle(HANDLE_PASS, t->passes[index]) : nullptr;
    }

    HRESULT GetPassDesc(D3DXHANDLE pass, D3DXPASS_DESC* desc) override {
        const D3dxPass* p = Pass(pass);
        if (!p || !desc)
            return D3DERR_INVALIDCALL;
        desc->Name = p->named ? p->name.c_str() : nullptr;
        desc->Annotations = UINT(p->annotations.size());
        // Null tells the caller that the pass has no such shader. Otherwise the pointer is to the
        // words held by the effect, which must outlive its use.
        desc->pVertexShaderFunction = p->vertexShader.empty() ? nullptr : p->vertexShader.data();
        desc->pPixelShaderFunction = p->pixelShader.empty() ? nullptr : p->pixelShader.data();
        return D3D_OK;
    }

    HRESULT SetTechnique(D3DXHANDLE technique) override {
        uint32_t index = 0;
        // The technique cannot change between Begin and End, as BeginPass looks up its pass
        // numbers in the current one.
        if (m_begun || !Decode(technique, HANDLE_TECHNIQUE, m_data.techniques.size(), &index))
            return D3DERR_INVALIDCALL;
        m_current = int(index);
        return D3D_OK;
    }

    D3DXHANDLE GetCurrentTechnique() override {
        return m_current >= 0 ? Handle(HANDLE_TECHNIQUE, uint32_t(m_current)) : nullptr;
    }

    HRESULT Begin(UINT* passes, DWORD flags) override {
        if (m_begun || m_current < 0)
            return D3DERR_INVALIDCALL;
        // Kept for End, which must know whether anything was saved and how much of it to restore.
        m_saveFlags = flags;
        if (!(flags & D3DXFX_DONOTSAVESTATE)) {
            for (DWORD r = 0; r < D3D9_RENDER_STATE_COUNT; ++r)
                m_device->GetRenderState(r, &m_savedRender[r]);
            for (unsigned s = 0; s < D3D9_SAMPLER_SLOTS; ++s) {
                // The saved array is indexed by slot while the device takes sampler numbers, hence
                // the conversion here and again in End.
                for (DWORD t = 0; t < D3DX_STATE_SAMPLER_STATES; ++t)
                    m_device->GetSamplerState(D3d9SamplerNumber(s), t, &m_savedSamplers[s][t]);
            }
        }
        m_begun = true;
        if (passes)
            *passes = UINT(m_data.techniques[size_t(m_current)].passes.size());
        return D3D_OK;
    }

    HRESULT BeginPass(UINT pass) override {
        if (!m_begun || m_inPass)
            return D3DERR_INVALIDCALL;
        const D3dxTechnique& technique = m_data.techniques[size_t(m_current)];
        if (pass >= technique.passes.size())
            return D3DERR_INVALIDCALL;
        // States are applied in list order, so a later assignment to the same state wins. If the
        // device refuses one, the pass does not count as begun and no EndPass is due, but the
        // states already set remain on the device.
        for (const D3dxStateAssign& assign : m_data.passes[technique.passes[pass]].states) {
            HRESULT hr = D3D_OK;
            if (assign.kind == D3DX_STATE_RENDER)
                hr = m_device->SetRenderState(assign.state, assign.value);
            else if (assign.kind == D3DX_STATE_SAMPLER)
                hr = m_device->SetSamplerState(assign.index, assign.state, assign.value);
            if (FAILED(hr))
                return hr;
        }
        m_inPass = true;
        return D3D_OK;
    }

    // Only the flag changes. What the pass set stays on the device, so the next pass starts from
    // those states and not from the saved ones.
    HRESULT EndPass() override {
        if (!m_inPass)
            return D3DERR_INVALIDCALL;
        m_inPass = false;
        return D3D_OK;
    }

    HRESULT End() override {
        if (!m_begun)
            return D3DERR_INVALIDCALL;
        // Both flags are cleared, so End may also be called while a pass is still open.
        m_begun = m_inPass = false;
        if (m_saveFlags & D3DXFX_DONOTSAVESTATE)
            return D3D_OK;
        for (DWORD r = 0; r < D3D9_RENDER_STATE_COUNT; ++r)
            m_device->SetRenderState(r, m_savedRender[r]);
        // The render states are already back at this point; with this flag the samplers keep what
        // the passes gave them.
        if (m_saveFlags & D3DXFX_DONOTSAVESAMPLERSTATE)
            return D3D_OK;
        for (unsigned s = 0; s < D3D9_SAMPLER_SLOTS; ++s) {
            for (DWORD t = 0; t < D3DX_STATE_SAMPLER_STATES; ++t)
                m_device->SetSamplerState(D3d9SamplerNumber(s), t, m_savedSamplers[s][t]);
        }
        return D3D_OK;
    }

private:
    ~CD3dxEffect() override { m_device->Release(); }

    // Effect serial 5 and technique 0 give 0x0000000520000001. The index must stay below
    // 0x0FFFFFFF, or adding 1 would run into the kind bits, and the serial in the upper half needs
    // 64-bit pointers.
    D3DXHANDLE Handle(HandleKind kind, uint32_t index) const {
        uint64_t bits = uint64_t(m_serial) << 32 | uint64_t(kind) << 28 | (index + 1);
        return reinterpret_cast<D3DXHANDLE>(uintptr_t(bits));
    }
    // The reverse of Handle. The value is only compared as a number, never used as an address. A
    // null handle fails because its kind is 0, and a handle from another effect because of its
    // serial. As the low bits hold the index plus 1, i may equal count.
    bool Decode(D3DXHANDLE handle, HandleKind kind, size_t count, uint32_t* index) const {
        uint64_t bits = uint64_t(reinterpret_cast<uintptr_t>(handle));
        if (uint32_t(bits >> 32) != m_serial || ((bits >> 28) & 0xF) != kind)
            return false;
        uint32_t i = uint32_t(bits & 0x0FFFFFFF);
        if (i == 0 || i > count)
            return false;
        *index = i - 1;
        return true;
    }
    // Param, Technique and Pass point into m_data and give null for a handle of another kind,
    // which lets callers test the handle and its kind in one step.
    const D3dxParam* Param(D3DXHANDLE handle) const {
        uint32_t i;
        return Decode(handle, HANDLE_PARAM, m_data.params.size(), &i) ? &m_data.params[i] : nullptr;
    }
    const D3dxTechnique* Technique(D3DXHANDLE handle) const {
        uint32_t i;
        return Decode(handle, HANDLE_TECHNIQUE, m_data.techniques.size(), &i) ? &m_data.techniques[i] : nullptr;
    }
    const D3dxPass* Pass(D3DXHANDLE handle) const {
        uint32_t i;
        return Decode(handle, HANDLE_PASS, m_data.passes.size(), &i) ? &m_data.passes[i] : nullptr;
    }
    // A handle carries a single kind, so at most one of these lookups can succeed.
    const std::vector<uint32_t>* Annotations(D3DXHANDLE handle) const {
        if (const D3dxParam* p = Param(handle))
            return &p->annotations;
        if (const D3dxTechnique* t = Technique(handle))
            return &t->annotations;
        if (const D3dxPass* p = Pass(handle))
            return &p->annotations;
        return nullptr;
    }
    // The first `count` components as floats (missing ones 0): scalars and vectors of
    // numbers only.
    bool Numbers(D3DXHANDLE handle, float* out, unsigned count) const {
        const D3dxParam* param = Param(handle);
        // Arrays, matrices and parameters without values are refused before anything is written to
        // out.
        if (!param || param->elements || param->values.empty() ||
            (param->cls != D3DXPC_SCALAR && param->cls != D3DXPC_VECTOR))
            return false;
        for (unsigned i = 0; i < count; ++i) {
            DWORD bits = i < param->values.size() ? param->values[i] : 0;
            // The same word reads differently by type: 0x3F800000 is 1.0 in a float parameter, and
            // 0xFFFFFFFF is -1.0 in one of another type.
            out[i] = param->type == D3DXPT_FLOAT ? std::bit_cast<float>(bits) : float(int32_t(bits));
        }
        return true;
    }

    ID3DXStateDevice* m_device;
    // Handles hold positions in these arrays and callers hold pointers to their strings, so the
    // data must not be reordered or resized once the effect exists.
    D3dxEffectData m_data;
    uint32_t m_serial = 0;
    int m_current = -1;
    // m_inPass is true only while m_begun is: BeginPass demands it, and End clears both.
    bool m_begun = false, m_inPass = false;
    DWORD m_saveFlags = 0;
    // These two arrays hold a snapshot only after a Begin without D3DXFX_DONOTSAVESTATE; End
    // checks m_saveFlags before reading them.
    DWORD m_savedRender[D3D9_RENDER_STATE_COUNT] = {};
    DWORD m_savedSamplers[D3D9_SAMPLER_SLOTS][D3DX_STATE_SAMPLER_STATES] = {};
};

}  // namespace

HRESULT D3DXCreateEffect(ID3DXStateDevice* device, const void* srcData, UINT srcDataLen, const D3DXMACRO* defines,
                         ID3DXInclude* include, DWORD flags, ID3DXEffectPool* pool, ID3DXEffect** effect,
                         ID3DXBuffer** errors) {
    return D3DXCreateEffectNamed(device, srcData, srcDataLen, nullptr, defines, include, flags, pool, effect, errors);
}

HRESULT D3DXCreateEffectNamed(ID3DXStateDevice* device, const void* srcData, UINT srcDataLen, const char* srcName,
                              const D3DXMACRO* defines, ID3DXInclude* include, DWORD, ID3DXEffectPool*,
                              ID3DXEffect** effect, ID3DXBuffer** errors) {
    // Both results are cleared before the arguments are checked, so even a refused call leaves no
    // stale pointers.
    if (errors)
        *errors = nullptr;
    if (effect)
        *effect = nullptr;
    if (!device || !effect || (!srcData && srcDataLen))
        return D3DERR_INVALIDCALL;
    // Null source data with length 0 passes the check above and is treated as empty text.
    std::string_view source(static_cast<const char*>(srcData), srcData ? srcDataLen : 0);
    D3dxMessages messages;
    if (srcName)
        messages.files[0] = srcName;
    D3dxSource text;
    D3dxEffectData data;
    // Parsing runs only if preprocessing succeeded, and both write to the same messages.
    bool ok = D3dxPreprocess(source, defines, include, &messages, &text) && D3dxParseEffect(text, &messages, &data);
    // Messages are handed over on success too, so a non-null buffer does not by itself mean
    // failure. The text is moved out here, and the result has to be judged by ok.
    if (errors && !messages.text.empty())
        *errors = new CD3dxBuffer(std::move(messages.text));
    if (!ok)
        return D3DXERR_INVALIDDATA;
    *effect = new CD3dxEffect(device, std::move(data));
    return D3D_OK;
}

}  // namespace Platform
