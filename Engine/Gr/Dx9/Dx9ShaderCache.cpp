// The shader cache: shared precompiled shader data by id, vertex-shader entries by key, and
// the reduction of generated shaders the device refuses.
#include <algorithm>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Cmat/Cmat.h"
#include "Engine/Gr/Dx9/Dx9ShaderCache.h"

using IDx9::DxContext;
using IDx9::IDxShaderCache;
using Platform::IDirect3DPixelShader9;
using Platform::IDirect3DVertexShader9;

namespace {

using DxShaderDataKey = IDxShaderCache::DxShaderDataKey;
using DxShaderData = IDxShaderCache::DxShaderData;
using DxVertexShaderData = IDxShaderCache::DxVertexShaderData;
using DxPixelShaderData = IDxShaderCache::DxPixelShaderData;
using DxVertexShaderEntry = IDxShaderCache::DxVertexShaderEntry;

constexpr u32 HASH_SLOTS = 8;
constexpr u32 GROW_STEP = 64;
// The first word of a D3D9 stream is its version, with 0xFFFF in the high half for pixel shaders
// and 0xFFFE for vertex shaders. So ps_2_0, 0xFFFF0200, is at or above this bound and vs_2_0,
// 0xFFFE0200, is below it.
constexpr u32 PIXEL_VERSION_FIRST = 0xFFFF0000;
constexpr u32 REGISTER_COUNT_SHIFT = 16;
constexpr u32 REGISTER_COUNT_MOST = 4;

// A zero count compares equal without touching the pointers, so empty arrays may be null on either
// side.
bool SameWords(const u32* a, const u32* b, u32 count) { return !count || !memcmp(a, b, count * sizeof(u32)); }

IDxShaderCache* CacheOf(DxContext* context) { return static_cast<IDxShaderCache*>(context->shaderCache); }

// Name and register count of pair i, for a record whose counts agree.
bool RegisterCountFits(u32 nameToken, u32 registerWord) {
    // The word 0x00040010 means four registers from c16 and fits. A count of 0 or 5 fits only for
    // the bone palette, whose size is not bounded here.
    u32 count = registerWord >> REGISTER_COUNT_SHIFT;
    return (count > 0 && count <= REGISTER_COUNT_MOST) || Dx9ConstantFromToken(nameToken) == DX_CONST_BONES;
}

// The constant list of precompiled data: {name, register word} pairs sorted by name.
void BuildConstantList(const DxShaderData& data, DxConstantList* list) {
    // Emptied before the check, so a record whose counts disagree leaves an empty list and not the
    // previous contents.
    list->SetCount(0);
    if (!ASSERT(data.constRegisterCount == data.constTokenCount))
        return;
    for (u32 i = 0; i < data.constRegisterCount; ++i) {
        ASSERT(RegisterCountFits(data.constTokens[i], data.constRegisters[i]));
        DxShaderConstant entry{Dx9ConstantFromToken(data.constTokens[i]), data.constRegisters[i], false, {}};
        // The low half is the first register: 0x0004000A gives 10. The initial value is then
        // looked up by that register in the shader's own tokens.
        const u32 reg = entry.registerWord & 0xFFFF;
        entry.hasInitial = CmatShaderInitialValue(data.tokens, data.tokenCount, reg, entry.initial);
        list->Add(entry);
    }
    // The pairs arrive in the order of the record, so the list is sorted once after the last one.
    // Entries with equal names end up in no particular order.
    std::sort(list->Ptr(), list->Ptr() + list->Count(),
              [](const DxShaderConstant& a, const DxShaderConstant& b) { return a.name < b.name; });
}

// Both clean-up loops take the head of a container until it is empty, so they end only because
// this unhooks the entry from the hash and from its data's list. The hash link is a member of the
// entry, hence Remove before delete.
void DestroyEntry(IDxShaderCache* cache, DxVertexShaderEntry* entry) {
    if (entry->vertexShader)
        entry->vertexShader->Release();
    cache->vertexShaders.Remove(entry);
    delete entry;  // leaves its data's list with its link
}

// An id in range can still give null, because releasing the last reference leaves a null slot
// behind. Callers therefore check the result too.
DxShaderData* DataAt(IDxShaderCache* cache, i32 id) {
    if (!ASSERT(id >= 0 && u32(id) < cache->m_shaderData.Count()))
        return nullptr;
    return cache->m_shaderData[u32(id)];
}

// Lowers the light counts, then drops haze: false when nothing is left to drop.
bool ReduceKey(u32* genKey) {
    // Each call takes one step, and a light count is lowered only while its field is not zero, so
    // the subtraction cannot borrow from the bits beside it. With two omni lights and one
    // directional light, three calls remove the omni lights first and then the directional one.
    if (*genKey & IDx9::DX_GEN_OMNI_LIGHTS_MASK)
        *genKey -= IDx9::DX_GEN_OMNI_LIGHT_ONE;
    else if (*genKey & IDx9::DX_GEN_DIR_LIGHTS_MASK)
        *genKey -= 1;
    else if (*genKey & IDx9::DX_GEN_HAZE_MASK)
        *genKey &= ~0xFFu;
    else
        return false;
    return true;
}

// The reduction works on a copy of the key. The entry itself stays hashed under the key that was
// requested, which must not change while it is in the table.
void Generate(IDxShaderCache* cache, DxVertexShaderEntry* entry, u32 boneCount, u32 fileId) {
    IDx9::DxVertexShaderKey key = *entry;
    for (;;) {
        // Both outputs are emptied for every attempt, because the generator appends to the
        // constant list and the constants of a refused shader would otherwise stay in it.
        cache->m_output.SetCount(0);
        entry->constants.SetCount(0);
        if (cache->generate(&cache->m_output, &entry->constants, key, boneCount, fileId) &&
            !Platform::FAILED(cache->device->CreateVertexShader(cache->m_output.Ptr(), &entry->vertexShader)))
            return;
        // Cleared on every failed attempt, so giving up leaves an entry with a null shader, which
        // is what later requests for the key then receive.
        entry->vertexShader = nullptr;
        LogWrite(LOG_TYPE_ERROR, "Failed to create vertex shader, reducing complexity.\n");
        if (!ReduceKey(&key.genKey))
            return;
    }
}

}  // namespace

