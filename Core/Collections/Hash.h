// THash: the intrusive hash table. An entry embeds a THashLink (its hash value and its
// link in the list of all entries, kept in insertion order). The table keeps a count of
// entries per slot, the slot of an entry being its hash AND (slot count - 1); the slot
// count is a power of two, at least 8. An insert that meets a slot already holding 4
// entries doubles the slot count, up to m_maxSlots (1024). Lookups go through an index of
// (hash, entry) cells sized by the number of entries, not by the slot count, so lookups
// stay short however far past the slot limit the table grows. Find compares stored hashes
// before keys, so key comparisons happen only on hash matches, and among equal keys it
// returns the first inserted. Insert does not look for an equal key: callers that need
// unique keys Find first. The table never frees entries and has no lock; owners guard it.
//
// Keys are policy bases of the entry type: THashKeyStrCmp (case-sensitive text),
// THashKeyStrCmpI (case-insensitive), each owned (THashKeyStr) or borrowed
// (THashKeyStrPtr), and THashKeyVal (a 32-bit value, hashed by a multiply and a shift).
// A table over policy K finds any key object derived from K.
//
// MemHash: a byte hash over a fixed table of 256 words; the hash of raw keys (small
// structures of 8, 12 or 16 bytes). Values are stable only within one run of the
// process: never store them.
#pragma once

#include <cstddef>
#include <new>

#include "Core/Basics/Assert.h"
#include "Core/Basics/Str.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"
#include "Core/Collections/List.h"
#include "Core/Platform/Linux/Standalone/Mem.h"

constexpr u32 MEM_HASH_SEED = 0x325D1EAE;

// The 256-word table MemHash mixes with (also summed by the compressor's rolling hash).
const u32* MemHashTable();

// Hash of count bytes, carried on from hash: a buffer hashed in pieces, each piece from
// the value of the one before, hashes as the whole. 0 bytes leave hash as it is.
u32 MemHash(const void* data, unsigned bytes, u32 hash = MEM_HASH_SEED);

// ---- Keys ------------------------------------------------------------------------------

// The key string pointer shared by the text keys; C is char or wchar.
template <class C>
class THashKeyStrBase {
public:
    using Char = C;
    virtual ~THashKeyStrBase() = default;
    const C* GetString() const { return m_str; }

protected:
    THashKeyStrBase() = default;
    explicit THashKeyStrBase(const C* str) : m_str(str) {}
    THashKeyStrBase(const THashKeyStrBase&) = delete;
    THashKeyStrBase& operator=(const THashKeyStrBase&) = delete;

    const C* m_str = nullptr;
};

// Case-sensitive text.
template <class C>
class THashKeyStrCmp : public THashKeyStrBase<C> {
public:
    u32 GetHash() const { return StrHash(this->m_str, 0xFFFFFFFF); }
    bool operator==(const THashKeyStrCmp& other) const {
        return !StrCmp(this->m_str, other.m_str, 0xFFFFFFFF);
    }

protected:
    using THashKeyStrBase<C>::THashKeyStrBase;
};

// Text compared with 'A' to 'Z' folded.
template <class C>
class THashKeyStrCmpI : public THashKeyStrBase<C> {
public:
    u32 GetHash() const { return StrHashI(this->m_str, 0xFFFFFFFF); }
    bool operator==(const THashKeyStrCmpI& other) const {
        return !StrCmpI(this->m_str, other.m_str, 0xFFFFFFFF);
    }

protected:
    using THashKeyStrBase<C>::THashKeyStrBase;
};

// A key that owns a copy of its text.
template <class P>
class THashKeyStr : public P {
public:
    THashKeyStr() = default;
    explicit THashKeyStr(const typename P::Char* str) { SetString(str); }
    ~THashKeyStr() override { MemFree(const_cast<void*>(static_cast<const void*>(this->m_str))); }

    // Frees the old copy and keeps a copy of str; null leaves no string.
    void SetString(const typename P::Char* str) {
        MemFree(const_cast<void*>(static_cast<const void*>(this->m_str)));
        this->m_str = str ? static_cast<const typename P::Char*>(MemDup(str, StrBytes(str), __FILE__, __LINE__)) : nullptr;
    }
};

