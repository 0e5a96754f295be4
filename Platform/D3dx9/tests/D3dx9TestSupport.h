/*
 * Lets tests run without include files on disk and read compile errors as plain strings.
 * CMapInclude answers Open by name from its map and counts what is still open, so a test can see a
 * missed Close. CreateEffect turns the error buffer into a string and frees it.
 */
#pragma once
// Helpers of the D3DX stand-in tests: an include handler over a map of files, and effect
// creation that hands back the error text.

#include "Platform/D3dx9/D3dx9.h"

#include <map>
#include <string>

namespace Platform {

class CMapInclude final : public ID3DXInclude {
public:
    std::map<std::string, std::string> files;
    int open = 0;

    // Hands out the stored string itself, so its entry must stay unchanged until Close. A miss
    // leaves the count alone.
    HRESULT Open(D3DXINCLUDE_TYPE, const char* name, const void*, const void** data, UINT* bytes) override {
        auto found = files.find(name);
        if (found == files.end())
            return E_FAIL;
        ++open;
        *data = found->second.data();
        *bytes = UINT(found->second.size());
        return S_OK;
    }
    HRESULT Close(const void*) override {
        --open;
        return S_OK;
    }
};

struct EffectResult {
    HRESULT hr = E_FAIL;
    ID3DXEffect* effect = nullptr;
    std::string errors;
};

// The caller must release the effect when it is not null.
inline EffectResult CreateEffect(ID3DXStateDevice* device, const std::string& source, ID3DXInclude* include = nullptr,
                                 const D3DXMACRO* defines = nullptr) {
    EffectResult result;
    ID3DXBuffer* errors = nullptr;
    result.hr = D3DXCreateEffect(device, source.data(), UINT(source.size()), defines, include,
                                 D3DXSHADER_NO_PRESHADER, nullptr, &result.effect, &errors);
    if (errors) {
        result.errors = static_cast<const char*>(errors->GetBufferPointer());
        errors->Release();
    }
    return result;
}

}  // namespace Platform