// ---- Keys ----

u32 IDx9::DxVertexShaderKey::GetHash() const {
    // XOR ignores the order of the texGen words, two equal words cancel out, and texGenCount is
    // not mixed in. Different keys may therefore share a hash, and operator== tells them apart.
    u32 hash = genKey ^ vertexFlags ^ u32(vertexShaderId);
    for (u32 i = 0; i < texGenCount && i < DX_TEXGEN_MAX; ++i)
        hash ^= texGen[i];
    return hash;
}

// Only the first texGenCount words take part, so leftovers behind them do not matter. The counts
// are compared first, which makes this key's count, capped to the array, right for both.
bool IDx9::DxVertexShaderKey::operator==(const DxVertexShaderKey& other) const {
    return genKey == other.genKey && vertexFlags == other.vertexFlags && vertexShaderId == other.vertexShaderId &&
           texGenCount == other.texGenCount && SameWords(texGen, other.texGen, std::min(texGenCount, DX_TEXGEN_MAX));
}

// The hash covers the words and not the pointers, so a key on the stack finds stored data whose
// pointers lead into its own copy.
u32 DxShaderDataKey::GetHash() const {
    // One running value through the three arrays.
    u32 hash = MemHash(tokens, tokenCount * 4);
    hash = MemHash(constRegisters, constRegisterCount * 4, hash);
    return MemHash(constTokens, constTokenCount * 4, hash);
}

