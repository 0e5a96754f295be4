// Type descriptions: sizes in the file and in the host layout.

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Services/Packfile/PackInternal.h"

using namespace NPackFile;

// Bytes each kind takes in the file, indexed by the masked kind, so the order must follow the
// PACK_TYPE_ values. Inline arrays and structures get their size from the referenced description
// instead.
const u32 s_typeSize[PACK_TYPE_COUNT] = {
    0, 0, 8, 8, 12, 1, 4, 8, 16, 24, 4, 4, 4, 8, 12, 16, 4, 8, 4, 4, 0, 2, 16, 3, 8, 16, 6, 4,
};

// Host alignment of the plain kinds (their host size equals the file size).
static const u8 s_hostAlign[PACK_TYPE_COUNT] = {
    1, 0, 4, 4, 4, 1, 1, 8, 8, 8, 4, 8, 4, 4, 4, 4, 8, 8, 8, 8, 0, 2, 4, 1, 4, 4, 2, 8,
};

// One nameless field and a terminator that carries the type's name. The terminator's arrayCount of
// 0 declares no size, so TypeCheckSize accepts it.
#define PACK_PRIMITIVE(var, kind, text) \
    const PackTypeDef var[2] = {{kind, "", nullptr, 0}, {PACK_TYPE_END, text, nullptr, 0}}

PACK_PRIMITIVE(PackTypeByte, PACK_TYPE_BYTE, "byte");
PACK_PRIMITIVE(PackTypeByte3, PACK_TYPE_BYTE3, "byte3");
PACK_PRIMITIVE(PackTypeByte4, PACK_TYPE_BYTE4, "byte4");
PACK_PRIMITIVE(PackTypeDouble, PACK_TYPE_DOUBLE, "double");
PACK_PRIMITIVE(PackTypeDword, PACK_TYPE_DWORD, "dword");
PACK_PRIMITIVE(PackTypeDword4, PACK_TYPE_DWORD4, "dword4");
PACK_PRIMITIVE(PackTypeFileName, PACK_TYPE_FILENAME, "filename");
PACK_PRIMITIVE(PackTypeFileRef, PACK_TYPE_FILEREF, "fileref");
PACK_PRIMITIVE(PackTypeFloat, PACK_TYPE_FLOAT, "float");
PACK_PRIMITIVE(PackTypeFloat2, PACK_TYPE_FLOAT2, "float2");
PACK_PRIMITIVE(PackTypeFloat3, PACK_TYPE_FLOAT3, "float3");
PACK_PRIMITIVE(PackTypeFloat4, PACK_TYPE_FLOAT4, "float4");
PACK_PRIMITIVE(PackTypeQword, PACK_TYPE_QWORD, "qword");
PACK_PRIMITIVE(PackTypeWString, PACK_TYPE_WSTRING, "wchar *");
PACK_PRIMITIVE(PackTypeString, PACK_TYPE_STRING, "char *");
PACK_PRIMITIVE(PackTypeWord, PACK_TYPE_WORD, "word");

