// Reading back the type description an unstripped chunk embeds: entries of four u32
// {type, name, referenceType, arrayCount} ended by a PACK_TYPE_END entry, the names and
// referenced descriptions following, both pointers stored as self-relative offsets.

#include <unordered_map>

#include "Core/Platform/Common/Log.h"
#include "Services/Packfile/PackInternal.h"

namespace NPackFile {

namespace {

constexpr u32 ENTRY_BYTES = 16;
// Far beyond any asset's descriptions; they bound the work and the recursion that the
// code using a description does (sizes, flatness, writing it back).
constexpr size_t MAX_BLOCKS = 256;
constexpr u32 MAX_ENTRIES = 4096;
constexpr u32 MAX_INLINE_DEPTH = 32;
constexpr u64 MAX_EXPANSION = 65536;

bool KindNeedsReference(u32 kind) {
    return kind == PACK_TYPE_ARRAY || kind == PACK_TYPE_VARIABLE_ARRAY || kind == PACK_TYPE_POINTER_ARRAY ||
           kind == PACK_TYPE_POINTER || kind == PACK_TYPE_STRUCT;
}

}  // namespace

class CTypeBlockReader {
public:
    // The block area is data[0, end): everything before the footer.
    CTypeBlockReader(const u8* data, u32 end, CEmbeddedType* out) : m_data(data), m_end(end), m_out(out) {}

    const PackTypeDef* Parse(u32 offset) {
        const PackTypeDef* root = Block(offset);
        // References are resolved from a work list, not by recursion: a chain of blocks
        // is as long as the chunk allows.
        while (root && !m_refs.empty()) {
            Ref ref = m_refs.back();
            m_refs.pop_back();
            ref.entry->referenceType = Block(ref.target);
            if (!ref.entry->referenceType)
                root = nullptr;
        }
        for (auto it = m_blocks.begin(); root && it != m_blocks.end(); ++it)
            if (!Check(it->second))
                root = nullptr;
        return root;
    }

private:
    struct Ref {
        PackTypeDef* entry;
        u32 target;
    };
    struct Info {
        bool visiting = false;
        bool done = false;
        u32 height = 0;
        u64 size = 0;
        u64 expansion = 0;
    };

    // The target of the self-relative offset stored at field: false when it leaves the
    // block area; *target is -1 for 0 (null).
    bool Target(u32 field, i64* target) const {
        u32 value = ReadU32(m_data + field);
        if (!value) {
            *target = -1;
            return true;
        }
        *target = i64(field) + static_cast<i32>(value);
        return *target >= 0 && *target < i64(m_end);
    }

    PackTypeDef* Block(u32 offset) {
        auto found = m_blocks.find(offset);
        if (found != m_blocks.end())
            return found->second;
        if (m_blocks.size() >= MAX_BLOCKS)
            return nullptr;
        u32 count = 0;
        for (u64 at = offset;; at += ENTRY_BYTES) {
            if (at + ENTRY_BYTES > m_end || m_entries + ++count > MAX_ENTRIES)
                return nullptr;
            if (MASK_TYPE(ReadU32(m_data + at)) == PACK_TYPE_END)
                break;
        }
        m_entries += count;
        m_out->m_blocks.emplace_back(new PackTypeDef[count]);
        PackTypeDef* def = m_out->m_blocks.back().get();
        m_blocks.emplace(offset, def);
        for (u32 i = 0; i < count; ++i) {
            u32 at = offset + i * ENTRY_BYTES;
            PackTypeDef& entry = def[i];
            entry.type = ReadU32(m_data + at);
            entry.referenceType = nullptr;
            entry.arrayCount = ReadU32(m_data + at + 12);
            if (MASK_TYPE(entry.type) >= PACK_TYPE_COUNT)
                return nullptr;
            i64 name, reference;
            if (!Target(at + 4, &name) || !Target(at + 8, &reference))
                return nullptr;
            entry.name = name < 0 ? nullptr : Name(u32(name));
            if (name >= 0 && !entry.name)
                return nullptr;
            if (reference >= 0)
                m_refs.push_back({&entry, u32(reference)});
        }
        return def;
    }

    // A copy of the NUL-terminated name at offset, or null when it runs past the area.
    const char* Name(u32 offset) {
        const void* nul = memchr(m_data + offset, 0, m_end - offset);
        if (!nul)
            return nullptr;
        const char* text = reinterpret_cast<const char*>(m_data + offset);
        m_out->m_names.emplace_back(text, static_cast<const char*>(nul) - text);
        return m_out->m_names.back().c_str();
    }

    // The file size, the inline nesting and the entries a full inline walk visits, once
    // per description; false for a description the writer could not have produced.
    bool Check(const PackTypeDef* def) {
        Info& info = m_info[def];
        if (info.done)
            return true;
        if (info.visiting)
            return false;  // a structure that contains itself
        info.visiting = true;
        u64 size = 0, expansion = 0;
        u32 height = 0;
        const PackTypeDef* e = def;
        for (; MASK_TYPE(e->type) != PACK_TYPE_END; ++e) {
            u32 kind = MASK_TYPE(e->type);
            if (KindNeedsReference(kind) && !e->referenceType)
                return false;
            ++expansion;
            if (kind == PACK_TYPE_ARRAY || kind == PACK_TYPE_STRUCT) {
                if (!Check(e->referenceType))
                    return false;
                const Info& inner = m_info[e->referenceType];
                u64 n = kind == PACK_TYPE_ARRAY ? e->arrayCount : 1;
                // Empty elements would let an array count cost work without bytes.
                if (!n || !inner.size)
                    return false;
                size += n * inner.size;
                expansion += inner.expansion;
                if (inner.height + 1 > height)
                    height = inner.height + 1;
            } else {
                size += s_typeSize[kind];
            }
            if (size > 0xFFFFFFFFu || expansion > MAX_EXPANSION || height > MAX_INLINE_DEPTH)
                return false;
        }
        if (e->arrayCount && e->arrayCount != size)
            return false;
        Info& done = m_info[def];
        done.visiting = false;
        done.done = true;
        done.size = size;
        done.expansion = expansion;
        done.height = height;
        return true;
    }

    const u8* m_data;
    u32 m_end;
    CEmbeddedType* m_out;
    u32 m_entries = 0;
    std::unordered_map<u32, PackTypeDef*> m_blocks;
    std::vector<Ref> m_refs;
    std::unordered_map<const PackTypeDef*, Info> m_info;
};

const PackTypeDef* CEmbeddedType::Read(const u8* data, u32 bytes, u32 id) {
    Clear();
    if (bytes < FOOTER_BYTES)
        return nullptr;
    u32 end = bytes - FOOTER_BYTES;
    const ChunkFooter footer = LoadHost<ChunkFooter>(data + end);
    if (footer.tag != PACK_FOOTER_TAG)
        return nullptr;
    u32 typeInfoOffset = footer.typeInfoOffset;
    // The block follows a u32 zero and holds at least its terminator.
    if (u64(typeInfoOffset) + 4 + ENTRY_BYTES <= end && !ReadU32(data + typeInfoOffset))
        m_root = CTypeBlockReader(data, end, this).Parse(typeInfoOffset + 4);
    if (!m_root) {
        LogWrite(LOG_TYPE_ERROR, "PackFile: chunk 0x%08x has a corrupt type description", id);
        Clear();
    }
    return m_root;
}

void CEmbeddedType::Clear() {
    m_root = nullptr;
    m_blocks.clear();
    m_names.clear();
}

}  // namespace NPackFile
