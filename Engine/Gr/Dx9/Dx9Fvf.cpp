// Vertex-flag words from core vertex formats, their declarations and the per-context
// table of declarations.
#include "Engine/Gr/Dx9/Dx9Fvf.h"

#include "Core/Basics/Assert.h"
#include "Core/Collections/Hash.h"
#include "Engine/Gr/Dx9/Dx9Shader.h"
#include "Engine/Gr/GrDdi.h"

using IDx9::DxContext;
using namespace Platform;

namespace {

// Turns a core vertex format into a flag word, the word into a Direct3D element list, and keeps
// the resulting declarations per context. Setting a declaration looks the word up in the context's
// hash table and creates the declaration on a miss, so each distinct word costs one device object.
// The table hangs off the context as an untyped pointer, null until the first set and again after
// a release. Shader selection reaches the same path through a hook installed during static
// initialisation.
constexpr u32 DX9_FVF_TEXCOUNT_SHIFT = 8;
constexpr u32 DX9_DECL_GROW_STEP = 32;
constexpr u32 DX9_DECL_HASH_SLOTS = 8;

// Core bits to word bits, applied in order; an entry applies when all its core bits are
// present and consumes them.
struct FvfMapping {
    u32 core, word;
};
// The grouped position must stand before the plain one: were the plain entry first, it would
// consume the position bit and leave the group bit unmatched.
constexpr FvfMapping FVF_MAPPING[] = {
    {GR_FVF_POSITION | GR_FVF_GROUP, D3DFVF_XYZB1 | D3DFVF_LASTBETA_D3DCOLOR},
    {GR_FVF_POSITION, D3DFVF_XYZ},
    {GR_FVF_NORMAL, D3DFVF_NORMAL},
    {GR_FVF_TANGENT, D3DFVF_TANGENT},
    {GR_FVF_BITANGENT, D3DFVF_BITANGENT},
    {GR_FVF_DIFFUSE, D3DFVF_DIFFUSE},
    {GR_FVF_WEIGHTS, D3DFVF_WEIGHTS},
    {GR_FVF_TANGENT_FRAME, D3DFVF_TANGENT_FRAME},
};

constexpr u32 D3DFVF_SEPARATE_FRAME = D3DFVF_NORMAL | D3DFVF_TANGENT | D3DFVF_BITANGENT;

// One declaration of the context's table, keyed by its word.
class DeclKey {
public:
    explicit DeclKey(u32 fvf) : m_fvf(fvf) {}
    // Hashes only the word, so a bare key used for a lookup and a stored entry with the same word
    // give the same hash.
    u32 GetHash() const { return MemHash(&m_fvf, sizeof(m_fvf)); }
    bool operator==(const DeclKey& other) const { return m_fvf == other.m_fvf; }

protected:
    u32 m_fvf;
};

struct DeclEntry : DeclKey {
    explicit DeclEntry(u32 fvf) : DeclKey(fvf) {}
    IDirect3DVertexDeclaration9* declaration = nullptr;  // one reference
    THashLink<DeclEntry> link;
};

using DeclTable = THash<DeclEntry, DeclKey>;

DeclTable* Table(DxContext* context) { return static_cast<DeclTable*>(context->declarationHash); }

// Packs elements without padding: each starts where the previous one ended, so the caller's
// running offset ends up as the vertex size of that stream.
void Append(TFArray<D3DVERTEXELEMENT9>* elements, u32 stream, u32* offset, u8 type, u8 usage, u8 index, u32 size) {
    elements->Add({WORD(stream), WORD(*offset), type, 0, usage, index});
    *offset += size;
}

void SetDeclarationHook(DxContext* context, u32 fvf) { Dx9FvfSetDeclaration(context, fvf); }

// Shader selection sets declarations through its hooks.
[[maybe_unused]] const bool s_hookEntered = [] {
    Dx9ShaderHooksGet().setDeclaration = SetDeclarationHook;
    return true;
}();

}  // namespace

bool Dx9FvfIsDrawable(u32 grfvf) {
    if (!(grfvf & GR_FVF_POSITION))
        return false;
    return !(grfvf & GR_FVF_TANGENT_FRAME) || !(grfvf & GR_FVF_SEPARATE_FRAME);
}

// For example, position, normal and two texture sets give 0x2 | 0x10 | 2 << 8 = 0x212.
u32 Dx9FvfFromGrFvf(u32 grfvf) {
    if (grfvf & GR_FVF_TANGENT_FRAME)
        ASSERT(!(grfvf & (GR_FVF_NORMAL | GR_FVF_TANGENT | GR_FVF_BITANGENT)));
    u32 fvf = GR_FVF_TEXCOORD_COUNT(grfvf) << DX9_FVF_TEXCOUNT_SHIFT;
    u32 currFlag = grfvf & ~u32(GR_FVF_TEXCOORD_MASK);
    for (const FvfMapping& entry : FVF_MAPPING) {
        if (!currFlag)
            break;
        if ((currFlag & entry.core) == entry.core) {
            fvf |= entry.word;
            currFlag &= ~entry.core;
        }
    }
    // Leftover bits have no mapping, such as a group bit without a position.
    ASSERT(!currFlag);
    return fvf;
}