// A key that refers to text owned elsewhere (an object's own path, a lookup argument).
template <class P>
class THashKeyStrPtr : public P {
public:
    THashKeyStrPtr() = default;
    explicit THashKeyStrPtr(const typename P::Char* str) { this->m_str = str; }
    void SetString(const typename P::Char* str) { this->m_str = str; }
};

// A 32-bit value.
class THashKeyVal {
public:
    THashKeyVal() = default;
    explicit THashKeyVal(u32 value) : m_value(value) {}
    virtual ~THashKeyVal() = default;

    u32 GetValue() const { return m_value; }
    void SetValue(u32 value) { m_value = value; }
    // A multiply and a shift, not MemHash of the four bytes: one multiply per lookup
    // instead of four table reads, and a hash value never leaves the process, so no one
    // outside it can tell which function made it.
    u32 GetHash() const {
        u32 h = m_value * 0x85EBCA6Bu;
        return h ^ (h >> 16);
    }
    bool operator==(const THashKeyVal& other) const { return m_value == other.m_value; }

protected:
    u32 m_value = 0;
};

// ---- Table -----------------------------------------------------------------------------

// Embedded in every entry, at the table's link offset. m_slotLink is no longer linked by
// the table; it stays so that entry layouts do not change.
template <class T>
class THashLink {
public:
    u32 GetHash() const { return m_hash; }

    u32 m_hash = 0;
    TLink<T> m_fullLink;
    TLink<T> m_slotLink;
};

template <class T, class K>
class THash {
public:
    THash() = default;
    ~THash() { Destroy(); }
    THash(const THash&) = delete;
    THash& operator=(const THash&) = delete;

    // Sets the offset of the entries' THashLink and the slot count (rounded up to a
    // power of two, at least 8). Once per table.
    void Initialize(int linkOffset, unsigned slotCount) {
        ASSERT(!m_fullList.Head());
        ASSERT(!m_slotListArray.Count());
        ASSERT(!m_slotMask);
        m_linkOffset = linkOffset;
        m_fullList.SetLinkOffset(linkOffset + FULL_LINK);
        unsigned count = 8;
        while (count < slotCount && count < 0x80000000u)
            count <<= 1;
        SetSlotCount(count);
    }
    // The largest slot count growth reaches (1024 unless changed).
    void SetMaxSlots(unsigned maxSlots) { m_maxSlots = maxSlots; }
    unsigned SlotCount() const { return m_slotListArray.Count(); }

    // Rehashes into count slots (a power of two, at least 2).
    void SetSlotCount(unsigned count) {
        if (!ASSERT(!(count & (count - 1))) || !ASSERT(count >= 2))
            return;
        if (count == m_slotListArray.Count())
            return;
        m_slotMask = count - 1;
        m_slotListArray.Realloc(count, count);
        MemZero(m_slotListArray.Ptr(), count * sizeof(u32));
        for (T* entry = m_fullList.Head(); entry; entry = m_fullList.Next(entry))
            ++m_slotListArray[HashLink(entry)->m_hash & m_slotMask];
    }

    // Adds entry under hash (normally the entry's key's GetHash()).
    void Insert(T* entry, u32 hash) {
        if (!ASSERT(m_slotMask))
            return;
        HashLink(entry)->m_hash = hash;
        GrowIfNeeded(hash);
        ++m_slotListArray[hash & m_slotMask];
        m_fullList.Link(entry);
        if ((m_cellsUsed + 1) * 2 > m_cellMask + 1 || !m_cells)
            Rebuild();  // the full list now holds entry, so the rebuild places it
        else
            Place(entry, hash);
    }

    // The first inserted entry whose key equals key, or null.
    T* Find(const K& key) const {
        if (!m_cells)
            return nullptr;
        u32 hash = key.GetHash();
        for (unsigned i = CellOf(hash);; i = (i + 1) & m_cellMask) {
            const Cell& cell = m_cells[i];
            if (!cell.entry)
                return nullptr;
            if (cell.hash == hash && cell.entry != Removed() && static_cast<const K&>(*cell.entry) == key)
                return cell.entry;
        }
    }

