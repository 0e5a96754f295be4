// The shader cache of a device context. It keeps two kinds of things alive between frames:
//
// - shader data: the token streams and constant tables of precompiled material shaders.
//   Equal data are stored once, reference counted and known by a shader data id; ids are
//   reused, the most recently freed first. A pixel shader's device object is made on first
//   use.
// - vertex-shader entries, one per distinct DxVertexShaderKey: the device's vertex shader
//   (generated for the key, or made from precompiled data) and its constant list. When the
//   device refuses a generated shader the cache generates simpler ones (fewer omni lights,
//   then fewer directional lights, then without haze) until one is accepted; the entry
//   keeps the key it was asked for, so the next request finds the reduced shader at once.
//
// Generated entries live as long as the cache; entries of precompiled data die with the
// last reference to the data. A handed-out constant list stays valid until its entry or
// data goes; callers read it at once. Back end's thread only; nothing is locked.
#pragma once

#include "Core/Collections/Hash.h"
#include "Engine/Gr/Dx9/Dx9ShaderGen.h"
#include "Services/Handle/RefObject.h"

namespace IDx9 {

class IDxShaderCache {
public:
    using DxVertexShaderKey = IDx9::DxVertexShaderKey;  // shared with the generator

    // One precompiled shader as a material's shader chunk describes it. On the stack with the
    // caller's pointers it serves as a lookup key.
    struct DxShaderDataKey : CRefObject {
        u32 tokenCount = 0;
        const u32* tokens = nullptr;
        u32 constRegisterCount = 0;
        const u32* constRegisters = nullptr;  // first register in the low 16 bits, count in the high 16
        u32 constTokenCount = 0;
        const u32* constTokens = nullptr;  // one name token per register word

        u32 GetHash() const;
        bool operator==(const DxShaderDataKey& other) const;
    };

    struct DxShaderData : DxShaderDataKey {
        i32 id = -1;
        u32 isPixelShader = 0;    // the first token is a pixel-shader version
        TFArray<u32> shaderData;  // register words, name tokens, tokens: the key points here
        THashLink<DxShaderData> hashLink;
    };

    struct DxVertexShaderEntry;

    struct DxVertexShaderData : DxShaderData {
        DxVertexShaderData();
        TList<DxVertexShaderEntry> entries;  // made from this data
    };

    struct DxPixelShaderData : DxShaderData {
        ~DxPixelShaderData() override;
        DxConstantList constants;                             // sorted by name
        Platform::IDirect3DPixelShader9* pixelShader = nullptr;  // made on the first request
    };

    struct DxVertexShaderEntry : DxVertexShaderKey {
        static void* operator new(size_t bytes) { return MemAlloc(bytes, false, __FILE__, __LINE__); }
        static void operator delete(void* ptr) { MemFree(ptr); }
        DxConstantList constants;
        Platform::IDirect3DVertexShader9* vertexShader = nullptr;  // null when creation failed
        TLink<DxVertexShaderEntry> dataLink;  // in its data's entries (unlinked when generated)
        THashLink<DxVertexShaderEntry> hashLink;
    };

    static void* operator new(size_t bytes) { return MemAlloc(bytes, false, __FILE__, __LINE__); }
    static void operator delete(void* ptr) { MemFree(ptr); }

    TFArray<u32> m_output;  // the token buffer every generation writes into
    Platform::IDirect3DDevice9* device = nullptr;
    THash<DxVertexShaderEntry, DxVertexShaderKey> vertexShaders;
    TFArray<DxShaderData*> m_shaderData;  // by shader data id; null: a free id
    TFArray<u32> freeIds;                 // released ids, the last pushed reused first
    THash<DxShaderData, DxShaderDataKey> vertexData;
    THash<DxShaderData, DxShaderDataKey> pixelData;
    // The generator; tests put a recording one here.
    bool (*generate)(TFArray<u32>* output, DxConstantList* constants, const DxVertexShaderKey& key, u32 boneCount,
                     u32 fileId) = Dx9ShaderGenGenerate;
};

}  // namespace IDx9

// A new empty cache over device (which must outlive it).
IDx9::IDxShaderCache* Dx9ShaderCacheCreate(Platform::IDirect3DDevice9* device);
// Destroys every entry, every data object (releasing their device shaders) and the cache;
// null is allowed.
void Dx9ShaderCacheDestroy(IDx9::IDxShaderCache* cache);
// The shader data id of a precompiled shader with one more reference. Data from files: a
// record without tokens, or with register words and name tokens that do not pair up or name
// a register count outside 1-4 (the bone palette excepted), is refused with an Error line
// and -1.
i32 Dx9ShaderCacheAddShader(IDx9::IDxShaderCache* cache, const IDx9::IDxShaderCache::DxShaderDataKey* shader);
// Gives back one reference; the last one frees the id and destroys the entries made from it.
void Dx9ShaderCacheReleaseShader(IDx9::IDxShaderCache* cache, i32 id);
// The device pixel shader of pixel-shader data, made on the first request, and its constant
// list in *list. Null (with a throttled Error line) when the device refuses the stream.
Platform::IDirect3DPixelShader9* Dx9ShaderCacheGetPixelShader(IDx9::IDxShaderCache* cache,
                                                              const DxConstantList** list, i32 pixelShaderId);
// The vertex shader of a key and its constant list in *list: precompiled data (vertexShaderId
// >= 0; genKey, vertexFlags and texGen are then ignored) or generated. Null when no variant
// could be created. boneCount and fileId go to the generator only.
Platform::IDirect3DVertexShader9* Dx9ShaderCacheGetVertexShader(IDx9::IDxShaderCache* cache,
                                                                const DxConstantList** list, i32 vertexShaderId,
                                                                u32 genKey, u32 vertexFlags, u32 texGenCount,
                                                                const u32* texGen, u32 boneCount, u32 fileId);

// The cache as the context's shader selection reaches it (Dx9ShaderHooks).
void Dx9ShaderCacheContextCreate(IDx9::DxContext* context);
void Dx9ShaderCacheContextDestroy(IDx9::DxContext* context);
Platform::IDirect3DVertexShader9* Dx9ShaderCacheContextVertexShader(IDx9::DxContext* context,
                                                                    const DxShaderConstant** list, u32* listCount,
                                                                    i32 vertexShaderId, u32 genKey, u32 vertexFlags,
                                                                    u32 texGenCount, const u32* texGen, u32 maxBones,
                                                                    u32 fileId);