// All three counts are compared before any array, so no comparison reads past the end of the
// shorter one.
bool DxShaderDataKey::operator==(const DxShaderDataKey& other) const {
    return tokenCount == other.tokenCount && constRegisterCount == other.constRegisterCount &&
           constTokenCount == other.constTokenCount && SameWords(tokens, other.tokens, tokenCount) &&
           SameWords(constRegisters, other.constRegisters, constRegisterCount) &&
           SameWords(constTokens, other.constTokens, constTokenCount);
}

// The list reaches the link inside an entry through this offset, so it has to be set before the
// first entry is linked.
IDxShaderCache::DxVertexShaderData::DxVertexShaderData() {
    entries.SetLinkOffset(static_cast<int>(offsetof(DxVertexShaderEntry, dataLink)));
}

IDxShaderCache::DxPixelShaderData::~DxPixelShaderData() {
    // Null until a request has succeeded, so data that was never drawn with has nothing to
    // release.
    if (pixelShader)
        pixelShader->Release();
}

// ---- Life ----

IDxShaderCache* Dx9ShaderCacheCreate(Platform::IDirect3DDevice9* device) {
    auto* cache = new IDxShaderCache();
    cache->device = device;
    cache->m_output.SetGrowStep(GROW_STEP);
    cache->m_shaderData.SetGrowStep(GROW_STEP);
    cache->freeIds.SetGrowStep(GROW_STEP);
    cache->vertexShaders.Initialize(HASH_LINK_OFFSET(DxVertexShaderEntry, hashLink), HASH_SLOTS);
    // Both data tables use the same hashLink member, so a data object can be in only one of them.
    // Its isPixelShader decides which, and removal must choose by the same flag.
    cache->vertexData.Initialize(HASH_LINK_OFFSET(DxShaderData, hashLink), HASH_SLOTS);
    cache->pixelData.Initialize(HASH_LINK_OFFSET(DxShaderData, hashLink), HASH_SLOTS);
    return cache;
}

void Dx9ShaderCacheDestroy(IDxShaderCache* cache) {
    if (!cache)
        return;
    // Entries go before the data: those made from precompiled data are linked into a list that
    // lives inside the data object.
    while (DxVertexShaderEntry* entry = cache->vertexShaders.Head())
        DestroyEntry(cache, entry);
    for (u32 id = 0; id < cache->m_shaderData.Count(); ++id) {
        DxShaderData* data = cache->m_shaderData[id];
        if (!data)
            continue;
        (data->isPixelShader ? cache->pixelData : cache->vertexData).Remove(data);
        data->m_refCount = 0;  // the cache goes: whatever still refers to the data is gone too
        delete data;
    }
    delete cache;
}

// ---- Shader data ----

