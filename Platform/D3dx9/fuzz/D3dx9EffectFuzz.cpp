// Creates an effect from arbitrary text through an include handler that serves the same
// text under every name, then runs every query and applies every pass of every technique.

#include <cstdint>
#include <cstdlib>

#include "Platform/D3dx9/D3dx9.h"

using namespace Platform;

namespace {

// Lends the fuzz input to the compiler without copying it, so the input must outlive every use of
// the handler.
class CSelfInclude final : public ID3DXInclude {
public:
    CSelfInclude(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
    HRESULT Open(D3DXINCLUDE_TYPE, const char* name, const void*, const void** data, UINT* bytes) override {
        // Names starting with x fail, which lets an input reach the failed-include path. Other
        // names get the whole text again, so a text can include itself; the handler sets no limit
        // on the depth.
        if (name[0] == 'x')
            return E_FAIL;
        *data = m_data;
        *bytes = UINT(m_size);
        return S_OK;
    }
    // Open allocates nothing, so there is nothing to free.
    HRESULT Close(const void*) override { return S_OK; }

private:
    const uint8_t* m_data;
    size_t m_size;
};

// Reads a parameter in every form, then descends into its annotations and elements. Handles come
// from the effect itself, so a failed description is an abort, not a refusal.
void Parameter(ID3DXEffect* effect, D3DXHANDLE handle, int depth) {
    D3DXPARAMETER_DESC desc;
    if (FAILED(effect->GetParameterDesc(handle, &desc)))
        abort();
    BOOL b;
    int i;
    float v[4];
    const char* s;
    // The results are ignored, as a value may not convert to the type asked for. Only a string
    // read that succeeds with a null pointer is an error.
    effect->GetBool(handle, &b);
    effect->GetInt(handle, &i);
    effect->GetFloat(handle, v);
    effect->GetVector(handle, v);
    if (SUCCEEDED(effect->GetString(handle, &s)) && !s)
        abort();
    // Values are read at depths 0 to 2, but children are listed only at 0 and 1. That reaches an
    // element's annotation and keeps nested arrays from multiplying the work.
    if (depth > 1)
        return;
    for (UINT a = 0; a < desc.Annotations; ++a) {
        D3DXHANDLE annotation = effect->GetAnnotation(handle, a);
        D3DXPARAMETER_DESC annotationDesc;
        if (!annotation || FAILED(effect->GetParameterDesc(annotation, &annotationDesc)) ||
            effect->GetAnnotationByName(handle, annotationDesc.Name) == nullptr)
            abort();
        Parameter(effect, annotation, depth + 1);
    }
    for (UINT e = 0; e < desc.Elements; ++e) {
        D3DXHANDLE element = effect->GetParameterElement(handle, e);
        if (!element)
            abort();
        Parameter(effect, element, depth + 1);
    }
}

}  // namespace

// A refused effect is a normal outcome; once creation succeeds, an inconsistent answer to the
// checked queries aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ID3DXStateDevice* device = nullptr;
    if (FAILED(D3DXCreateStateDevice(&device)))
        abort();
    CSelfInclude include(data, size);
    ID3DXEffect* effect = nullptr;
    ID3DXBuffer* errors = nullptr;
    HRESULT hr = D3DXCreateEffect(device, data, UINT(size), nullptr, &include, 0, nullptr, &effect, &errors);
    // Released whatever the result, since messages may accompany a success too.
    if (errors)
        errors->Release();
    if (SUCCEEDED(hr)) {
        D3DXEFFECT_DESC desc;
        effect->GetDesc(&desc);
        for (UINT p = 0; p < desc.Parameters; ++p)
            Parameter(effect, effect->GetParameter(nullptr, p), 0);
        for (UINT t = 0; t < desc.Techniques; ++t) {
            D3DXHANDLE technique = effect->GetTechnique(t);
            D3DXTECHNIQUE_DESC techniqueDesc;
            // The technique is made current before Begin, which takes no technique of its own.
            if (FAILED(effect->GetTechniqueDesc(technique, &techniqueDesc)) || FAILED(effect->SetTechnique(technique)))
                abort();
            UINT passes = 0;
            if (FAILED(effect->Begin(&passes, 0)) || passes != techniqueDesc.Passes)
                abort();
            for (UINT p = 0; p < passes; ++p) {
                D3DXPASS_DESC passDesc;
                if (FAILED(effect->GetPassDesc(effect->GetPass(technique, p), &passDesc)))
                    abort();
                UINT count = 0;
                // A null array asks for the number of inputs only. Passes without a vertex shader
                // are skipped.
                if (passDesc.pVertexShaderFunction &&
                    FAILED(D3DXGetShaderInputSemantics(passDesc.pVertexShaderFunction, nullptr, &count)))
                    abort();
                // Each pass is closed before the next opens, and all of them lie between Begin and
                // End.
                if (FAILED(effect->BeginPass(p)) || FAILED(effect->EndPass()))
                    abort();
            }
            effect->End();
        }
        // The effect goes before the device it was created on.
        effect->Release();
    }
    device->Release();
    return 0;
}
