// The compiled-material writer: texture slots, shader numbering, the fill-in of effect
// slots no technique gave, and the chunks TOOL, GRMT and DX9S. Chunk records are carved
// from a bump heap and released once the chunk is set.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Core/Basics/Str.h"
#include "Core/Platform/Common/Log.h"
#include "Services/TempHeap/TempHeap.h"
#include "Tools/Services/Cmat2Compiler/Cmat2Compiler.h"

namespace {

// Turns the finished material in m_material into the bytes of a pack file. Write checks the
// limits, gives the textures their slots, completes the effect slots and then has WriteTool,
// WriteGrmt and WriteDx9s set one chunk apiece before the pack is saved to the output. The three
// share m_material and depend on that order: texture indexes, filled slots and the vertex-shader
// flag must be settled before a chunk is built. Their records live in a heap local to the method,
// as counts next to arrays that are null when empty.
constexpr u32 WRITER_HEAP_BLOCK = 4096;
constexpr u32 REGISTER_MASK = 0xFFFF;

// Sorts by key alone with the partition scheme whose order of equal keys the file keeps:
// the middle element is the pivot, the larger part waits on a stack (the left one when
// both are equal), the smaller is sorted next. Not stable; the order it leaves is output.
template <typename T, typename KeyOf>
void PartitionSort(std::vector<T>* items, KeyOf keyOf) {
    std::vector<T>& v = *items;
    if (v.size() < 2)
        return;
    // Ranges are half open, first included and last not. The range sorted next is at most half of
    // the one just split, so about log2(n) entries can wait here.
    std::vector<std::pair<size_t, size_t>> pending;
    size_t first = 0, last = v.size();
    for (;;) {
        // Moving the middle element to the front keeps the pivot out of the scans' way and settles
        // how equal keys end up: two equal keys a, b come out as b, a and three as b, a, c.
        std::swap(v[first], v[first + (last - first) / 2]);
        u32 pivot = keyOf(v[first]);
        // Both scans step before they look, so i starts on the pivot and j one past the end. The
        // bound is tested before the key is read, which lets i stop at last without reading
        // v[last].
        size_t i = first, j = last;
        for (;;) {
            do
                ++i;
            while (i < last && keyOf(v[i]) <= pivot);
            do
                --j;
            while (j > first && keyOf(v[j]) >= pivot);
            // Once the scans have crossed, whatever lies between j and i was passed by both and
            // equals the pivot, so neither part has to include it.
            if (j < i)
                break;
            std::swap(v[i], v[j]);
        }
        // v[j] is smaller than the pivot, or is the pivot itself when j came back to first, so
        // this exchange puts the pivot in its final place.
        std::swap(v[first], v[j]);

        std::pair<size_t, size_t> left{first, j}, right{i, last};
        bool leftLarger = j - first >= last - i;
        std::pair<size_t, size_t> larger = leftLarger ? left : right;
        std::pair<size_t, size_t> smaller = leftLarger ? right : left;
        if (larger.second - larger.first >= 2)
            pending.push_back(larger);
        // A part of fewer than two items is already sorted. If even the smaller part is that
        // short, the next range comes off the stack, and an empty stack ends the sort.
        if (smaller.second - smaller.first >= 2) {
            first = smaller.first;
            last = smaller.second;
            continue;
        }
        if (pending.empty())
            return;
        first = pending.back().first;
        last = pending.back().second;
        pending.pop_back();
    }
}

template <typename T>
T* HeapArray(CTempHeap* heap, size_t count) {
    // An empty table is written as count 0 with a null pointer. The caller does not own the memory
    // of a filled one: it goes with the heap.
    if (!count)
        return nullptr;
    // Strings leave the bump position at any offset, so it is aligned before the next record. The
    // zeroed memory is relied on for string terminators and for fields built up with |=, such as
    // texType.
    heap->Align(alignof(T));
    return static_cast<T*>(heap->AllocZero(u32(count * sizeof(T))));
}

u32* HeapWords(CTempHeap* heap, const std::vector<u32>& words) {
    u32* copy = HeapArray<u32>(heap, words.size());
    if (copy)
        std::memcpy(copy, words.data(), words.size() * sizeof(u32));
    return copy;
}

const wchar* HeapWide(CTempHeap* heap, const std::u16string& text) {
    // The extra character stays zero and ends the string, so empty text gives a valid empty string
    // and not null.
    wchar* copy = HeapArray<wchar>(heap, text.size() + 1);
    std::memcpy(copy, text.data(), text.size() * sizeof(wchar));
    return copy;
}

// UTF-8 text as a wide path-sized buffer: at most CMAT_PATH_CHARS - 1 characters.
const wchar* HeapPath(CTempHeap* heap, const std::string& text) {
    wchar* path = HeapArray<wchar>(heap, CMAT_PATH_CHARS);
    StrSystemToUtf16(path, text.c_str(), CMAT_PATH_CHARS);
    return path;
}

// The slot key of a texture: the decimal number its name starts with (0 when none), read
// as a 32-bit signed number whose reading stops at the ends of that range, and compared
// unsigned. "4294967296" and "3000000000" both give 2147483647: the slots of materials
// already compiled stay where they are.
u32 SlotKey(const std::string& name) {
    const long long value = std::strtoll(name.c_str(), nullptr, 10);
    // -1 becomes 4294967295 and sorts last. -3000000000 is held at -2147483648, which unsigned is
    // 2147483648, one above the largest key a positive number can give.
    return u32(i32(std::clamp<long long>(value, INT32_MIN, INT32_MAX)));
}

// The quality level of a technique from its name's first letter: 1 low, 2 medium, 3 high.
u32 QualityLevel(const std::string& name) {
    // An empty name goes to the default with the other unknown ones: the error is logged, the
    // technique counts as high and the write goes on. Level 0 is not returned, so masks[0] in
    // WriteGrmt stays 0.
    switch (name.empty() ? '\0' : name[0]) {
    case 'l':
        return 1;
    case 'm':
        return 2;
    case 'h':
        return 3;
    default:
        LogWrite(LOG_TYPE_ERROR, "Invalid technique name \"%s\"", name.c_str());
        return 3;
    }
}

}  // namespace