namespace NPackFile {

// Inline arrays and structures give false even when their elements hold pointers; a caller has to
// descend into them, as TypeIsFlat does.
bool KindHasPointers(u32 kind) {
    switch (kind) {
        case PACK_TYPE_VARIABLE_ARRAY:
        case PACK_TYPE_POINTER_ARRAY:
        case PACK_TYPE_RAW_ARRAY:
        case PACK_TYPE_FILENAME:
        case PACK_TYPE_POINTER:
        case PACK_TYPE_WSTRING:
        case PACK_TYPE_STRING:
        case PACK_TYPE_FILEREF:
            return true;
        default:
            return false;
    }
}

// Recurses only through inline references. A structure that refers to itself through a pointer
// ends the walk at that pointer, but one that contained itself inline would never end.
bool TypeIsFlat(const PackTypeDef* def) {
    for (; MASK_TYPE(def->type) != PACK_TYPE_END; ++def) {
        u32 kind = MASK_TYPE(def->type);
        if (KindHasPointers(kind))
            return false;
        if ((kind == PACK_TYPE_ARRAY || kind == PACK_TYPE_STRUCT) && def->referenceType &&
            !TypeIsFlat(def->referenceType))
            return false;
    }
    return true;
}

// For a flat description the host size is the file size plus padding, so equal sizes prove there
// is none. A one-byte field before a four-byte field aligned to 4 takes 5 bytes in the file and 8
// in the host, and fails.
bool TypeHostIsFile(const PackTypeDef* def) {
    return TypeIsFlat(def) && PackTypeHostSize(def) == PackTypeSize(def);
}

u32 FieldSize(const PackTypeDef* field) {
    u32 kind = MASK_TYPE(field->type);
    if (kind == PACK_TYPE_ARRAY)
        return field->referenceType ? field->arrayCount * PackTypeSize(field->referenceType) : 0;
    if (kind == PACK_TYPE_STRUCT)
        return field->referenceType ? PackTypeSize(field->referenceType) : 0;
    return kind < PACK_TYPE_COUNT ? s_typeSize[kind] : 0;
}

// The three counted array kinds are handled by the callers before they get here: their count
// starts on 4, while the structure holding them needs 8.
static size_t FieldHostAlign(const PackTypeDef* field) {
    u32 kind = MASK_TYPE(field->type);
    if (kind == PACK_TYPE_ARRAY || kind == PACK_TYPE_STRUCT)
        return field->referenceType ? PackTypeHostAlign(field->referenceType) : 1;
    return kind < PACK_TYPE_COUNT ? s_hostAlign[kind] : 1;
}

size_t FieldHostStart(const PackTypeDef* field, size_t at) {
    u32 kind = MASK_TYPE(field->type);
    // The array kinds begin with their u32 count; the pointers after it are 8-aligned.
    if (kind == PACK_TYPE_VARIABLE_ARRAY || kind == PACK_TYPE_POINTER_ARRAY || kind == PACK_TYPE_RAW_ARRAY)
        return AlignUp(at, 4);
    return AlignUp(at, FieldHostAlign(field));
}

// The gap after a count depends on where it starts: at 0 the pointer goes to 8 and leaves 4 bytes
// unused, at 4 it follows directly at 8. Both end at 16 for a single pointer.
size_t FieldHostEnd(const PackTypeDef* field, size_t start) {
    switch (MASK_TYPE(field->type)) {
        case PACK_TYPE_VARIABLE_ARRAY:
        case PACK_TYPE_POINTER_ARRAY:
            return HostCountPtr(start) + 8;
        case PACK_TYPE_RAW_ARRAY:
            return HostCountPtr(start) + 16;
        case PACK_TYPE_FILENAME:
        case PACK_TYPE_POINTER:
        case PACK_TYPE_WSTRING:
        case PACK_TYPE_STRING:
        case PACK_TYPE_FILEREF:
            return start + sizeof(void*);
        case PACK_TYPE_ARRAY:
            // The element's host size already includes its tail padding, so a plain product keeps
            // every element aligned.
            return start + (field->referenceType ? field->arrayCount * PackTypeHostSize(field->referenceType) : 0);
        case PACK_TYPE_STRUCT:
            return start + (field->referenceType ? PackTypeHostSize(field->referenceType) : 0);
        default:
            return start + FieldSize(field);
    }
}

bool TypeCheckSize(const PackTypeDef* type) {
    u32 size = PackTypeSize(type);
    const PackTypeDef* def = type;
    while (MASK_TYPE(def->type) != PACK_TYPE_END)
        ++def;
    // The terminator's arrayCount is the declared size in the file, not in the host; 0 means none
    // was declared and passes.
    if (def->arrayCount && def->arrayCount != size) {
        LogWrite(LOG_TYPE_ERROR, "PackTypeDef '%s' is actually %d bytes but type definition is %d bytes",
                 def->name ? def->name : "", static_cast<int>(def->arrayCount), static_cast<int>(size));
        return ASSERT(!def->arrayCount || def->arrayCount == size);
    }
    return true;
}

}  // namespace NPackFile

// Fields are packed in the file, so the size is a plain sum without alignment. Nested descriptions
// are summed through FieldSize, which calls back here.
u32 PackTypeSize(const PackTypeDef* def) {
    u32 size = 0;
    for (; MASK_TYPE(def->type) != PACK_TYPE_END; ++def)
        size += FieldSize(def);
    return size;
}

size_t PackTypeHostAlign(const PackTypeDef* def) {
    size_t align = 1;
    for (; MASK_TYPE(def->type) != PACK_TYPE_END; ++def) {
        u32 kind = MASK_TYPE(def->type);
        // The pointer behind a count is placed on 8 relative to the structure's start, which only
        // holds in memory if the structure itself is 8-aligned.
        size_t a = (kind == PACK_TYPE_VARIABLE_ARRAY || kind == PACK_TYPE_POINTER_ARRAY || kind == PACK_TYPE_RAW_ARRAY)
                       ? 8
                       : FieldHostAlign(def);
        if (a > align)
            align = a;
    }
    return align;
}

size_t PackTypeHostSize(const PackTypeDef* def) {
    size_t at = 0;
    size_t align = PackTypeHostAlign(def);
    // Each field starts where the last one ended, rounded up. A one-byte field before a variable
    // array ends at 1, the count goes to 4, the pointer to 8, and the end is 16.
    for (; MASK_TYPE(def->type) != PACK_TYPE_END; ++def)
        at = FieldHostEnd(def, FieldHostStart(def, at));
    // Tail padding keeps the next element of an array aligned: a pointer and a four-byte field end
    // at 12 and take 16.
    return AlignUp(at, align);
}