    void Remove(T* entry) {
        if (!ASSERT(entry))
            return;
        if (!HashLink(entry)->m_fullLink.IsLinked())
            return;
        u32 hash = HashLink(entry)->m_hash;
        --m_slotListArray[hash & m_slotMask];
        for (unsigned i = CellOf(hash); m_cells[i].entry; i = (i + 1) & m_cellMask) {
            if (m_cells[i].entry == entry) {
                m_cells[i].entry = Removed();
                break;
            }
        }
        HashLink(entry)->m_fullLink.Unlink();
    }

    // Every entry in insertion order: for (T* e = Head(); e; e = Next(e)).
    T* Head() const { return m_fullList.Head(); }
    T* Next(const T* entry) const { return m_fullList.Next(entry); }

    // Unlinks every entry and frees the slots; entries are not freed.
    void Destroy() {
        m_slotListArray.Free();
        m_slotMask = 0;
        MemFree(m_cells);
        m_cells = nullptr;
        m_cellMask = 0;
        m_cellsUsed = 0;
        if (m_fullList.Head())
            m_fullList.UnlinkAll();
    }

private:
    static constexpr int FULL_LINK = static_cast<int>(offsetof(THashLink<T>, m_fullLink));

    // The lookup index: open addressing with linear probing over (hash, entry) cells, at
    // most half full. An insert takes the first free cell of its probe sequence and a
    // removed entry leaves a marker that only a rebuild clears, so among equal keys the
    // first inserted is met first. A miss reads hashes and never touches an entry.
    struct Cell {
        u32 hash;
        T* entry;  // null: free; Removed(): a removed entry
    };

    static T* Removed() { return reinterpret_cast<T*>(alignof(T)); }
    unsigned CellOf(u32 hash) const { return (hash * 0x9E3779B1u) >> m_cellShift; }

    void Place(T* entry, u32 hash) {
        unsigned i = CellOf(hash);
        while (m_cells[i].entry)
            i = (i + 1) & m_cellMask;
        m_cells[i] = {hash, entry};
        ++m_cellsUsed;
    }

    // Sizes the index for the entries of the full list and places them in insertion order.
    void Rebuild() {
        unsigned entries = 0;
        for (T* entry = m_fullList.Head(); entry; entry = m_fullList.Next(entry))
            ++entries;
        unsigned bits = 4;
        while ((1u << bits) < entries * 4u && bits < 31)
            ++bits;
        MemFree(m_cells);
        m_cells = static_cast<Cell*>(MemAlloc((size_t(1) << bits) * sizeof(Cell), true, __FILE__, __LINE__));
        m_cellMask = (1u << bits) - 1;
        m_cellShift = 32 - bits;
        m_cellsUsed = 0;
        for (T* entry = m_fullList.Head(); entry; entry = m_fullList.Next(entry))
            Place(entry, HashLink(entry)->m_hash);
    }

    THashLink<T>* HashLink(const T* entry) const {
        return reinterpret_cast<THashLink<T>*>(reinterpret_cast<unsigned_ptr>(entry) + m_linkOffset);
    }
    // Doubles the slot count when the slot of hash already holds 4 entries and growth is
    // allowed.
    void GrowIfNeeded(u32 hash) {
        unsigned slots = m_slotListArray.Count();
        if (slots * 2 <= m_maxSlots && m_slotListArray[hash & m_slotMask] >= 4)
            SetSlotCount(slots * 2);
    }

    TList<T> m_fullList;
    int m_linkOffset = LINK_OFFSET_UNINIT;
    // Entries per slot (the name is the one the assertions have always reported): the
    // slot count follows the growth rule above, while lookups go through the index
    // below, sized by the entry count alone.
    TFArray<u32, CArrayGrowExact> m_slotListArray;
    unsigned m_slotMask = 0;
    unsigned m_maxSlots = 1024;
    Cell* m_cells = nullptr;
    unsigned m_cellMask = 0;
    unsigned m_cellShift = 32;
    unsigned m_cellsUsed = 0;  // placed entries and removal markers
};

// Declares the link offset of THashLink member `link` of entry type T.
#define HASH_LINK_OFFSET(T, link) static_cast<int>(offsetof(T, link))