namespace ICmat2Compiler {

namespace {

// The result refers into material.textures. Its index is the slot once Write has sorted the
// textures.
const CTexture& SamplerTexture(const CMaterial& material, const CSampler& sampler) {
    return material.textures[SamplerTextureIndex(material, sampler)];
}

}  // namespace

bool CCompiler::Write(TFArray<u8>* output) {
    // The limits are checked before the pack exists and before output is touched, so a refused
    // material leaves the output as it was. WriteGrmt stores the texture count in a u8, where 256
    // would read as 0.
    if (m_material.textures.size() > CMAT_MAX_TEXTURES) {
        LogWrite(LOG_TYPE_ERROR, "The material has %u textures; at most %u are possible.",
                 unsigned(m_material.textures.size()), CMAT_MAX_TEXTURES);
        return false;
    }
    // Constants that no shader reads count here too, although WriteTool leaves them out.
    if (m_material.constants.size() > CMAT_MAX_TOOL_CONSTANTS) {
        LogWrite(LOG_TYPE_ERROR, "The material has %u tool constants; at most %u are possible.",
                 unsigned(m_material.constants.size()), CMAT_MAX_TOOL_CONSTANTS);
        return false;
    }
    if (m_material.texArrayRange > CMAT_MAX_TEX_ARRAY_RANGE) {
        LogWrite(LOG_TYPE_ERROR, "The material reads %u texture-coordinate sets; at most %u are possible.",
                 m_material.texArrayRange, CMAT_MAX_TEX_ARRAY_RANGE);
        return false;
    }

    // Texture slots: positions sorted by the number their names start with, as unsigned.
    std::vector<std::pair<u32, u32>> keys;  // (position, key)
    for (size_t i = 0; i < m_material.textures.size(); ++i)
        keys.emplace_back(u32(i), SlotKey(m_material.textures[i].name));
    PartitionSort(&keys, [](const std::pair<u32, u32>& entry) { return entry.second; });
    std::vector<u32> slotToPosition;
    // The two results are inverses: index leads from a texture to its slot, slotToPosition from a
    // slot to its texture. The names "2", "0", "1" sort to positions 1, 2, 0, which gives the
    // three textures the indexes 2, 0, 1.
    for (size_t slot = 0; slot < keys.size(); ++slot) {
        m_material.textures[keys[slot].first].index = int(slot);
        slotToPosition.push_back(keys[slot].first);
    }

    // Slots no variant filled repeat the pass's base slot.
    for (CTechnique& technique : m_material.techniques) {
        for (CPass& pass : technique.passes) {
            for (CEffect& effect : pass.effects) {
                // The copy takes shaders, states and samplers together, so a filled slot is
                // written with the shader numbers of slot 0. WriteGrmt and WriteDx9s walk the
                // slots without looking at isValid and need this done first.
                if (!effect.isValid)
                    effect = pass.effects[0];
                // WriteGrmt stores m_material.flags, and it runs before the shaders are written,
                // so the flag has to be raised here.
                if (effect.vertexShader)
                    m_material.flags |= CMAT_MATERIAL_VERTEX_SHADER;
            }
        }
    }

    IPackFile* pack = PackFileCreate(CMAT_ROOT_TYPE);
    WriteTool(pack, slotToPosition);
    WriteGrmt(pack);
    WriteDx9s(pack);
    pack->Save(output);
    pack->Release();
    return true;
}

void CCompiler::WriteTool(IPackFile* pack, const std::vector<u32>& slotToPosition) {
    CTempHeap heap(WRITER_HEAP_BLOCK);
    CmatToolParams* tool = HeapArray<CmatToolParams>(&heap, 1);
    // The choice between the literal and the description makes a temporary string, which lives
    // until HeapWide has copied it.
    tool->description = HeapWide(&heap, m_material.description.empty() ? u"none" : m_material.description);
    // Bit 0 says that tangents or binormals are needed, bit 1 that normals are.
    tool->flags = (m_material.needsTangents || m_material.needsBinormals ? 1u : 0u) |
                  (m_material.flags & CMAT_MATERIAL_NORMALS ? 2u : 0u);
    tool->text = nullptr;
    tool->texCoordCount = u8(m_material.texArrayRange);
    tool->texTransformCount = 0;

    // The array is sized by this count, so this loop and the filling loop below must agree on
    // which constants are used; otherwise records would be left blank or written past the end.
    u32 used = 0;
    for (const CToolConstant& constant : m_material.constants)
        used += constant.used;
    tool->constantCount = used;
    tool->constants = HeapArray<CmatToolConstant>(&heap, used);
    u32 c = 0;
    for (const CToolConstant& constant : m_material.constants) {
        if (!constant.used)
            continue;
        CmatToolConstant& out = tool->constants[c++];
        out.token = constant.token;
        out.displayName = HeapWide(&heap, constant.displayName);
        std::memcpy(out.defaultValue, constant.defaultValue, sizeof(out.defaultValue));
        out.flags = constant.flags;
        // The material keeps a minimum and a maximum per component, the record four minimums and
        // then four maximums.
        for (int i = 0; i < 4; ++i) {
            out.minValue[i] = constant.range[i][0];
            out.maxValue[i] = constant.range[i][1];
        }
    }

    tool->textureCount = u32(slotToPosition.size());
    tool->textures = HeapArray<CmatToolTexture>(&heap, slotToPosition.size());
    for (size_t slot = 0; slot < slotToPosition.size(); ++slot) {
        const CTexture& texture = m_material.textures[slotToPosition[slot]];
        CmatToolTexture& out = tool->textures[slot];
        out.texName = HeapPath(&heap, texture.name);
        out.texDefaultFile = HeapPath(&heap, texture.resourceName);
        out.flags = texture.flags;
        out.texGenCount = u32(texture.texGen.size());
        out.texGen = HeapWords(&heap, texture.texGen);
    }
    pack->SetChunk(CMAT_CHUNK_TOOL, CMAT_TOOL_VERSION, CmatToolParamsType, tool);
}

void CCompiler::WriteGrmt(IPackFile* pack) {
    CTempHeap heap(WRITER_HEAP_BLOCK);
    CmatGr* gr = HeapArray<CmatGr>(&heap, 1);
    gr->texArrayRange = u8(m_material.texArrayRange);
    gr->texCount = u8(m_material.textures.size());
    gr->texTransformRange = 0;
    gr->sortOrder = u8(m_material.sortOrder);
    gr->sortTri = u8(m_material.sortTri);
    gr->flags = m_material.flags;
    // A texture has two bits, placed by its position in the material and not by its slot: a cube
    // map at position 1 sets bit 2. The shift is kept below 32, so position 16 shares bit 0 with
    // position 0.
    for (size_t i = 0; i < m_material.textures.size(); ++i)
        if (m_material.textures[i].flags & CMAT_TEXTURE_CUBE)
            gr->texType |= 1u << ((2 * i) & 31);

    // Both arrays are indexed by quality level. A mask bit is a texture slot modulo 32.
    u32 masks[4] = {};
    bool present[4] = {};
    for (const CTechnique& technique : m_material.techniques) {
        u32 level = QualityLevel(technique.name);
        present[level] = true;
        for (const CPass& pass : technique.passes)
            for (const CEffect& effect : pass.effects)
                for (u32 sampler : effect.samplerIndex)
                    masks[level] |= 1u << (SamplerTexture(m_material, m_material.samplers[sampler]).index & 31);
    }
    // A level without a technique takes over the mask of the level below. With a low technique on
    // slot 0 and a high one on slot 1 the masks are 1 and 2, so a1 = 1, a2 = 1, a3 = 2 and the
    // stored entries are 0, 1, 3, 3.
    u32 a1 = present[1] ? masks[1] : masks[0];
    u32 a2 = present[2] ? masks[2] : a1;
    u32 a3 = present[3] ? masks[3] : a2;
    gr->textureMasks[0] = masks[0];
    gr->textureMasks[1] = a1 | masks[0];
    gr->textureMasks[2] = a1 | a2 | a3 | masks[0];
    gr->textureMasks[3] = a1 | a2 | a3 | masks[0];
    pack->SetChunk(CMAT_CHUNK_GRMT, CMAT_GRMT_VERSION, CmatGrType, gr);
}

void CCompiler::WriteDx9s(IPackFile* pack) {
    CTempHeap heap(WRITER_HEAP_BLOCK);
    CmatDx9Material* material = HeapArray<CmatDx9Material>(&heap, 1);

    // Effects are written with shader numbers, so these must be given before the technique loop
    // reads them.
    for (size_t i = 0; i < m_material.shaders.size(); ++i)
        m_material.shaders[i]->index = u32(i);

    material->samplerCount = u32(m_material.samplers.size());
    material->samplers = HeapArray<CmatDx9Sampler>(&heap, m_material.samplers.size());
    for (size_t i = 0; i < m_material.samplers.size(); ++i) {
        const CSampler& sampler = m_material.samplers[i];
        // Word 0 is a mask of the state types present and the values follow in the list's order,
        // so a type must be below 32. State 5 with value 2 gives the words 0x20, 2; without states
        // the mask stands alone and the count is 1.
        std::vector<u32> state{0};
        for (const auto& [type, value] : sampler.states) {
            state[0] |= 1u << type;
            state.push_back(value);
        }
        CmatDx9Sampler& out = material->samplers[i];
        out.textureIndex = u32(SamplerTexture(m_material, sampler).index);
        out.stateCount = u32(state.size());
        out.state = HeapWords(&heap, state);
    }

    material->shaderCount = u32(m_material.shaders.size());
    material->shaders = HeapArray<CmatDx9Shader>(&heap, m_material.shaders.size());
    for (size_t i = 0; i < m_material.shaders.size(); ++i) {
        const CShader& shader = *m_material.shaders[i];
        std::vector<std::pair<u32, u32>> constants;  // (register range, token)
        for (size_t c = 0; c < shader.constToken.size(); ++c)
            constants.emplace_back(shader.constRegister[c], shader.constToken[c]);
        // The low half of the word is the first register and the high half takes no part, so
        // 0x40000 sorts before 0x10001. Sorting pairs keeps a register and its token at the same
        // place in both arrays.
        PartitionSort(&constants, [](const std::pair<u32, u32>& entry) { return entry.first & REGISTER_MASK; });
        std::vector<u32> registers, tokens;
        for (const auto& [range, token] : constants) {
            registers.push_back(range);
            tokens.push_back(token);
        }
        CmatDx9Shader& out = material->shaders[i];
        out.tokenCount = u32(shader.tokens.size());
        out.shader = HeapWords(&heap, shader.tokens);
        out.constRegisterCount = u32(registers.size());
        out.constRegisters = HeapWords(&heap, registers);
        out.constTokenCount = u32(tokens.size());
        out.constTokens = HeapWords(&heap, tokens);
    }

    material->techniqueCount = u32(m_material.techniques.size());
    material->techniques = HeapArray<CmatDx9Technique>(&heap, m_material.techniques.size());
    for (size_t t = 0; t < m_material.techniques.size(); ++t) {
        const CTechnique& technique = m_material.techniques[t];
        CmatDx9Technique& out = material->techniques[t];
        char* name = HeapArray<char>(&heap, technique.name.size() + 1);
        std::memcpy(name, technique.name.c_str(), technique.name.size() + 1);
        out.name = name;
        out.passCount = u32(technique.passes.size());
        out.passes = HeapArray<CmatDx9Pass>(&heap, technique.passes.size());
        u32 maxPs = 0, maxVs = 0;
        for (size_t p = 0; p < technique.passes.size(); ++p) {
            for (u32 e = 0; e < CMAT_SHADER_EFFECTS; ++e) {
                const CEffect& effect = technique.passes[p].effects[e];
                CmatDx9Effect& slot = out.passes[p].effects[e];
                // Two mask words cover states 0 to 63 and the values follow, so the count is at
                // least 2. States 20 and 24 give the masks 0x01100000 and 0, then two values.
                std::vector<u32> states{0, 0};
                for (const auto& [state, value] : effect.renderStates) {
                    // A state such as 171 would set its bit in word 5, among the values or past
                    // their end, so it is left out without a message here.
                    if (state >= CMAT_BLOCK_RENDER_STATES)
                        continue;
                    states[state / 32] |= 1u << (state % 32);
                    states.push_back(value);
                }
                slot.renderStateCount = u32(states.size());
                slot.renderStates = HeapWords(&heap, states);
                slot.samplerIndexCount = u32(effect.samplerIndex.size());
                slot.samplerIndex = HeapWords(&heap, effect.samplerIndex);
                // The pixel shader is read without a test, so every slot must have one by now; the
                // vertex shader may be missing.
                slot.pixelShader = effect.pixelShader->index;
                slot.vertexShader = effect.vertexShader ? effect.vertexShader->index : CMAT_NO_VERTEX_SHADER;
                slot.texGenCount = u32(effect.texGen.size());
                slot.texGen = HeapWords(&heap, effect.texGen);
                slot.vsGenFlags = effect.vsGenFlags;
                slot.passFlags = effect.passFlags;
                // Token 0 is the version token. Its high half is the same for all shaders of a
                // kind, so the largest token is the highest version, and the u16 casts below keep
                // just that: 0xFFFF0200 becomes 0x0200. Without a vertex shader the vertex version
                // stays 0.
                maxPs = std::max(maxPs, effect.pixelShader->tokens[0]);
                if (effect.vertexShader)
                    maxVs = std::max(maxVs, effect.vertexShader->tokens[0]);
            }
        }
        out.maxPsVersion = u16(maxPs);
        out.maxVsVersion = u16(maxVs);
    }
    pack->SetChunk(CMAT_CHUNK_DX9S, CMAT_DX9S_VERSION, CmatDx9MaterialType, material);
}

}  // namespace ICmat2Compiler
