// Shared by the files of Engine/Gr/Cmat: the description builders every chunk version
// uses, and a compile-time reading of a description's file and host layouts so that each
// host structure is pinned against its description with static_asserts.
#pragma once

#include <cstddef>
#include <string_view>
#include <unordered_set>

#include "Engine/Gr/Cmat/Cmat.h"

namespace NCmat {

// u32 fields whose type word carries 2 in its upper half (flags words); the layout and
// the conversions ignore the upper half.
constexpr u32 TYPE_FLAGS = PACK_TYPE_DWORD | 0x20000;

// Records of a file may share one array (one copy in the file, many references): work
// done per array, such as a conversion that edits it, asks here so that it happens once.
class CVisitOnce {
public:
    bool First(const void* array) { return m_seen.insert(array).second; }

private:
    std::unordered_set<const void*> m_seen;
};

// ---- Host records of old DX9S versions -------------------------------------------------------
// Version 0 passes are CmatDx9Effect records; versions 2 to 5 have seven effects per
// pass; version 6 has the current records.

constexpr u32 V1_EFFECTS = 5;
constexpr u32 V5_EFFECTS = 7;

struct CmatDx9RenderStatesV1 {
    u32 renderStateCount;
    u32* renderStates;
};
struct CmatDx9PassV1 {
    u32 effectRenderStateCount;  // V1_EFFECTS references to render-state lists
    CmatDx9RenderStatesV1** effectRenderStates;
    u32 samplerIndexCount;
    u32* samplerIndex;
    u32 pixelShader[V1_EFFECTS];
    u32 vertexShader;
    u32 texGenCount;
    u32* texGen;
    u32 texTransformCount;
    u32* texTransform;
    u32 vsGenFlags;
    u32 passFlags[V1_EFFECTS];
};
struct CmatDx9PassV5 {  // versions 2 to 5
    CmatDx9Effect effects[V5_EFFECTS];
};
// Techniques and materials of versions 0 to 5, over their pass record.
template <class Pass>
struct TCmatDx9TechniqueSorted {
    const char* name;
    u32 sortTri;
    u32 passCount;
    Pass* passes;
    u16 maxPsVersion;
    u16 maxVsVersion;
};
template <class Technique>
struct TCmatDx9Material {
    u32 samplerCount;
    CmatDx9Sampler* samplers;
    u32 shaderCount;
    CmatDx9Shader* shaders;
    u32 techniqueCount;
    Technique* techniques;
};
// ---- Compile-time layout --------------------------------------------------------------------
// The container's rules for the kinds compiled materials use: in the file every field
// packed; in the host every field at its natural alignment, a variable array a u32 count
// (4-aligned) and an 8-aligned pointer.

constexpr size_t AlignUp(size_t v, size_t a) { return (v + a - 1) & ~(a - 1); }
constexpr bool IsVariableArray(u32 kind) { return kind == PACK_TYPE_VARIABLE_ARRAY || kind == PACK_TYPE_POINTER_ARRAY; }

// Reached only for a kind no compiled-material description uses: not a constant, so a
// static_assert over such a description fails to compile.
inline u32 KindNotUsed() { return 0; }

constexpr u32 FileSize(const PackTypeDef* def);
constexpr size_t HostSize(const PackTypeDef* def);
constexpr size_t HostAlign(const PackTypeDef* def);

// Element descriptions: the shared "dword" description or one of ours.
constexpr u32 ElementFileSize(const PackTypeDef* def) { return def == PackTypeDword ? 4 : FileSize(def); }
constexpr size_t ElementHostSize(const PackTypeDef* def) { return def == PackTypeDword ? 4 : HostSize(def); }
constexpr size_t ElementHostAlign(const PackTypeDef* def) { return def == PackTypeDword ? 4 : HostAlign(def); }

constexpr u32 FieldFileSize(const PackTypeDef& f) {
    switch (MASK_TYPE(f.type)) {
        case PACK_TYPE_ARRAY: return f.arrayCount * ElementFileSize(f.referenceType);
        case PACK_TYPE_VARIABLE_ARRAY:
        case PACK_TYPE_POINTER_ARRAY: return 8;
        case PACK_TYPE_BYTE: return 1;
        case PACK_TYPE_WORD: return 2;
        case PACK_TYPE_DWORD:
        case PACK_TYPE_WSTRING:
        case PACK_TYPE_STRING: return 4;
        case PACK_TYPE_FLOAT4: return 16;
        default: return KindNotUsed();
    }
}

constexpr size_t FieldHostAlign(const PackTypeDef& f) {
    u32 kind = MASK_TYPE(f.type);
    if (kind == PACK_TYPE_ARRAY)
        return ElementHostAlign(f.referenceType);
    if (IsVariableArray(kind) || kind == PACK_TYPE_WSTRING || kind == PACK_TYPE_STRING)
        return 8;
    return kind == PACK_TYPE_FLOAT4 ? 4 : FieldFileSize(f);
}

constexpr size_t FieldHostStart(const PackTypeDef& f, size_t at) {
    return AlignUp(at, IsVariableArray(MASK_TYPE(f.type)) ? 4 : FieldHostAlign(f));
}

constexpr size_t FieldHostEnd(const PackTypeDef& f, size_t start) {
    u32 kind = MASK_TYPE(f.type);
    if (IsVariableArray(kind))
        return AlignUp(start + 4, 8) + 8;
    if (kind == PACK_TYPE_ARRAY)
        return start + f.arrayCount * ElementHostSize(f.referenceType);
    if (kind == PACK_TYPE_WSTRING || kind == PACK_TYPE_STRING)
        return start + 8;
    return start + FieldFileSize(f);
}

constexpr u32 FileSize(const PackTypeDef* def) {
    u32 size = 0;
    for (; MASK_TYPE(def->type) != PACK_TYPE_END; ++def)
        size += FieldFileSize(*def);
    return size;
}

constexpr size_t HostAlign(const PackTypeDef* def) {
    size_t align = 1;
    for (; MASK_TYPE(def->type) != PACK_TYPE_END; ++def) {
        size_t a = FieldHostAlign(*def);
        align = a > align ? a : align;
    }
    return align;
}

constexpr size_t HostSize(const PackTypeDef* def) {
    size_t at = 0;
    size_t align = HostAlign(def);
    for (; MASK_TYPE(def->type) != PACK_TYPE_END; ++def)
        at = FieldHostEnd(*def, FieldHostStart(*def, at));
    return AlignUp(at, align);
}

// The size the description declares in its end entry.
constexpr u32 DeclaredSize(const PackTypeDef* def) {
    while (MASK_TYPE(def->type) != PACK_TYPE_END)
        ++def;
    return def->arrayCount;
}

// File and host offsets of the named field; ~0 when there is none.
constexpr u32 FileOffset(const PackTypeDef* def, std::string_view name) {
    u32 at = 0;
    for (; MASK_TYPE(def->type) != PACK_TYPE_END; ++def) {
        if (name == def->name)
            return at;
        at += FieldFileSize(*def);
    }
    return ~0u;
}
constexpr size_t HostOffset(const PackTypeDef* def, std::string_view name) {
    size_t at = 0;
    for (; MASK_TYPE(def->type) != PACK_TYPE_END; ++def) {
        size_t start = FieldHostStart(*def, at);
        if (name == def->name)
            return start;
        at = FieldHostEnd(*def, start);
    }
    return ~size_t(0);
}

}  // namespace NCmat