i32 Dx9ShaderCacheAddShader(IDxShaderCache* cache, const DxShaderDataKey* shader) {
    // All checks come before any allocation or reference, so a refusal leaves the cache unchanged.
    // This one also guarantees that tokens[0] can be read below.
    if (!shader || !shader->tokenCount || !shader->tokens) {
        LogWrite(LOG_TYPE_ERROR, "Precompiled shader without tokens refused.");
        return -1;
    }
    if (shader->constRegisterCount != shader->constTokenCount) {
        LogWrite(LOG_TYPE_ERROR, "Precompiled shader with %u register words for %u constant names refused.",
                 shader->constRegisterCount, shader->constTokenCount);
        return -1;
    }
    for (u32 i = 0; i < shader->constRegisterCount; ++i) {
        if (!RegisterCountFits(shader->constTokens[i], shader->constRegisters[i])) {
            LogWrite(LOG_TYPE_ERROR, "Precompiled shader constant 0x%08x with %u registers refused.",
                     shader->constTokens[i], shader->constRegisters[i] >> REGISTER_COUNT_SHIFT);
            return -1;
        }
    }
    bool pixel = shader->tokens[0] >= PIXEL_VERSION_FIRST;
    auto& hash = pixel ? cache->pixelData : cache->vertexData;
    // Equal content gives the same id with one more reference, so each successful add needs its
    // own release.
    if (DxShaderData* found = hash.Find(*shader)) {
        found->AddRef();
        return found->id;
    }
    DxShaderData* data = nullptr;
    if (pixel)
        data = new DxPixelShaderData();
    else
        data = new DxVertexShaderData();
    data->isPixelShader = pixel;
    data->tokenCount = shader->tokenCount;
    data->constRegisterCount = shader->constRegisterCount;
    data->constTokenCount = shader->constTokenCount;
    // Sized once, before any pointer into it is taken, since a later growth could move the words.
    // With 2 register words, 2 names and 50 tokens it holds 54 words, and the three parts start at
    // 0, 2 and 4.
    data->shaderData.SetCount(shader->constRegisterCount + shader->constTokenCount + shader->tokenCount);
    u32* curr = data->shaderData.Ptr();
    auto copy = [&curr](const u32* source, u32 count) {
        if (count)
            memcpy(curr, source, count * sizeof(u32));
        const u32* placed = curr;
        curr += count;
        return placed;
    };
    data->constRegisters = copy(shader->constRegisters, shader->constRegisterCount);
    data->constTokens = copy(shader->constTokens, shader->constTokenCount);
    data->tokens = copy(shader->tokens, shader->tokenCount);
    ASSERT(curr == data->shaderData.Ptr() + data->shaderData.Count());
    // With ids 0 to 2 in use and none free, the new id is 3. If id 1 had just been released, it
    // would be 1 again.
    u32 id = cache->freeIds.Count() ? cache->freeIds.Pop() : cache->m_shaderData.Count();
    cache->m_shaderData.GrowCount(id + 1, true);
    cache->m_shaderData[id] = data;
    data->id = i32(id);
    // The hash reads the counts and the copied arrays, so it can be taken only after they are
    // filled in.
    hash.Insert(data, data->GetHash());
    data->AddRef();
    return data->id;
}

void Dx9ShaderCacheReleaseShader(IDxShaderCache* cache, i32 id) {
    DxShaderData* data = DataAt(cache, id);
    if (!ASSERT(data))
        return;
    // For the last reference the slot, the entries and the hash link are cleared before Release,
    // because they are reached through the object. With more references only the count drops.
    if (data->m_refCount == 1) {
        cache->m_shaderData[u32(id)] = nullptr;
        cache->freeIds.Add(u32(id));
        if (!data->isPixelShader) {
            auto* vertex = static_cast<DxVertexShaderData*>(data);
            while (DxVertexShaderEntry* entry = vertex->entries.Head())
                DestroyEntry(cache, entry);
        }
        (data->isPixelShader ? cache->pixelData : cache->vertexData).Remove(data);
    }
    data->Release();
}

IDirect3DPixelShader9* Dx9ShaderCacheGetPixelShader(IDxShaderCache* cache, const DxConstantList** list,
                                                    i32 pixelShaderId) {
    DxShaderData* data = DataAt(cache, pixelShaderId);
    if (!ASSERT(data) || !ASSERT(data->id == pixelShaderId) || !ASSERT(data->isPixelShader))
        return nullptr;
    auto* pixel = static_cast<DxPixelShaderData*>(data);
    if (!pixel->pixelShader) {
        // The tokens come from a material file, which a script may name: a refusal is not
        // fatal but a null shader, which makes the technique unfit when it is built (the
        // material falls back to its fixed-function description), and is asked again later.
        Platform::HRESULT result = cache->device->CreatePixelShader(pixel->tokens, &pixel->pixelShader);
        if (Platform::FAILED(result)) {
            pixel->pixelShader = nullptr;
            LogWriteOnce(LOG_TYPE_ERROR, __FILE__, __LINE__, "Precompiled pixel shader %d refused: %s.",
                         pixelShaderId, Platform::D3d9ResultName(result));
        } else {
            // Built only after the device has accepted the stream, so a refused shader hands out
            // an empty list together with its null shader.
            BuildConstantList(*pixel, &pixel->constants);
        }
    }
    *list = &pixel->constants;
    return pixel->pixelShader;
}

// ---- Vertex shaders ----

