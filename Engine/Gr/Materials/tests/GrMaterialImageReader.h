// Reads a built-in compiled image back through the format's check (CmatLockChunk): its
// GRMT and DX9S chunks, techniques, shaders, constant tokens and samplers.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "Engine/Gr/Cmat/Cmat.h"
#include "Engine/Gr/Materials/GrMaterialImage.h"
#include "Services/Packfile/Packfile.h"

// Opens a compiled image from memory, keeps two of its chunks locked for the object's lifetime and
// answers queries on them. Check Valid first: the queries use the chunk pointers without testing
// them. The usual path goes from a technique name to its base effect, then from the effect's
// indices to its shader and samplers. Returned pointers and references lead into the locked chunks
// and must not outlive the reader.
class CGrMaterialImageReader {
public:
    explicit CGrMaterialImageReader(const SGrMaterialImage& image) {
        m_pack = PackFileCreateFromMemory(0, image.bytes, image.data);
        // An early return leaves both chunk pointers null, so Valid answers false and the
        // destructor does nothing.
        if (!m_pack)
            return;
        // The upgrade runs before the locks, so the chunk pointers are taken from the pack after
        // it.
        CmatFileUpgrade(m_pack, u"built-in");
        m_gr = static_cast<const CmatGr*>(CmatLockChunk(m_pack, u"built-in", CMAT_CHUNK_GRMT));
        m_dx9 = static_cast<const CmatDx9Material*>(CmatLockChunk(m_pack, u"built-in", CMAT_CHUNK_DX9S));
    }
    // Only chunks that were locked are unlocked, and the pack is released last because the unlocks
    // go through it.
    ~CGrMaterialImageReader() {
        if (m_gr)
            m_pack->UnlockChunk(CMAT_CHUNK_GRMT);
        if (m_dx9)
            m_pack->UnlockChunk(CMAT_CHUNK_DX9S);
        if (m_pack)
            m_pack->Release();
    }
    // A copy would unlock the same chunks and release the same pack a second time.
    CGrMaterialImageReader(const CGrMaterialImageReader&) = delete;
    CGrMaterialImageReader& operator=(const CGrMaterialImageReader&) = delete;

    bool Valid() const { return m_gr && m_dx9; }
    const CmatGr& Gr() const { return *m_gr; }
    const CmatDx9Material& Dx9() const { return *m_dx9; }

    std::vector<std::string> TechniqueNames() const {
        std::vector<std::string> names;
        for (u32 i = 0; i < m_dx9->techniqueCount; ++i)
            names.emplace_back(m_dx9->techniques[i].name);
        return names;
    }
    // The base effect of the technique's first pass; null when there is no such technique.
    const CmatDx9Effect* BaseEffect(const char* technique) const {
        for (u32 i = 0; i < m_dx9->techniqueCount; ++i) {
            const CmatDx9Technique& t = m_dx9->techniques[i];
            // A technique without passes counts as not found, since passes[0] would not exist.
            if (!std::strcmp(t.name, technique) && t.passCount)
                return &t.passes[0].effects[0];
        }
        return nullptr;
    }
    const CmatDx9Shader* Shader(u32 index) const {
        return index < m_dx9->shaderCount ? &m_dx9->shaders[index] : nullptr;
    }
    // The texture slot the sampler register reads.
    int SamplerTexture(const CmatDx9Effect& effect, u32 reg) const {
        // A register leads to a sampler through samplerIndex, so both the register and the index
        // it yields are bounds-checked.
        if (reg >= effect.samplerIndexCount || effect.samplerIndex[reg] >= m_dx9->samplerCount)
            return -1;
        return int(m_dx9->samplers[effect.samplerIndex[reg]].textureIndex);
    }
    // A sampler state the sampler sets, or -1.
    long long SamplerState(const CmatDx9Effect& effect, u32 reg, u32 state) const {
        if (reg >= effect.samplerIndexCount || effect.samplerIndex[reg] >= m_dx9->samplerCount)
            return -1;
        const CmatDx9Sampler& sampler = m_dx9->samplers[effect.samplerIndex[reg]];
        // state[0] is a bit mask of the states that are set; their values follow it, packed in
        // ascending state order.
        if (!sampler.stateCount || !(sampler.state[0] & (1u << state)))
            return -1;
        // The value's position is 1 plus the number of set bits below this state. With states 1, 2
        // and 5 set, state 5 is at 1 + 2 = 3.
        u32 value = 1;
        for (u32 s = 0; s < state; ++s)
            value += (sampler.state[0] >> s) & 1;
        return value < sampler.stateCount ? sampler.state[value] : -1;
    }

    // Calls set(state, value) for each sampler state the sampler sets.
    template <class Set>
    void ForEachSamplerState(const CmatDx9Effect& effect, u32 reg, Set set) const {
        // States are visited in ascending order up to 13, the last number in D3DSAMPLERSTATETYPE;
        // those whose mask bit is clear are skipped.
        for (u32 state = 0; state <= 13; ++state) {
            long long value = SamplerState(effect, reg, state);
            if (value >= 0)
                set(state, u32(value));
        }
    }

private:
    IPackFile* m_pack = nullptr;
    const CmatGr* m_gr = nullptr;
    const CmatDx9Material* m_dx9 = nullptr;
};
