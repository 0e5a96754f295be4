// Shader records: a pass's token stream with the engine constants it reads, named by
// packed tokens, and the sampler registers it uses. Compiled HLSL carries a constant table;
// assembly shaders are scanned instruction by instruction and name their constants through
// pass annotations ("psC3" = "Gloss") and their samplers by register ("sampler2").
#include <algorithm>
#include <bit>
#include <bitset>
#include <cstdio>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Dx9/Dx9Constants.h"
#include "Platform/D3d9/Tokens/ShaderToken.h"
#include "Services/Token/Token.h"
#include "Tools/Services/Cmat2Compiler/Cmat2Compiler.h"

using namespace Platform;

namespace {

// Engine constants of the lights, which make the material lit.
constexpr u32 LIGHT_CONSTANT_FIRST = DX_CONST_AMBIENT;
constexpr u32 LIGHT_CONSTANT_LAST = DX_CONST_OMNI_LIGHT_POSITION + 7;
// Sampler registers 13 to 15 of compiled HLSL belong to the engine.
constexpr u32 CTAB_SAMPLER_LIMIT = 13;
constexpr u32 REGISTER_LIMIT = 0xFFFF;
constexpr u32 CONSTANT_REGISTERS = 8192;  // c0 to c8191, as the decoder folds them

bool IsVertexShader(u32 versionToken) {
    return (versionToken & 0xFFFF0000) == SHADER_VERSION_VS;
}

// Decodes the stream up to and with its end token: the first word 0x0000FFFF at which the
// stream decodes. Words are stepped one by one, so neither a literal ("defi i0, 65535") nor
// comment data that looks like the end token or a comment moves the search past the real
// end. False when there is no such end within CMAT_MAX_SHADER_TOKENS words.
bool DecodeStream(const DWORD* stream, ShaderProgram* program, std::string* error) {
    for (u32 at = 1; at < CMAT_MAX_SHADER_TOKENS; ++at) {
        if (stream[at] != SHADER_END_TOKEN)
            continue;
        if (ShaderTokenDecode(stream, at + 1, program, error) && program->wordCount == at + 1)
            return true;
    }
    if (error->empty())
        *error = "no end token within " + std::to_string(CMAT_MAX_SHADER_TOKENS) + " tokens";
    return false;
}

u64 HashWords(u64 hash, const std::vector<u32>& words) {
    hash = (hash ^ words.size()) * 0x100000001B3ull;
    for (u32 word : words)
        hash = (hash ^ word) * 0x100000001B3ull;
    return hash;
}

u64 HashShader(const ICmat2Compiler::CShader& shader) {
    u64 hash = 0xCBF29CE484222325ull;
    hash = HashWords(hash, shader.tokens);
    hash = HashWords(hash, shader.constToken);
    return HashWords(hash, shader.constRegister);
}

// The sampler registers the program declares as cube maps (dcl_cube sN), one bit each.
u32 CubeSamplers(const ShaderProgram& program) {
    u32 mask = 0;
    for (const ShaderInstruction& instruction : program.code) {
        const u32 textureType = (instruction.usage & SHADER_DCL_TEXTYPE_MASK) >> SHADER_DCL_TEXTYPE_SHIFT;
        if (instruction.opcode == SHADER_OP_DCL && instruction.dst.type == SHADER_REG_SAMPLER &&
            instruction.dst.index < 32 && textureType == SHADER_TEXTYPE_CUBE)
            mask |= 1u << instruction.dst.index;
    }
    return mask;
}

// The version token, then the initial values of the shader's constants in one comment of
// their own when it has any.
std::vector<u32> StreamHead(ICmat2Compiler::CShader* record) {
    std::vector<u32> tokens{record->tokens[0]};
    if (!record->initialValues.empty()) {
        const u32 words = 1 + u32(record->initialValues.size());
        tokens.push_back(words << 16 | SHADER_OP_COMMENT);
        tokens.push_back(CMAT_INITIAL_VALUES);
        tokens.insert(tokens.end(), record->initialValues.begin(), record->initialValues.end());
        record->initialValues.clear();
    }
    return tokens;
}

bool IsConstantRegister(u8 type) {
    return type == SHADER_REG_CONST || type == SHADER_REG_CONST2 || type == SHADER_REG_CONST3 ||
           type == SHADER_REG_CONST4;
}

}  // namespace