IDirect3DVertexShader9* Dx9ShaderCacheGetVertexShader(IDxShaderCache* cache, const DxConstantList** list,
                                                      i32 vertexShaderId, u32 genKey, u32 vertexFlags,
                                                      u32 texGenCount, const u32* texGen, u32 boneCount, u32 fileId) {
    // For a precompiled id the other fields stay zero, so requests that differ only in genKey,
    // vertexFlags or texGen share one entry.
    IDx9::DxVertexShaderKey key{};
    key.vertexShaderId = vertexShaderId;
    if (vertexShaderId == -1) {
        if (!ASSERT(texGenCount <= IDx9::DX_TEXGEN_MAX))
            return nullptr;
        key.genKey = genKey;
        key.vertexFlags = vertexFlags;
        key.texGenCount = texGenCount;
        if (texGenCount)
            memcpy(key.texGen, texGen, texGenCount * sizeof(u32));
    }
    // A hit may be an entry whose shader is null: a key that failed once is answered from here and
    // not created again.
    if (DxVertexShaderEntry* found = cache->vertexShaders.Find(key)) {
        *list = &found->constants;
        return found->vertexShader;
    }
    // A precompiled id must name vertex data that exists.
    DxShaderData* data = nullptr;
    if (vertexShaderId != -1) {
        data = DataAt(cache, vertexShaderId);
        if (!ASSERT(data) || !ASSERT(!data->isPixelShader) || !ASSERT(data->id == vertexShaderId))
            return nullptr;
    }
    auto* entry = new DxVertexShaderEntry();
    // The entry is inserted under the requested key before anything is created, so a failure is
    // remembered as well.
    static_cast<IDx9::DxVertexShaderKey&>(*entry) = key;
    entry->constants.SetGrowStep(GROW_STEP / 2);  // pairs of words
    cache->vertexShaders.Insert(entry, key.GetHash());
    if (data) {
        // This link lets the release of the data find and destroy the entry. A generated entry is
        // not linked and stays until the cache is destroyed.
        static_cast<DxVertexShaderData*>(data)->entries.Link(entry);
        BuildConstantList(*data, &entry->constants);
        // There is no simpler variant of precompiled tokens to try, so one refusal leaves the
        // shader null.
        if (Platform::FAILED(cache->device->CreateVertexShader(data->tokens, &entry->vertexShader)))
            entry->vertexShader = nullptr;
    } else {
        Generate(cache, entry, boneCount, fileId);
    }
    *list = &entry->constants;
    return entry->vertexShader;
}

// ---- The context's cache ----

void Dx9ShaderCacheContextCreate(DxContext* context) { context->shaderCache = Dx9ShaderCacheCreate(context->device); }

void Dx9ShaderCacheContextDestroy(DxContext* context) {
    Dx9ShaderCacheDestroy(CacheOf(context));
    // Cleared so that a later request stops at the null check and does not reach the deleted
    // cache.
    context->shaderCache = nullptr;
}

IDirect3DVertexShader9* Dx9ShaderCacheContextVertexShader(DxContext* context, const DxShaderConstant** list,
                                                          u32* listCount, i32 vertexShaderId, u32 genKey,
                                                          u32 vertexFlags, u32 texGenCount, const u32* texGen,
                                                          u32 maxBones, u32 fileId) {
    *list = nullptr;
    *listCount = 0;
    IDxShaderCache* cache = CacheOf(context);
    if (!ASSERT(cache))
        return nullptr;
    const DxConstantList* constants = nullptr;
    IDirect3DVertexShader9* shader = Dx9ShaderCacheGetVertexShader(cache, &constants, vertexShaderId, genKey,
                                                                   vertexFlags, texGenCount, texGen, maxBones, fileId);
    // Still null only when the lookup returned early on a failed check. A refused shader does have
    // a list, so a null result can come with a non-null list pointer.
    if (constants) {
        *list = constants->Ptr();
        *listCount = constants->Count();
    }
    return shader;
}