// A host structure against its description: sizes in the file and in memory.
#define CMAT_PIN(Host, def, fileBytes)                                                                   \
    static_assert(NCmat::FileSize(def) == (fileBytes) && NCmat::DeclaredSize(def) == (fileBytes) &&      \
                      NCmat::HostSize(def) == sizeof(Host) && NCmat::HostAlign(def) == alignof(Host),   \
                  #Host " does not match its description")
// A plain field, or an inline array, at its file offset.
#define CMAT_PIN_FIELD(Host, def, field, fileOffset)                                                     \
    static_assert(NCmat::FileOffset(def, #field) == (fileOffset) &&                                      \
                      NCmat::HostOffset(def, #field) == offsetof(Host, field),                           \
                  #Host "::" #field " is misplaced")
// A variable array: its count field, then its pointer.
#define CMAT_PIN_ARRAY(Host, def, count, field, fileOffset)                                             \
    static_assert(NCmat::FileOffset(def, #field) == (fileOffset) &&                                      \
                      NCmat::HostOffset(def, #field) == offsetof(Host, count) &&                         \
                      NCmat::AlignUp(offsetof(Host, count) + 4, 8) == offsetof(Host, field),             \
                  #Host "::" #field " is misplaced")

// ---- Description builders ------------------------------------------------------------------
// Every DX9S version repeats the sampler and shader records under its own type names,
// and versions 2 to 7 the effect record.

#define CMAT_DX9_SAMPLER(var, typeName)                                    \
    constexpr PackTypeDef var[] = {                                        \
        {PACK_TYPE_DWORD, "textureIndex", nullptr, 0},                     \
        {PACK_TYPE_VARIABLE_ARRAY, "state", PackTypeDword, 0},             \
        {PACK_TYPE_END, typeName, nullptr, 12},                            \
    }

#define CMAT_DX9_SHADER(var, typeName)                                     \
    constexpr PackTypeDef var[] = {                                        \
        {PACK_TYPE_VARIABLE_ARRAY, "shader", PackTypeDword, 0},            \
        {PACK_TYPE_VARIABLE_ARRAY, "constRegisters", PackTypeDword, 0},    \
        {PACK_TYPE_VARIABLE_ARRAY, "constTokens", PackTypeDword, 0},       \
        {PACK_TYPE_END, typeName, nullptr, 24},                            \
    }

// One effect's fields; the oldest pass is the same record with other names.
#define CMAT_DX9_EFFECT_FIELDS(renderStatesName, passFlagsType)            \
    {PACK_TYPE_VARIABLE_ARRAY, renderStatesName, PackTypeDword, 0},        \
    {PACK_TYPE_VARIABLE_ARRAY, "samplerIndex", PackTypeDword, 0},          \
    {PACK_TYPE_DWORD, "pixelShader", nullptr, 0},                          \
    {PACK_TYPE_DWORD, "vertexShader", nullptr, 0},                         \
    {PACK_TYPE_VARIABLE_ARRAY, "texGen", PackTypeDword, 0},                \
    {PACK_TYPE_VARIABLE_ARRAY, "texTransform", PackTypeDword, 0},          \
    {NCmat::TYPE_FLAGS, "vsGenFlags", nullptr, 0},                         \
    {passFlagsType, "passFlags", nullptr, 0}

#define CMAT_DX9_EFFECT(var, typeName)                                     \
    constexpr PackTypeDef var[] = {                                        \
        CMAT_DX9_EFFECT_FIELDS("renderStates", PACK_TYPE_DWORD),           \
        {PACK_TYPE_END, typeName, nullptr, 48},                            \
    }

#define CMAT_DX9_PASS(var, typeName, effect, effectCount)                  \
    constexpr PackTypeDef var[] = {                                        \
        {PACK_TYPE_ARRAY, "effects", effect, effectCount},                 \
        {PACK_TYPE_END, typeName, nullptr, 48 * (effectCount)},            \
    }

// Versions 0 to 5 keep the triangle sorting in the technique (20 bytes); 6 and 7 don't.
#define CMAT_DX9_TECHNIQUE_SORTED(var, typeName, pass)                     \
    constexpr PackTypeDef var[] = {                                        \
        {PACK_TYPE_STRING, "name", nullptr, 0},                            \
        {PACK_TYPE_DWORD, "sortTri", nullptr, 0},                          \
        {PACK_TYPE_VARIABLE_ARRAY, "passes", pass, 0},                     \
        {PACK_TYPE_WORD, "maxPsVersion", nullptr, 0},                      \
        {PACK_TYPE_WORD, "maxVsVersion", nullptr, 0},                      \
        {PACK_TYPE_END, typeName, nullptr, 20},                            \
    }

#define CMAT_DX9_TECHNIQUE(var, typeName, pass)                            \
    constexpr PackTypeDef var[] = {                                        \
        {PACK_TYPE_STRING, "name", nullptr, 0},                            \
        {PACK_TYPE_VARIABLE_ARRAY, "passes", pass, 0},                     \
        {PACK_TYPE_WORD, "maxPsVersion", nullptr, 0},                      \
        {PACK_TYPE_WORD, "maxVsVersion", nullptr, 0},                      \
        {PACK_TYPE_END, typeName, nullptr, 16},                            \
    }

#define CMAT_DX9_MATERIAL(var, typeName, sampler, shader, technique)       \
    constexpr PackTypeDef var[] = {                                        \
        {PACK_TYPE_VARIABLE_ARRAY, "samplers", sampler, 0},                \
        {PACK_TYPE_VARIABLE_ARRAY, "shaders", shader, 0},                  \
        {PACK_TYPE_VARIABLE_ARRAY, "techniques", technique, 0},            \
        {PACK_TYPE_END, typeName, nullptr, 24},                            \
    }