namespace ICmat2Compiler {

bool CCompiler::ProcessShader(CEffect* effect, CShader* record, const DWORD* stream, D3DXHANDLE pass) {
    ShaderProgram program;
    std::string error;
    if (!DecodeStream(stream, &program, &error)) {
        LogWrite(LOG_TYPE_ERROR, "Shader token stream does not decode: %s", error.c_str());
        return false;
    }
    u32 length = program.wordCount;
    bool empty = true;
    for (const ShaderInstruction& instruction : program.code)
        empty = empty && instruction.opcode == SHADER_OP_COMMENT;
    if (empty) {
        LogWrite(LOG_TYPE_ERROR, "Shader token stream is empty.");
        return false;
    }
    record->tokens.assign(stream, stream + length);

    ID3DXConstantTable* table = nullptr;
    if (D3DXGetShaderConstantTable(stream, &table) < 0 || !table) {
        if (!ScanAssemblyShader(effect, record, program, pass))
            return false;
        // An assembly shader keeps its comments; the initial values go in front of them.
        std::vector<u32> tokens = StreamHead(record);
        tokens.insert(tokens.end(), record->tokens.begin() + 1, record->tokens.end());
        record->tokens = std::move(tokens);
        return true;
    }
    bool read = ReadConstantTable(effect, record, table, CubeSamplers(program), !program.pixel);
    table->Release();
    if (!read)
        return false;

    if (IsVertexShader(stream[0])) {
        D3DXSEMANTIC semantics[D3DX_MAX_SEMANTICS];
        UINT count = 0;
        if (D3DXGetShaderInputSemantics(stream, semantics, &count) < 0)
            count = 0;
        for (UINT i = 0; i < count && i < D3DX_MAX_SEMANTICS; ++i) {
            switch (semantics[i].Usage) {
            case D3DDECLUSAGE_BINORMAL:
                m_material.flags |= CMAT_MATERIAL_TANGENT_SPACE;
                m_material.needsBinormals = true;
                break;
            case D3DDECLUSAGE_TANGENT:
                m_material.flags |= CMAT_MATERIAL_TANGENT_SPACE;
                m_material.needsTangents = true;
                break;
            case D3DDECLUSAGE_TEXCOORD:
                m_material.texArrayRange = std::max(m_material.texArrayRange, semantics[i].UsageIndex + 1);
                break;
            case D3DDECLUSAGE_NORMAL:
                m_material.flags |= CMAT_MATERIAL_NORMALS;
                break;
            default:
                break;
            }
        }
    }

    // The constant table travels in a comment: compiled shaders keep none. Comments are
    // taken from the decoded program, so a literal that looks like one stays.
    std::vector<u32> tokens = StreamHead(record);
    u32 at = 1;
    for (const ShaderInstruction& instruction : program.code) {
        if (instruction.opcode != SHADER_OP_COMMENT)
            continue;
        tokens.insert(tokens.end(), record->tokens.begin() + at, record->tokens.begin() + instruction.offset);
        at = instruction.offset + 1 + instruction.commentCount;
    }
    tokens.insert(tokens.end(), record->tokens.begin() + at, record->tokens.end());
    record->tokens = std::move(tokens);
    return true;
}

bool CCompiler::ReadConstantTable(CEffect* effect, CShader* record, ID3DXConstantTable* table, u32 cubeSamplers,
                                  bool vertex) {
    D3DXCONSTANTTABLE_DESC tableDesc{};
    if (table->GetDesc(&tableDesc) < 0) {
        LogWrite(LOG_TYPE_ERROR, "Shader constant table cannot be read.");
        return false;
    }
    for (UINT i = 0; i < tableDesc.Constants; ++i) {
        D3DXHANDLE constant = table->GetConstant(nullptr, i);
        D3DXCONSTANT_DESC descs[D3DX_MAX_CONSTANT_DESCS];
        UINT count = D3DX_MAX_CONSTANT_DESCS;
        if (table->GetConstantDesc(constant, descs, &count) < 0) {
            LogWrite(LOG_TYPE_ERROR, "Shader constant %u cannot be described.", unsigned(i));
            return false;
        }
        for (UINT d = 0; d < count && d < D3DX_MAX_CONSTANT_DESCS; ++d) {
            const D3DXCONSTANT_DESC& desc = descs[d];
            if (desc.RegisterSet == D3DXRS_FLOAT4 || desc.RegisterSet == D3DXRS_INT4) {
                D3DXHANDLE parameter = m_effect->GetParameterByName(nullptr, desc.Name);
                D3DXPARAMETER_DESC parameterDesc{};
                if (!parameter || m_effect->GetParameterDesc(parameter, &parameterDesc) < 0) {
                    LogWrite(LOG_TYPE_ERROR, "Shader constant %s is not a parameter of the effect.", desc.Name);
                    return false;
                }
                // An int counting a loop takes an integer register, marked in its register word;
                // the engine's own constants are all float.
                bool loopCount = desc.RegisterSet == D3DXRS_INT4;
                if (loopCount && parameterDesc.Semantic && *parameterDesc.Semantic &&
                    CmatEngineSemantic(parameterDesc.Semantic) != CMAT_NO_ENGINE_SEMANTIC) {
                    LogWrite(LOG_TYPE_ERROR, "Shader loop count %s cannot take the engine semantic %s.", desc.Name,
                             parameterDesc.Semantic);
                    return false;
                }
                u32 first = loopCount ? CMAT_INT_REGISTER | desc.RegisterIndex : desc.RegisterIndex;
                if (!AddShaderConstant(record, parameterDesc.Name, parameterDesc.Semantic, first,
                                       loopCount ? 1 : desc.RegisterCount))
                    return false;
                // A loop count is no tool constant (those are floats): its initialiser, kept
                // under the marked register word, is the count it runs until a script sets it.
                AddInitialValue(record, parameter, parameterDesc, first);
            } else if (desc.RegisterSet == D3DXRS_SAMPLER && desc.RegisterIndex < CTAB_SAMPLER_LIMIT) {
                if (!BindSampler(effect, desc.Name, desc.RegisterIndex, cubeSamplers >> desc.RegisterIndex & 1, vertex))
                    return false;
            }
        }
    }
    return true;
}

void CCompiler::AddInitialValue(CShader* record, D3DXHANDLE parameter, const D3DXPARAMETER_DESC& desc, u32 reg) {
    if (desc.Semantic && *desc.Semantic && CmatEngineSemantic(desc.Semantic) != CMAT_NO_ENGINE_SEMANTIC)
        return;  // the engine sets it
    if (desc.Elements || (desc.Class != D3DXPC_SCALAR && desc.Class != D3DXPC_VECTOR))
        return;
    // A parameter without an initialiser gets no initial value, so such a constant left unset
    // is still reported when drawn; an initialiser is kept whatever it holds, zeros too.
    if (!(desc.Flags & D3DX_PARAMETER_INITIALIZED))
        return;
    // GetVector gives every component, ints and loop counts as their numbers, the missing
    // ones 0: GetInt would give the first only.
    float value[4];
    if (m_effect->GetVector(parameter, value) < 0)
        return;
    if (desc.Class == D3DXPC_SCALAR)
        value[1] = value[2] = value[3] = value[0];
    record->initialValues.push_back(reg);
    for (float v : value)
        record->initialValues.push_back(std::bit_cast<u32>(v));
}

bool CCompiler::BindSampler(CEffect* effect, const char* name, u32 reg, bool cube, bool vertex) {
    int sampler = FindSampler(name);
    if (sampler < 0 || (cube && !SampledAsCube(&m_material.samplers[size_t(sampler)])))
        return false;
    if (reg >= CMAT_MAX_STAGES) {
        LogWrite(LOG_TYPE_ERROR, "Sampler %s is bound to register %u, beyond the %u stages.", name, reg,
                 CMAT_MAX_STAGES);
        return false;
    }
    // The pass keeps one texture per register: a vertex shader's sampler sN reads the
    // texture of the pixel shader's sN, so the two must agree (the pixel shader comes first).
    if (!vertex) {
        effect->pixelSamplers |= 1u << reg;
    } else if ((effect->pixelSamplers >> reg & 1) && effect->samplerIndex[reg] != u32(sampler)) {
        LogWrite(LOG_TYPE_ERROR,
                 "Sampler %s of the vertex shader and sampler %s of the pixel shader share register s%u: give one "
                 "of them another with register(sN).",
                 name, m_material.samplers[effect->samplerIndex[reg]].name.c_str(), reg);
        return false;
    }
    if (effect->samplerIndex.size() <= reg)
        effect->samplerIndex.resize(reg + 1, 0);
    effect->samplerIndex[reg] = u32(sampler);
    return true;
}

bool CCompiler::ScanAssemblyShader(CEffect* effect, CShader* record, const ShaderProgram& program, D3DXHANDLE pass) {
    bool vertex = !program.pixel;
    std::bitset<CONSTANT_REGISTERS> defined, processed;
    const u32 cubeSamplers = CubeSamplers(program);

    auto useSampler = [&](char letter, u32 n) {
        char name[32];
        std::snprintf(name, sizeof(name), "sampler%u", n);
        if (FindSampler(name) < 0) {
            LogWrite(LOG_TYPE_ERROR, "Assembly shader uses %c%u but no sampler named sampler%u could be found.",
                     letter, n, n);
            return false;
        }
        return BindSampler(effect, name, n, n < 32 && (cubeSamplers >> n & 1), vertex);
    };
    auto useConstant = [&](u32 n) {
        if (defined[n] || processed[n])
            return true;
        processed[n] = true;
        char annotationName[32];
        std::snprintf(annotationName, sizeof(annotationName), "%sC%u", vertex ? "vs" : "ps", n);
        D3DXHANDLE annotation = m_effect->GetAnnotationByName(pass, annotationName);
        if (!annotation) {
            LogWrite(LOG_TYPE_ERROR, "Assembly %s shader uses const register %u but no %s annotation exists.",
                     vertex ? "vertex" : "pixel", n, annotationName);
            return false;
        }
        const char* text = nullptr;
        if (m_effect->GetString(annotation, &text) < 0 || !text) {
            LogWrite(LOG_TYPE_ERROR, "Annotation %s must be a string.", annotationName);
            return false;
        }
        D3DXHANDLE parameter = m_effect->GetParameterByName(nullptr, text);
        D3DXPARAMETER_DESC desc{};
        if (!parameter || m_effect->GetParameterDesc(parameter, &desc) < 0) {
            LogWrite(LOG_TYPE_ERROR, "Missing constant %s used by assembly shader.", text);
            return false;
        }
        if (desc.Type != D3DXPT_FLOAT || desc.Columns != 4) {
            LogWrite(LOG_TYPE_ERROR, "Expected %s used by assembly shader to be float4 type.", text);
            return false;
        }
        if (!AddShaderConstant(record, text, desc.Semantic, n, 1))
            return false;
        AddInitialValue(record, parameter, desc, n);
        return true;
    };
    auto useParam = [&](const ShaderParam& param) {
        if (IsConstantRegister(param.type))
            return useConstant(param.index);
        if (param.type == SHADER_REG_SAMPLER)
            return useSampler('s', param.index);
        // t-registers are texture stages in pixel shaders of model 1; a0 shares the type.
        if (param.type == SHADER_REG_TEXTURE && program.pixel && program.major == 1)
            return useSampler('t', param.index);
        return true;
    };

    for (const ShaderInstruction& instruction : program.code) {
        switch (instruction.opcode) {
        case SHADER_OP_COMMENT:
            continue;
        case SHADER_OP_DCL:
            // Inputs only: a vs_3_0 output declared with a texcoord usage names an
            // interpolator, not a coordinate set the mesh must supply.
            if (vertex && instruction.dst.type == SHADER_REG_INPUT &&
                (instruction.usage & SHADER_DCL_USAGE_MASK) == SHADER_USAGE_TEXCOORD) {
                u32 set = (instruction.usage & SHADER_DCL_INDEX_MASK) >> SHADER_DCL_INDEX_SHIFT;
                m_material.texArrayRange = std::max(m_material.texArrayRange, set + 1);
            }
            break;
        case SHADER_OP_DEF:
            if (IsConstantRegister(instruction.dst.type))
                defined[instruction.dst.index] = true;
            continue;
        case SHADER_OP_DEFI:
        case SHADER_OP_DEFB:
            continue;
        default:
            break;
        }
        if (instruction.hasDst && !useParam(instruction.dst))
            return false;
        if (instruction.predicated && !useParam(instruction.pred))
            return false;
        for (u8 s = 0; s < instruction.srcCount; ++s)
            if (!useParam(instruction.src[s]))
                return false;
    }
    return true;
}

bool CCompiler::AddShaderConstant(CShader* record, const char* name, const char* semantic, u32 firstRegister,
                                  u32 count) {
    u32 token = 0;
    if (semantic && *semantic) {
        u32 id = CmatEngineSemantic(semantic);
        if (id != CMAT_NO_ENGINE_SEMANTIC) {
            token = Dx9ConstantGetToken(id);
            if (id >= LIGHT_CONSTANT_FIRST && id <= LIGHT_CONSTANT_LAST)
                m_material.flags |= CMAT_MATERIAL_LIGHTING;
        } else {
            token = TokenFromString(semantic);
        }
    }
    if (!token) {
        D3DXHANDLE parameter = m_effect->GetParameterByName(nullptr, name);
        const char* text = parameter ? AnnotationString(parameter, "token") : nullptr;
        if (!text) {
            LogWrite(LOG_TYPE_ERROR, "No TOKEN specified for shader constant \"%s\".", name);
            return false;
        }
        token = TokenFromString(text);
    }
    char tokenText[8];
    TokenToString(token, tokenText, sizeof(tokenText));
    for (u32 existing : record->constToken) {
        if (existing == token) {
            LogWrite(LOG_TYPE_ERROR, "Duplicate shader constant TOKEN \"%s\" from \"%s\"", tokenText, name);
            return false;
        }
    }
    if (firstRegister >= REGISTER_LIMIT || count >= REGISTER_LIMIT) {
        LogWrite(LOG_TYPE_ERROR, "Shader constant \"%s\" at register %u, count %u, is out of range.", name,
                 firstRegister, count);
        return false;
    }
    record->constToken.push_back(token);
    record->constRegister.push_back(count << 16 | firstRegister);
    for (CToolConstant& constant : m_material.constants) {
        if (constant.token == token) {
            constant.used = true;
            break;
        }
    }
    return true;
}

const CShader* CCompiler::InternShader(std::unique_ptr<CShader> record) {
    u64 hash = HashShader(*record);
    auto [first, last] = m_material.shaderLookup.equal_range(hash);
    for (auto it = first; it != last; ++it)
        if (*it->second == *record)
            return it->second;
    const CShader* shader = record.get();
    m_material.shaders.push_back(std::move(record));
    m_material.shaderLookup.emplace(hash, shader);
    return shader;
}

}  // namespace ICmat2Compiler
