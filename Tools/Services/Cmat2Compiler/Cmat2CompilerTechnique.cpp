// Techniques and passes: each pass is applied to the private device and read back as the
// render and sampler states that differ from the device's defaults, the pass flags those
// states imply, and the pass's shaders.
#include <cstdio>

#include "Core/Platform/Common/Log.h"
#include "Tools/Services/Cmat2Compiler/Cmat2Compiler.h"

using namespace Platform;

namespace {

// Render states never recorded: the engine sets them itself or reads them as pass flags.
constexpr DWORD RENDER_STATES_NOT_RECORDED[] = {
    D3DRS_ZENABLE,       D3DRS_ZWRITEENABLE, D3DRS_CULLMODE, D3DRS_FOGENABLE, D3DRS_TEXTUREFACTOR,
    139 /* AMBIENT */,   D3DRS_MULTISAMPLEANTIALIAS, D3DRS_COLORWRITEENABLE, D3DRS_DEPTHBIAS,
};

bool IsRecorded(DWORD state) {
    for (DWORD skipped : RENDER_STATES_NOT_RECORDED)
        if (state == skipped)
            return false;
    return true;
}

// States of the fixed-function vertex pipeline, which the pass's shaders (its own or a
// generated vertex shader) leave without effect.
constexpr DWORD RENDER_STATES_OF_VERTEX_PIPELINE[] = {
    D3DRS_LIGHTING, 139 /* AMBIENT */, 140 /* FOGVERTEXMODE */, 141 /* COLORVERTEX */, 142 /* LOCALVIEWER */,
    143 /* NORMALIZENORMALS */, 145 /* DIFFUSEMATERIALSOURCE */, 146 /* SPECULARMATERIALSOURCE */,
    147 /* AMBIENTMATERIALSOURCE */, 148 /* EMISSIVEMATERIALSOURCE */, 151 /* VERTEXBLEND */,
    167 /* INDEXEDVERTEXBLENDENABLE */, 170 /* TWEENFACTOR */,
};

// Whether a compiled material keeps a pass's value of render state 64 or above: its render
// states hold states 0-63 only, so of the later ones it keeps just what the pass flags say.
bool KeptAboveBlock(DWORD state, DWORD value) {
    if (state == D3DRS_COLORWRITEENABLE)
        return value == 0 || value == 8;
    for (DWORD vertexPipeline : RENDER_STATES_OF_VERTEX_PIPELINE)
        if (state == vertexPipeline)
            return true;
    return false;
}

// Whether a compiled material keeps a pass's value of a state, as a render state or in the
// pass flags. Fog is the engine's own: a pass's FOGENABLE is dropped like the states past
// the block.
bool Kept(DWORD state, DWORD value) {
    if (state == D3DRS_FOGENABLE)
        return false;
    return state < CMAT_BLOCK_RENDER_STATES || KeptAboveBlock(state, value);
}

// Values of the classified states.
enum : DWORD {
    CULL_CW = 2,
    CULL_CCW = 3,
    FILL_WIREFRAME = 2,
    CMP_EQUAL = 3,
    BLEND_ZERO = 1,
    BLEND_ONE = 2,
    BLEND_SRCCOLOR = 3,
    BLEND_INVSRCCOLOR = 4,
    BLEND_SRCALPHA = 5,
    BLEND_INVSRCALPHA = 6,
    BLEND_DESTCOLOR = 9,
    BLENDOP_ADD = 1,
};

struct SBlendClass {
    DWORD source, dest;
    u32 flag;
};

// Blend classes of an additive blend operation.
constexpr SBlendClass BLEND_CLASSES[] = {
    {BLEND_ONE, BLEND_ONE, CMAT_PASS_BLEND_ADD},
    {BLEND_SRCALPHA, BLEND_ONE, CMAT_PASS_BLEND_ADD},
    {BLEND_ONE, BLEND_SRCALPHA, CMAT_PASS_BLEND_ADD},
    {BLEND_ONE, BLEND_INVSRCCOLOR, CMAT_PASS_BLEND_ADD},
    {BLEND_SRCCOLOR, BLEND_INVSRCCOLOR, CMAT_PASS_BLEND_ADD},
    {BLEND_ONE, BLEND_INVSRCALPHA, CMAT_PASS_BLEND_ADD},
    {BLEND_INVSRCALPHA, BLEND_ONE, CMAT_PASS_BLEND_ADD},
    {BLEND_ZERO, BLEND_INVSRCCOLOR, CMAT_PASS_BLEND_ADD},
    {BLEND_DESTCOLOR, BLEND_SRCCOLOR, CMAT_PASS_BLEND_MOD2X},
    {BLEND_INVSRCCOLOR, BLEND_SRCCOLOR, CMAT_PASS_BLEND_MOD},
    {BLEND_DESTCOLOR, BLEND_ZERO, CMAT_PASS_BLEND_MOD},
};

// Texture-generation kinds (bits 0-4 of a value) the material flags follow.
enum : u32 {
    TEXGEN_KIND_MASK = 0x1F,
    TEXGEN_KIND_SETS = 8,  // below: a texture-coordinate set
    TEXGEN_LIGHT_DIR = 10,
    TEXGEN_NORMAL = 11,
    TEXGEN_TANGENT = 13,
    TEXGEN_BITANGENT = 14,
    TEXGEN_VERTEX_COLOR = 25,
    TEXGEN_PARTICLE_LIGHTING = 27,
    TEXGEN_NON_PRIMARY_LIGHTING = 28,
    TEXGEN_ALL_LIGHTING = 29,
    TEXGEN_SPACE_MASK = 7,
    TEXGEN_SPACE_TANGENT = 1,
};

}  // namespace

