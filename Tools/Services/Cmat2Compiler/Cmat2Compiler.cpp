// The compiler's driver: entry points, the private device, the include handler, the effect
// creation and the order of the phases.
#include "Tools/Services/Cmat2Compiler/Cmat2Compiler.h"

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Gr/Cmat/Cmat.h"
#include "Engine/Gr/GrCheck.h"
#include "Services/File/File.h"

using namespace Platform;

namespace ICmat2Compiler {

// The loader has no result of its own: an array left empty is the sign of failure, so an include
// file with no content fails as well. On success the buffer leaves the array and belongs to D3DX
// until it calls Close.
HRESULT CCmatIncluder::Open(D3DXINCLUDE_TYPE, const char* fileName, const void*, const void** data, UINT* bytes) {
    wchar path[CMAT_PATH_CHARS];
    StrSystemToUtf16(path, fileName, CMAT_PATH_CHARS);
    TFArray<u8> content;
    content.SetGrowStep(256);
    if (m_loader)
        m_loader(path, &content);
    if (!content.Count())
        return E_FAIL;
    *bytes = content.Count();
    *data = content.Detach();  // D3DX holds it until Close
    return S_OK;
}

HRESULT CCmatIncluder::Close(const void* data) {
    // Frees the buffer that Open detached from its array. D3DX passes it back as const, hence the
    // cast.
    MemFree(const_cast<void*>(data));
    return S_OK;
}

// The effect was created on the device, so it goes first. Either pointer may be null when Build
// stopped early.
CCompiler::~CCompiler() {
    if (m_effect)
        m_effect->Release();
    if (m_device)
        m_device->Release();
}

bool CCompiler::CreateDevice() {
    // The state-only device needs no window: nothing is ever drawn on it.
    HRESULT result = D3DXCreateStateDevice(&m_device);
    if (result < 0) {
        // Keeps the destructor from releasing a device that was never made, and lets a later Build
        // try again.
        m_device = nullptr;
        LogWrite(LOG_TYPE_ERROR, "Failed to create DirectX9 device: 0x%08x", unsigned(result));
        return false;
    }
    return true;
}

void CCompiler::CaptureDefaultStates() {
    for (unsigned r = 0; r < CMAT_RENDER_STATES; ++r) {
        // Zeroed first, so a state the device does not report still has a defined value to
        // restore.
        m_renderStates[r] = 0;
        m_device->GetRenderState(r, &m_renderStates[r]);
    }
    for (unsigned s = 0; s < CMAT_SAMPLERS; ++s) {
        for (unsigned t = 0; t < CMAT_SAMPLER_STATES; ++t) {
            m_samplerStates[s][t] = 0;
            m_device->GetSamplerState(Platform::D3d9SamplerNumber(s), t, &m_samplerStates[s][t]);
        }
    }
}

// Needs an earlier CaptureDefaultStates, which Build runs right after it creates the device;
// before that the arrays hold only zeros.
void CCompiler::RestoreDefaultStates() {
    for (unsigned r = 0; r < CMAT_RENDER_STATES; ++r)
        m_device->SetRenderState(r, m_renderStates[r]);
    for (unsigned s = 0; s < CMAT_SAMPLERS; ++s)
        for (unsigned t = 0; t < CMAT_SAMPLER_STATES; ++t)
            m_device->SetSamplerState(Platform::D3d9SamplerNumber(s), t, m_samplerStates[s][t]);
}

void CCompiler::LogEffectErrors(const char* text) {
    const char* cursor = text;
    char line[512];
    while (StrToken(&cursor, line, sizeof(line), "\r\n")) {
        if (!StrFind(line, "warning X4702"))
            LogWrite(LOG_TYPE_ERROR, "%s", line);
    }
}

// Results gather in m_material, which is not reset here, so each source needs a fresh compiler, as
// in CmatCompile. The path is stored first because texture checks resolve resource names against
// its folder. Parameters come before techniques, whose shaders can add further textures through
// FindSampler.
bool CCompiler::Build(const void* bytes, u32 byteCount, const wchar* path, CmatIncludeLoader includeLoader) {
    StrCopy(m_path, path, CMAT_PATH_CHARS);
    m_bytes = bytes;
    m_byteCount = byteCount;

    if (!m_device) {
        if (!CreateDevice())
            return false;
        CaptureDefaultStates();
    }

    CCmatIncluder includer(includeLoader);
    ID3DXBuffer* errors = nullptr;
    // One UTF-16 unit takes at most three bytes of UTF-8, and a surrogate pair takes four for its
    // two units, so three bytes per unit always suffice.
    char name[CMAT_PATH_CHARS * 3];  // messages name the source file
    StrUtf16ToSystem(name, m_path, sizeof(name));
    HRESULT result = D3DXCreateEffectNamed(m_device, bytes, byteCount, name, nullptr,
                                           includeLoader ? &includer : nullptr, D3DXSHADER_NO_PRESHADER, nullptr,
                                           &m_effect, &errors);
    // Messages can accompany a successful result, as warnings do, so they are logged and released
    // before the result is looked at.
    if (errors) {
        LogEffectErrors(static_cast<const char*>(errors->GetBufferPointer()));
        errors->Release();
    }
    if (result < 0) {
        m_effect = nullptr;
        LogWrite(LOG_TYPE_ERROR, "Failed to create D3DX effect: 0x%08x", unsigned(result));
        return false;
    }

    if (!ReadMaterialAnnotations())
        return false;

    // The effect gives no handle past its last parameter, which ends the loop.
    for (UINT i = 0;; ++i) {
        D3DXHANDLE parameter = m_effect->GetParameter(nullptr, i);
        if (!parameter)
            break;
        if (!AddParameter(parameter))
            return false;
    }

    D3DXEFFECT_DESC effectDesc{};
    m_effect->GetDesc(&effectDesc);
    for (UINT i = 0; i < effectDesc.Techniques; ++i) {
        D3DXHANDLE technique = m_effect->GetTechnique(i);
        D3DXTECHNIQUE_DESC desc{};
        m_effect->GetTechniqueDesc(technique, &desc);
        const char* name = desc.Name ? desc.Name : "";
        u32 effect = CmatTechniqueEffect(name);
        if (effect >= CMAT_SHADER_EFFECTS) {
            LogWrite(LOG_TYPE_ERROR, "Failed to process technique effect: %s", name);
            return false;
        }
        // Effect 0 is the base and opens a new record; any other effect joins the latest record.
        // Techniques with effects 0, 1, 0 therefore give two records, the first holding both 0 and
        // 1. A variant must follow its own base in the source.
        if (effect == 0) {
            m_material.techniques.emplace_back();
        } else if (m_material.techniques.empty()) {
            LogWrite(LOG_TYPE_ERROR, "Technique %s has no base technique", name);
            return false;
        }
        if (!ProcessTechnique(technique, &m_material.techniques.back(), effect)) {
            LogWrite(LOG_TYPE_ERROR, "Failed to process technique %s", name);
            return false;
        }
    }

    // The last effect slot is the depthShadow one. A single technique with that variant turns
    // shadows on for the whole material, and the others must then have it too; with none, the
    // material is flagged as shadowless and the build is done.
    bool shadows = false;
    for (const CTechnique& technique : m_material.techniques)
        shadows = shadows || technique.effects[CMAT_SHADER_EFFECTS - 1];
    if (!shadows) {
        m_material.flags |= CMAT_SHADER_FLAG_DISABLE_SHADOWS;
        return true;
    }
    // With shadows on, every technique draws its shadow with its own first pass.
    for (const CTechnique& technique : m_material.techniques) {
        if (!technique.passes[0].effects[CMAT_SHADER_EFFECTS - 1].isValid) {
            LogWrite(LOG_TYPE_ERROR, "Technique %s has no depthShadow variant for its first pass.",
                     technique.name.c_str());
            return false;
        }
    }
    return true;
}

}  // namespace ICmat2Compiler

bool CmatCompile(const void* bytes, u32 byteCount, const wchar* path, TFArray<u8>* output,
                 CmatIncludeLoader includeLoader) {
    if (!GrCheck(path != nullptr, "CmatCompile", "filename"))
        return false;
    ICmat2Compiler::CCompiler compiler;
    if (!compiler.Build(bytes, byteCount, path, includeLoader))
        return false;
    // With a null output Write never runs, so a compile-only call does not test the file's limits
    // on textures and constants.
    return !output || compiler.Write(output);
}

bool CmatCompileFile(const wchar* path, TFArray<u8>* output, CmatIncludeLoader includeLoader) {
    if (!GrCheck(path != nullptr, "CmatCompileFile", "path"))
        return false;
    // The path serves twice: it names the file to read, and its folder is where texture resources
    // are looked up.
    return FileUseData(path, FILE_OPEN_READ | FILE_OPEN_SHARED, [&](const void* data, u32 bytes) {
        return CmatCompile(data, bytes, path, output, includeLoader);
    });
}
