// THash: the intrusive hash table. An entry embeds a THashLink (its hash value, its
// link in the list of all entries, kept in insertion order, and its link in its slot's
// list), so the table allocates nothing but its array of slot lists. The slot of an
// entry is its hash AND (slot count - 1); the slot count is a power of two, at least 8.
// An insert that meets a slot list already holding 4 entries doubles the slot count,
// up to m_maxSlots (1024); the rehash walks the full list once. Find compares stored
// hashes before keys, so key comparisons happen only on hash matches. Insert does not
// look for an equal key: callers that need unique keys Find first. The table never
// frees entries and has no lock; owners guard it.
//
// Keys are policy bases of the entry type: THashKeyStrCmp (case-sensitive text),
// THashKeyStrCmpI (case-insensitive), each owned (THashKeyStr) or borrowed
// (THashKeyStrPtr), and THashKeyVal (a 32-bit value). A table over policy K finds any
// key object derived from K.
//
// MemHash: a byte hash over a fixed table of 256 words; the hash of raw keys (32-bit
// values and small structures of 8, 12 or 16 bytes). Values are stable only within one
// run of the process: never store them.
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

// Hash of count bytes; 0 bytes hash to MEM_HASH_SEED.
u32 MemHash(const void* data, unsigned bytes);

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
    u32 GetHash() const { return MemHash(&m_value, sizeof(m_value)); }
    bool operator==(const THashKeyVal& other) const { return m_value == other.m_value; }

protected:
    u32 m_value = 0;
};

// ---- Table -----------------------------------------------------------------------------

// Embedded in every entry, at the table's link offset.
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

    // Rehashes into count slot lists (a power of two, at least 2), keeping each slot's
    // entries in insertion order.
    void SetSlotCount(unsigned count) {
        if (!ASSERT(!(count & (count - 1))) || !ASSERT(count >= 2))
            return;
        if (count == m_slotListArray.Count())
            return;
        m_slotMask = count - 1;
        UnlinkSlots(m_slotListArray.Ptr(), m_slotListArray.Count());
        m_slotListArray.Realloc(count, count);
        for (unsigned i = 0; i < count; ++i) {
            TList<T>* list = new (&m_slotListArray[i]) TList<T>();
            list->SetLinkOffset(m_linkOffset + SLOT_LINK);
        }
        for (T* entry = m_fullList.Head(); entry; entry = m_fullList.Next(entry))
            m_slotListArray[HashLink(entry)->m_hash & m_slotMask].Link(entry);
    }

    // Adds entry under hash (normally the entry's key's GetHash()).
    void Insert(T* entry, u32 hash) {
        if (!ASSERT(m_slotMask))
            return;
        HashLink(entry)->m_hash = hash;
        TList<T>* slot = &m_slotListArray[hash & m_slotMask];
        if (GrowIfNeeded(slot))
            slot = &m_slotListArray[hash & m_slotMask];
        m_fullList.Link(entry);
        slot->Link(entry);
    }

    // The first inserted entry whose key equals key, or null.
    T* Find(const K& key) const {
        if (!m_slotMask)
            return nullptr;
        u32 hash = key.GetHash();
        const TList<T>& slot = m_slotListArray[hash & m_slotMask];
        for (T* entry = slot.Head(); entry; entry = slot.Next(entry))
            if (HashLink(entry)->m_hash == hash && static_cast<const K&>(*entry) == key)
                return entry;
        return nullptr;
    }

    void Remove(T* entry) {
        if (!ASSERT(entry))
            return;
        HashLink(entry)->m_slotLink.Unlink();
        HashLink(entry)->m_fullLink.Unlink();
    }

    // Every entry in insertion order: for (T* e = Head(); e; e = Next(e)).
    T* Head() const { return m_fullList.Head(); }
    T* Next(const T* entry) const { return m_fullList.Next(entry); }

    // Unlinks every entry and frees the slot array; entries are not freed.
    void Destroy() {
        UnlinkSlots(m_slotListArray.Ptr(), m_slotListArray.Count());
        m_slotListArray.Free();
        m_slotMask = 0;
        if (m_fullList.Head())
            m_fullList.UnlinkAll();
    }

    static void UnlinkSlots(TList<T>* slots, unsigned count) {
        for (unsigned i = 0; i < count; ++i)
            if (slots[i].Head())
                slots[i].UnlinkAll();
    }

private:
    static constexpr int FULL_LINK = static_cast<int>(offsetof(THashLink<T>, m_fullLink));
    static constexpr int SLOT_LINK = static_cast<int>(offsetof(THashLink<T>, m_slotLink));

    THashLink<T>* HashLink(const T* entry) const {
        return reinterpret_cast<THashLink<T>*>(reinterpret_cast<unsigned_ptr>(entry) + m_linkOffset);
    }
    // Doubles the slot count when slot already holds 4 entries and growth is allowed;
    // returns whether it did.
    bool GrowIfNeeded(const TList<T>* slot) {
        unsigned slots = m_slotListArray.Count();
        if (slots * 2 > m_maxSlots)
            return false;
        unsigned entries = 0;
        for (T* entry = slot->Head(); entry && entries < 4; entry = slot->Next(entry))
            ++entries;
        if (entries < 4)
            return false;
        SetSlotCount(slots * 2);
        return true;
    }

    TList<T> m_fullList;
    int m_linkOffset = LINK_OFFSET_UNINIT;
    TFArray<TList<T>, CArrayGrowExact> m_slotListArray;
    unsigned m_slotMask = 0;
    unsigned m_maxSlots = 1024;
};

// Declares the link offset of THashLink member `link` of entry type T.
#define HASH_LINK_OFFSET(T, link) static_cast<int>(offsetof(T, link))