namespace ICmat2Compiler {

bool CCompiler::ProcessTechnique(D3DXHANDLE technique, CTechnique* record, u32 effect) {
    D3DXTECHNIQUE_DESC desc{};
    if (m_effect->GetTechniqueDesc(technique, &desc) < 0)
        return false;
    const char* name = desc.Name ? desc.Name : "";
    if (effect == 0)
        record->name = name;
    else if (desc.Passes > record->passes.size()) {
        LogWrite(LOG_TYPE_ERROR, "Technique %s has %u passes, more than its base technique's %u.", name,
                 unsigned(desc.Passes), unsigned(record->passes.size()));
        return false;
    }
    if (m_effect->SetTechnique(technique) < 0) {
        LogWrite(LOG_TYPE_ERROR, "Technique %s cannot be selected.", name);
        return false;
    }
    RestoreDefaultStates();
    UINT passes = 0;
    if (m_effect->Begin(&passes, 0) < 0 || passes != desc.Passes) {
        LogWrite(LOG_TYPE_ERROR, "Technique %s does not begin with its %u passes.", name, unsigned(desc.Passes));
        m_effect->End();
        return false;
    }
    for (UINT p = 0; p < passes; ++p) {
        // Passes of one technique read on top of each other: the device is not reset here.
        m_device->SetRenderState(D3DRS_ZENABLE, 1);
        if (m_effect->BeginPass(p) < 0) {
            LogWrite(LOG_TYPE_ERROR, "Pass %u of technique %s cannot be applied.", unsigned(p), name);
            m_effect->End();
            return false;
        }
        if (effect == 0)
            record->passes.emplace_back();
        CPass* pass = &record->passes[p];
        if (!ProcessPass(pass, p, m_effect->GetPass(technique, p), effect, name)) {
            m_effect->EndPass();
            m_effect->End();
            return false;
        }
        m_effect->EndPass();
        pass->effects[effect].isValid = true;
    }
    m_effect->End();

    if (record->passes.empty()) {
        LogWrite(LOG_TYPE_ERROR, "Technique %s has no passes.", name);
        return false;
    }
    record->effects[effect] = desc.Passes != 0;
    if (m_material.sortOrder == CMAT_SORT_ORDER_DEFAULT) {
        bool opaque = true;
        for (const CPass& pass : record->passes)
            opaque = opaque && pass.effects[0].opaque;
        m_material.sortOrder = opaque ? 1 : 8;
    }
    return true;
}

bool CCompiler::ProcessPass(CPass* record, u32 pass, D3DXHANDLE passHandle, u32 effectIndex, const char* technique) {
    CEffect& effect = record->effects[effectIndex];
    effect = CEffect();

    D3DXPASS_DESC desc{};
    if (m_effect->GetPassDesc(passHandle, &desc) < 0)
        return false;
    const char* passName = desc.Name ? desc.Name : "";
    if (!desc.pPixelShaderFunction) {
        LogWrite(LOG_TYPE_ERROR, "Pass %s has no pixel shader.", passName);
        return false;
    }
    auto pixelShader = std::make_unique<CShader>();
    if (!ProcessShader(&effect, pixelShader.get(), desc.pPixelShaderFunction, passHandle))
        return false;
    effect.pixelShader = InternShader(std::move(pixelShader));

    bool autoGenVs = AnnotationBool(passHandle, "AutoGenVS");
    if (AnnotationBool(passHandle, "UseAtoC"))
        effect.passFlags |= CMAT_PASS_ALPHA_TO_COVERAGE;
    if (!autoGenVs) {
        if (!desc.pVertexShaderFunction) {
            LogWrite(LOG_TYPE_ERROR, "Pass %s has no vertex shader and no \"AutoGenVS\" annotation.", passName);
            return false;
        }
        auto vertexShader = std::make_unique<CShader>();
        if (!ProcessShader(&effect, vertexShader.get(), desc.pVertexShaderFunction, passHandle))
            return false;
        effect.vertexShader = InternShader(std::move(vertexShader));
    }

    DWORD srcBlend = 0, destBlend = 0, blendOp = 0;
    for (DWORD r = 0; r < CMAT_RENDER_STATES; ++r) {
        DWORD value = 0;
        m_device->GetRenderState(r, &value);
        if (value != m_renderStates[r] && IsRecorded(r))
            effect.renderStates.emplace_back(r, value);
        if (value != m_renderStates[r] && !Kept(r, value)) {
            char text[96];
            if (!D3DXDescribeRenderState(r, value, text, sizeof(text)))
                std::snprintf(text, sizeof(text), "%u", unsigned(value));
            LogWrite(LOG_TYPE_ERROR, "Technique %s pass '%s': %s (render state %u) is not kept by compiled materials.",
                     technique, passName, text, unsigned(r));
        }
        switch (r) {
        case D3DRS_ZENABLE:
            if (value == 0)
                effect.passFlags |= CMAT_PASS_NO_DEPTH_TEST;
            break;
        case D3DRS_FILLMODE:
            if (value == FILL_WIREFRAME) {
                effect.passFlags |= CMAT_PASS_KEEP_DEPTH_FUNC;
                m_material.flags |= CMAT_MATERIAL_WIREFRAME;
            }
            break;
        case D3DRS_ZWRITEENABLE:
            if (value == 0)
                effect.passFlags |= CMAT_PASS_NO_DEPTH_WRITE;
            break;
        case D3DRS_CULLMODE:
            if (value == CULL_CCW)
                effect.passFlags |= CMAT_PASS_CULL_CCW;
            else if (value == CULL_CW)
                effect.passFlags |= CMAT_PASS_CULL_CW;
            break;
        case D3DRS_ZFUNC:
            if (pass != 0 && value != CMP_EQUAL)
                effect.passFlags |= CMAT_PASS_KEEP_DEPTH_FUNC;
            break;
        case D3DRS_COLORWRITEENABLE:
            if (value == 0)
                effect.passFlags |= CMAT_PASS_NO_COLOR;
            else if (value == 8)
                effect.passFlags |= CMAT_PASS_ALPHA_ONLY;
            break;
        case D3DRS_SRCBLEND:
            srcBlend = value;
            break;
        case D3DRS_DESTBLEND:
            destBlend = value;
            break;
        case D3DRS_BLENDOP:
            blendOp = value;
            break;
        default:
            break;
        }
    }
    effect.opaque = srcBlend == BLEND_ONE && destBlend == BLEND_ZERO;
    for (const SBlendClass& blend : BLEND_CLASSES)
        if (blendOp == BLENDOP_ADD && srcBlend == blend.source && destBlend == blend.dest)
            effect.passFlags |= blend.flag;

    // A sampler keeps the states of the first stage and pass that gave it any: those of the
    // vertex sampler of its register when the vertex shader alone reads it.
    for (size_t s = 0; s < effect.samplerIndex.size(); ++s) {
        CSampler& sampler = m_material.samplers[effect.samplerIndex[s]];
        if (!sampler.states.empty())
            continue;
        const bool vertex = !(effect.pixelSamplers >> s & 1) && s < D3D9_VERTEX_SAMPLERS;
        const unsigned slot = vertex ? D3D9_PIXEL_SAMPLERS + unsigned(s) : unsigned(s);
        for (DWORD t = 0; t < CMAT_SAMPLER_STATES; ++t) {
            DWORD value = 0;
            m_device->GetSamplerState(D3d9SamplerNumber(slot), t, &value);
            if (value != m_samplerStates[slot][t])
                sampler.states.emplace_back(t, value);
        }
    }

    if (autoGenVs) {
        if (D3DXHANDLE texGen = m_effect->GetAnnotationByName(passHandle, "TexGen")) {
            D3DXPARAMETER_DESC texGenDesc{};
            m_effect->GetParameterDesc(texGen, &texGenDesc);
            // A pass names its generated sets as a string array: one string (as a texture's
            // annotation may be) is refused like any other type.
            if (texGenDesc.Type != D3DXPT_STRING || texGenDesc.Elements == 0) {
                LogWrite(LOG_TYPE_ERROR, "TexGen annotation must be a string array.");
            } else if (!ReadTexGen(texGen, passName, &effect.texGen)) {
                return false;
            }
        }
        for (u32 value : effect.texGen) {
            if (value == CMAT_TEXGEN_UNUSED)
                continue;
            u32 kind = value & TEXGEN_KIND_MASK;
            if (kind < TEXGEN_KIND_SETS && m_material.texArrayRange < kind + 1)
                m_material.texArrayRange = kind + 1;
            if (kind == TEXGEN_LIGHT_DIR)
                m_material.flags |= CMAT_MATERIAL_LIGHT_DIRECTION;
            bool tangentSpace = ((value >> CMAT_TEXGEN_SPACE_SHIFT) & TEXGEN_SPACE_MASK) == TEXGEN_SPACE_TANGENT;
            if (tangentSpace)
                m_material.flags |= CMAT_MATERIAL_TANGENT_SPACE;
            if (tangentSpace || kind == TEXGEN_TANGENT || kind == TEXGEN_BITANGENT)
                m_material.needsTangents = m_material.needsBinormals = true;
        }
    }
    for (u32 value : effect.texGen) {
        switch (value & TEXGEN_KIND_MASK) {
        case TEXGEN_NORMAL:
            m_material.flags |= CMAT_MATERIAL_NORMALS;
            break;
        case TEXGEN_VERTEX_COLOR:
            m_material.flags |= CMAT_MATERIAL_VERTEX_COLOR;
            break;
        case TEXGEN_PARTICLE_LIGHTING:
            m_material.flags |= CMAT_MATERIAL_NORMALS | CMAT_MATERIAL_LIGHT_DIRECTION;
            break;
        case TEXGEN_NON_PRIMARY_LIGHTING:
        case TEXGEN_ALL_LIGHTING:
            m_material.flags |= CMAT_MATERIAL_NORMALS | CMAT_MATERIAL_LIGHTING;
            break;
        default:
            break;
        }
    }
    effect.vsGenFlags = 0;
    return true;
}

}  // namespace ICmat2Compiler