IDirect3DVertexDeclaration9* Dx9FvfCreateDeclaration(DxContext* context, u32 fvf) {
    TFArray<D3DVERTEXELEMENT9> elements;
    elements.SetGrowStep(DX9_DECL_GROW_STEP);
    u32 offset = 0;
    Append(&elements, 0, &offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0, 12);
    if (fvf & D3DFVF_WEIGHTS)
        Append(&elements, 0, &offset, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BLENDWEIGHT, 0, 4);
    // Compares the whole position field, because 0x6 shares bit 0x2 with the plain position and a
    // simple bit test would match both.
    if ((fvf & D3DFVF_POSITION_MASK) == D3DFVF_XYZB1)
        Append(&elements, 0, &offset, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0, 4);
    if (fvf & D3DFVF_NORMAL)
        Append(&elements, 0, &offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0, 12);
    if (fvf & D3DFVF_DIFFUSE)
        Append(&elements, 0, &offset, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0, 4);
    if (fvf & D3DFVF_TANGENT)
        Append(&elements, 0, &offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TANGENT, 0, 12);
    if (fvf & D3DFVF_BITANGENT)
        Append(&elements, 0, &offset, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_BINORMAL, 0, 12);
    if (fvf & D3DFVF_TANGENT_FRAME) {
        Append(&elements, 0, &offset, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_NORMAL, 0, 4);
        Append(&elements, 0, &offset, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_TANGENT, 0, 4);
        Append(&elements, 0, &offset, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_BINORMAL, 0, 4);
    }
    // For word 0x212 the position is at 0, the normal at 12 and the texture sets at 24 and 32, 40
    // bytes in all.
    u32 texCount = (fvf & D3DFVF_TEXCOUNT_MASK) >> DX9_FVF_TEXCOUNT_SHIFT;
    for (u32 set = 0; set < texCount; ++set)
        Append(&elements, 0, &offset, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, u8(set), 8);
    if (fvf & D3DFVF_INSTANCED) {
        // Stream 1 has its own offset from 0. The matrix rows take the texture-coordinate indices
        // after the mesh's own sets: with two sets, rows 0 to 2 become indices 2 to 4 at offsets
        // 0, 16 and 32.
        u32 instanceOffset = 0;
        for (u32 row = 0; row < 3; ++row)
            Append(&elements, 1, &instanceOffset, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, u8(texCount + row), 16);
    }
    elements.Add(D3DDECL_END());
    IDirect3DVertexDeclaration9* declaration = nullptr;
    if (!context->device || FAILED(context->device->CreateVertexDeclaration(elements.Ptr(), &declaration)))
        return nullptr;
    return declaration;
}

HRESULT Dx9FvfSetDeclaration(DxContext* context, u32 fvf) {
    if (fvf & D3DFVF_TANGENT_FRAME)
        ASSERT(!(fvf & D3DFVF_SEPARATE_FRAME));
    DeclTable* table = Table(context);
    if (!table) {
        void* block = MemAlloc(sizeof(DeclTable), false, __FILE__, __LINE__);
        table = new (block) DeclTable();
        table->Initialize(HASH_LINK_OFFSET(DeclEntry, link), DX9_DECL_HASH_SLOTS);
        context->declarationHash = table;
    }
    DeclEntry* entry = table->Find(DeclKey(fvf));
    if (!entry) {
        // Created before the entry, so a failure leaves nothing in the table and no stored entry
        // holds a null declaration; the release loop relies on that.
        IDirect3DVertexDeclaration9* declaration = Dx9FvfCreateDeclaration(context, fvf);
        if (!declaration)
            return 0;
        entry = new (MemAlloc(sizeof(DeclEntry), false, __FILE__, __LINE__)) DeclEntry(fvf);
        entry->declaration = declaration;
        table->Insert(entry, entry->GetHash());
    }
    HRESULT result = context->device->SetVertexDeclaration(entry->declaration);
    DX9_CHECK(result);
    return result;
}

void Dx9FvfReleaseDeclarations(DxContext* context) {
    DeclTable* table = Table(context);
    // Reset even when there is no table, so the cached draw state names no declaration that is
    // about to go.
    context->drawState.currDeclFvf = 0;
    if (!table)
        return;
    while (DeclEntry* entry = table->Head()) {
        // Unlinked before it is destroyed, since the link lives inside the entry; the loop then
        // takes the new head.
        table->Remove(entry);
        entry->declaration->Release();
        entry->~DeclEntry();
        MemFree(entry);
    }
    table->~DeclTable();
    MemFree(table);
    context->declarationHash = nullptr;
}
