// Compiles arbitrary HLSL: the first byte picks the profile, the rest is the source of
// "main". A success must give a stream that validates for its profile and whose constant
// table reads back.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Platform/D3d9/Tokens/ShaderToken.h"
#include "Platform/D3dx9/D3dx9.h"

using namespace Platform;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static const char* const s_profiles[] = {"vs_2_0", "ps_2_0", "vs_3_0", "ps_3_0"};
    const char* profile = s_profiles[data[0] & 3];
    ID3DXBuffer* shader = nullptr;
    ID3DXBuffer* errors = nullptr;
    ID3DXConstantTable* table = nullptr;
    HRESULT hr = D3DXCompileShader(reinterpret_cast<const char*>(data + 1), UINT(size - 1), nullptr, nullptr, "main",
                                   profile, 0, &shader, &errors, &table);
    if (errors)
        errors->Release();
    if (SUCCEEDED(hr)) {
        if (!shader || !table)
            abort();
        ShaderProgram program;
        std::string error;
        if (!ShaderTokenCheck(static_cast<const uint32_t*>(shader->GetBufferPointer()),
                              shader->GetBufferSize() / sizeof(uint32_t), &program, &error))
            abort();
        D3DXCONSTANTTABLE_DESC desc;
        if (FAILED(table->GetDesc(&desc)))
            abort();
        for (UINT i = 0; i < desc.Constants; ++i) {
            D3DXCONSTANT_DESC constant;
            UINT count = 1;
            if (FAILED(table->GetConstantDesc(table->GetConstant(nullptr, i), &constant, &count)) ||
                table->GetConstantByName(nullptr, constant.Name) == nullptr)
                abort();
        }
        table->Release();
        shader->Release();
    } else if (shader || table) {
        abort();
    }
    return 0;
}
