/*
 * Stores file streams in one container whose table of entries records each stream's extent and
 * checksum, with a directory that maps file ids to entries. Changes are written to fresh space,
 * and the extents they replace are set aside. Commit writes the directory and then the table;
 * ArchiveContextIoComplete, told of the finished flush, writes the header tail that names the new
 * table, and after the barrier the old extents become free. m_writeState follows this path, so the
 * caller must report completions. Loading checks the table strictly; Repair handles tables and
 * files that fail.
 */
#include "Services/Archive/Archive.h"

#include <algorithm>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Archive/ArchiveFormat.h"
#include "Services/Btree/Btree.h"
#include "Services/Crc/Crc.h"

using namespace Archive;

// An assertion with its own text; true when failed is false.
#define ASSERT_TEXT_IF(failed, text) (!(failed) ? true : (ASSERT_TEXT(text), false))

namespace {

constexpr u32 REPAIR_BUFFER_BYTES = 0x100000;
// Ends the node lists and marks table entries that belong to no chain. Node 0 is a valid node, so
// zero cannot serve here, unlike entry indices, where 0 means no entry.
constexpr u32 NONE = 0xFFFFFFFF;

// In memory a free extent's size is 64-bit: merged free space and the gaps of a loaded
// table can exceed 4 GiB.
struct FreeExtent {
    u64 offset;
    u64 size;
};

// The offset breaks ties between equal sizes. Without it two extents of one size would compare
// equal, and removing one could take the other out of the tree.
int CompareBySize(const void* key, const void* record) {
    auto* a = static_cast<const FreeExtent*>(key);
    auto* b = static_cast<const FreeExtent*>(record);
    if (a->size != b->size)
        return a->size < b->size ? -1 : 1;
    if (a->offset != b->offset)
        return a->offset < b->offset ? -1 : 1;
    return 0;
}

int CompareByOffset(const void* key, const void* record) {
    auto* a = static_cast<const FreeExtent*>(key);
    auto* b = static_cast<const FreeExtent*>(record);
    if (a->offset != b->offset)
        return a->offset < b->offset ? -1 : 1;
    if (a->size != b->size)
        return a->size < b->size ? -1 : 1;
    return 0;
}

// Searches that never stop early: the candidate is kept in the user record.
struct FitSearch {
    u64 size;
    const FreeExtent* found;
};
// Finds the best fit: the smallest extent of at least search->size bytes, and the lowest offset
// among equals. A record that is too small sends the search to larger ones; one that fits is
// noted, and the search goes on among smaller ones. With free sizes 0x200, 0x400 and 0x800, a
// request for 0x300 ends on 0x400.
int SearchFit(const void*, const void* record, void* user) {
    auto* extent = static_cast<const FreeExtent*>(record);
    auto* search = static_cast<FitSearch*>(user);
    if (extent->size < search->size)
        return 1;
    if (!search->found || CompareBySize(extent, search->found) < 0)
        search->found = extent;
    return -1;
}

struct OffsetSearch {
    u64 offset;
    const FreeExtent* found;
};
// The free extent with the largest offset below search->offset.
int SearchBefore(const void*, const void* record, void* user) {
    auto* extent = static_cast<const FreeExtent*>(record);
    auto* search = static_cast<OffsetSearch*>(user);
    if (extent->offset < search->offset) {
        if (!search->found || extent->offset > search->found->offset)
            search->found = extent;
        return 1;
    }
    return -1;
}
// The free extent with the smallest offset at or above search->offset.
int SearchAtOrAfter(const void*, const void* record, void* user) {
    auto* extent = static_cast<const FreeExtent*>(record);
    auto* search = static_cast<OffsetSearch*>(user);
    if (extent->offset < search->offset)
        return 1;
    if (!search->found || extent->offset < search->found->offset)
        search->found = extent;
    return -1;
}

// One per file id. A node hangs in two lists at once: the singly linked one of its hash bucket,
// and the doubly linked one of all ids that name the same MFT index. While it is unused,
// nextInBucket instead links it into the list headed by m_hashUnused.
struct IndexNode {
    u32 prevInMft;
    u32 nextInMft;
    u32 nextInBucket;
    u32 fileId;  // 0: the node is unused
    // Position of the same id in m_slots, so that RemoveId can clear the slot without a search.
    u32 slot;
    u32 mftIndex;
};

// The ids that name one MFT index.
struct MftRef {
    u32 head;
    u32 refCount;
};

// Commit moves from READY to MFT_WRITTEN, a finished flush moves on to HEADER_WRITTEN, and a
// finished barrier leads back to READY. A new commit can start only in READY.
enum WriteState : u32 {
    STATE_READY = 0,
    STATE_MFT_WRITTEN = 1,
    STATE_HEADER_WRITTEN = 2,
};

// Works for powers of two only. For a block of 0x200, 0x201 becomes 0x400 and 0x200 stays as it
// is. The mask is widened before it is inverted, since a 32-bit one would clear the upper half of
// the value.
u64 RoundUp(u64 value, u32 block) { return (value + block - 1) & ~u64(block - 1); }

// Compares by subtraction, because offset + size could wrap around for damaged values; the first
// test keeps length - offset from wrapping.
bool FitsIn(u64 offset, u64 size, u64 length) { return offset <= length && size <= length - offset; }

bool IsFixedForm(const MftEntry& entry) {
    return (entry.flags & FIXED_ENTRY_FLAGS) == FIXED_ENTRY_FLAGS && !entry.stream && !entry.nextStream &&
           !entry.extraBytes;
}

}  // namespace

struct ArchiveContext {
    ArchiveContext(const ArchiveIo& io, ArchiveProgressFunc progress, bool writable, u64 fileLength)
        : m_io(io), m_progress(progress), m_writable(writable), m_fileLength(fileLength) {}

    bool Open(u32 version);
    void Create(u32 version);

    // Space map.
    u64 Allocate(u32 bytes);
    void Free(u64 offset, u64 size);
    void InsertFree(const FreeExtent& extent);
    void RemoveFree(FreeExtent extent);
    void ReleaseExtent(FreeExtent extent);
    void ReleaseCommitting();
    bool BuildSpaceMap();

    // File-id index.
    u32 FindNode(u32 fileId) const;
    void EmptyIndex();
    void RebuildIndex();
    void InsertNode(u32 fileId, u32 mftIndex, u32 slot);
    void AddId(u32 fileId, u32 mftIndex);
    bool RemoveId(u32 fileId, u32* mftIndex);
    void DropFile(u32 firstMftIndex);
    MftRef& MftRefOf(u32 mftIndex);

    // Entry table.
    u32 AllocEntry();
    void DeleteChain(u32 firstMftIndex);
    u32 FindFirst(u32 fileId) const;
    u32 FindStream(u32 firstMftIndex, u32 stream) const;
    void SetEntryData(u32 mftIndex, const void* data, u32 bytes, u32 extraBytes);
    u32 MftChecksum() const;

    // Loading, repair and writing.
    bool LoadMft(u64 offset, u64 size, u32* sequence);
    bool CheckChains();
    bool LoadDirectory();
    bool Repair(bool headerMftLoaded);
    bool RecoverHeader(u32 version, u32 blockSize);
    void Progress(u32 numerator, u32 denominator) {
        if (m_progress)
            m_progress(numerator, denominator);
    }
    void BeginModification();
    void Commit();
    // A commit in flight is not disturbed: the changes stay dirty, and ArchiveContextIoComplete
    // starts the next commit for them.
    void CommitIfIdle() {
        if (m_writeState == STATE_READY && m_autoCommit)
            Commit();
    }
    // Rewrites only the fields that change from commit to commit. headerCrc need not be computed
    // again for them, because it covers only the bytes before itself.
    void WriteHeaderTail() {
        m_io.write(m_io.user, HEADER_TAIL_OFFSET, reinterpret_cast<const u8*>(&m_header) + HEADER_TAIL_OFFSET,
                   HEADER_TAIL_BYTES);
    }
    bool IsModificationInProgress() const { return m_header.flags & FLAG_MODIFICATION_IN_PROGRESS; }

    ArchiveIo m_io;
    ArchiveProgressFunc m_progress;
    bool m_writable;
    u64 m_fileLength;

    u32 m_blockSize = NEW_BLOCK_SIZE;
    // First byte past the used space. No free extent touches it, as ReleaseExtent lowers it
    // instead, so the free trees hold only holes below it.
    u64 m_usedEnd = 0;
    // Extents given up since the last commit began. The table on disk may still name them, so they
    // must not be handed out yet.
    TFArray<FreeExtent> m_pendingFrees;
    // Extents that the commit in flight gives up, reusable once its barrier is done.
    TFArray<FreeExtent> m_committingFrees;
    // Both trees hold the same extents in different order; changes go through InsertFree and
    // RemoveFree to keep them in step.
    CBTree m_freeBySize{CompareBySize, sizeof(FreeExtent)};
    CBTree m_freeByOffset{CompareByOffset, sizeof(FreeExtent)};

    // The directory exactly as Commit writes it, including cleared slots that await reuse.
    TFArray<DirSlot> m_slots;
    TFArray<u32> m_spareSlots;
    TFArray<IndexNode> m_nodes;
    TFArray<u32> m_buckets;
    u32 m_bucketMask = 0;
    u32 m_hashUnused = NONE;
    // Indexed like m_entryArray, but grown on demand, so it can be shorter; the count must be
    // checked before it is read.
    TFArray<MftRef> m_mftArray;

    Header m_header{};
    TFArray<MftEntry> m_entryArray;
    TFArray<u32> m_spareEntries;
    // The first entry of each entry's chain, valid from a load until the repair ends.
    TFArray<u32> m_chainFirst;
    // FLAG_NEEDS_REPAIR stays set in memory until the repaired table is committed, so
    // that the in-progress header write before it keeps the mark: a crash before that
    // commit leaves a file that is repaired again at its next open.
    bool m_repairing = false;
    // The header's fixed part was damaged and is rebuilt by the repair.
    bool m_headerRecovered = false;

    // Nonzero starts a commit after each change when none is in flight; zero lets changes gather
    // until ArchiveContextSetAutoCommit is called.
    u32 m_autoCommit = 1;
    // Set while memory holds changes that no commit has taken up; it can be set again while a
    // commit is in flight.
    u32 m_dirty = 0;
    u32 m_writeState = STATE_READY;
};

// ---- Space map -------------------------------------------------------------------------

u64 ArchiveContext::Allocate(u32 bytes) {
    ASSERT_TEXT_IF(!bytes, "size");
    // Holes are used first; only when none is large enough does the container grow at its end.
    FitSearch search{RoundUp(bytes, m_blockSize), nullptr};
    m_freeBySize.Find(&search, SearchFit, &search);
    if (!search.found) {
        u64 offset = m_usedEnd;
        m_usedEnd += search.size;
        return offset;
    }
    // The result points into a tree that RemoveFree is about to change, so it is copied first.
    FreeExtent found = *search.found;
    RemoveFree(found);
    if (found.size > search.size) {
        ASSERT(!((found.size - search.size) & (m_blockSize - 1)));
        // The rest of the hole stays free: 0x400 bytes taken from a hole of 0x600 at 0x1000 leave
        // 0x200 at 0x1400.
        InsertFree({found.offset + search.size, found.size - search.size});
    }
    return found.offset;
}

// Only notes the extent. Until a commit has reached the disk, the older table there still refers
// to these bytes, and a crash would fall back on it. An entry without data has size 0 and gives up
// nothing.
void ArchiveContext::Free(u64 offset, u64 size) {
    if (size)
        m_pendingFrees.Add({offset, RoundUp(size, m_blockSize)});
}

void ArchiveContext::InsertFree(const FreeExtent& extent) {
    m_freeBySize.Insert(&extent);
    m_freeByOffset.Insert(&extent);
}

void ArchiveContext::RemoveFree(FreeExtent extent) {
    m_freeBySize.Remove(&extent);
    m_freeByOffset.Remove(&extent);
}

// Keeps free space merged: the extent is joined with a free neighbour on either side or, if it
// ends the used space, lowers m_usedEnd. Releasing 0x200 at 0x600 between holes of 0x200 at 0x400
// and 0x800 leaves one hole of 0x600 at 0x400.
void ArchiveContext::ReleaseExtent(FreeExtent extent) {
    u64 end = extent.offset + extent.size;
    if (end < m_usedEnd) {
        OffsetSearch before{extent.offset, nullptr};
        m_freeByOffset.Find(&before, SearchBefore, &before);
        if (before.found) {
            FreeExtent f1 = *before.found;
            ASSERT(f1.offset + f1.size <= extent.offset);
            if (f1.offset + f1.size == extent.offset) {
                RemoveFree(f1);
                extent.offset = f1.offset;
                extent.size += f1.size;
            }
        }
        OffsetSearch after{end, nullptr};
        m_freeByOffset.Find(&after, SearchAtOrAfter, &after);
        if (after.found) {
            FreeExtent f2 = *after.found;
            if (f2.offset == end) {
                RemoveFree(f2);
                extent.size += f2.size;
            }
        }
        InsertFree(extent);
        return;
    }
    ASSERT(end == m_usedEnd);
    m_usedEnd = extent.offset;
    CBTree::CIterator it;
    // Holes are kept merged, so at most one can touch the new end, and a single check is enough.
    auto* last = static_cast<const FreeExtent*>(it.Last(&m_freeByOffset));
    if (last && last->offset + last->size == m_usedEnd) {
        FreeExtent tail = *last;
        it.Reset();
        RemoveFree(tail);
        m_usedEnd = tail.offset;
    }
}

void ArchiveContext::ReleaseCommitting() {
    for (unsigned i = 0; i < m_committingFrees.Count(); ++i)
        ReleaseExtent(m_committingFrees[i]);
    m_committingFrees.SetCount(0);
}

// The free space is every gap between the extents of the table; overlapping extents
// fail the load.
bool ArchiveContext::BuildSpaceMap() {
    m_freeBySize.Clear();
    m_freeByOffset.Clear();
    m_pendingFrees.SetCount(0);
    m_committingFrees.SetCount(0);
    m_usedEnd = 0;
    TFArray<u32> order;
    // Entry 0 is the descriptor, which holds the table's signature, sequence and count rather than
    // an extent.
    for (u32 i = 1; i < m_entryArray.Count(); ++i)
        if (m_entryArray[i].size)
            order.Add(i);
    const MftEntry* entries = m_entryArray.Ptr();
    std::sort(order.Ptr(), order.Ptr() + order.Count(),
              [entries](u32 a, u32 b) { return entries[a].offset < entries[b].offset; });
    for (unsigned i = 0; i < order.Count(); ++i) {
        const MftEntry& entry = entries[order[i]];
        // m_usedEnd is already rounded up to a whole block, so an entry that starts in the partly
        // filled last block of the one before also counts as overlapping.
        if (entry.offset < m_usedEnd)
            return false;
        // Borrows the pending list to collect the gaps: for a block of 0x200, an entry of 0x100
        // bytes at 0 followed by one at 0x600 gives a gap of 0x400 at 0x200. Adjacent entries give
        // a size of 0, which Free ignores.
        Free(m_usedEnd, entry.offset - m_usedEnd);
        m_usedEnd = RoundUp(entry.offset + entry.size, m_blockSize);
    }
    // ReleaseExtent compares with m_usedEnd, which has its final value only now. Each gap lies
    // before some entry, so none of them lowers it.
    for (unsigned i = 0; i < m_pendingFrees.Count(); ++i)
        ReleaseExtent(m_pendingFrees[i]);
    m_pendingFrees.SetCount(0);
    return true;
}

// ---- File-id index ---------------------------------------------------------------------

u32 ArchiveContext::FindNode(u32 fileId) const {
    if (!m_buckets.Count())
        return NONE;
    for (u32 n = m_buckets[fileId & m_bucketMask]; n != NONE; n = m_nodes[n].nextInBucket)
        if (m_nodes[n].fileId == fileId)
            return n;
    return NONE;
}

void ArchiveContext::EmptyIndex() {
    m_slots.SetCount(0);
    m_spareSlots.SetCount(0);
    m_nodes.SetCount(0);
    m_buckets.SetCount(0);
    m_bucketMask = 0;
    m_hashUnused = NONE;
    m_mftArray.SetCount(0);
    RebuildIndex();
}

// Sizes the index from the number of slots and only ever grows it. No slots give 512 buckets and
// 1024 nodes. At least 256 more nodes than slots are asked for, so a call made when the unused
// list has run out is sure to refill it.
void ArchiveContext::RebuildIndex() {
    u32 slots = m_slots.Count();
    u32 buckets = 16;
    while (u64(buckets) * 2 <= u64(slots) + 512)
        buckets *= 2;
    u32 wanted = u32(RoundUp(u64(std::max(slots, buckets)) + 256, 512));
    if (m_nodes.Count() < wanted) {
        u32 first = m_nodes.Count();
        m_nodes.GrowCount(wanted, true);
        for (u32 n = wanted; n-- > first;) {
            m_nodes[n].nextInBucket = m_hashUnused;
            m_hashUnused = n;
        }
    }
    if (m_buckets.Count() < buckets) {
        m_buckets.SetCount(buckets);
        m_bucketMask = buckets - 1;
        for (u32 i = 0; i < buckets; ++i)
            m_buckets[i] = NONE;
        // More buckets change the mask and with it the bucket of an id, so the live nodes are
        // linked anew. Unused nodes are skipped, because their nextInBucket carries the unused
        // list.
        for (u32 n = 0; n < m_nodes.Count(); ++n) {
            IndexNode& node = m_nodes[n];
            if (!node.fileId)
                continue;
            node.nextInBucket = m_buckets[node.fileId & m_bucketMask];
            m_buckets[node.fileId & m_bucketMask] = n;
        }
    }
}

MftRef& ArchiveContext::MftRefOf(u32 mftIndex) {
    while (m_mftArray.Count() <= mftIndex)
        m_mftArray.Add({NONE, 0});
    return m_mftArray[mftIndex];
}

void ArchiveContext::InsertNode(u32 fileId, u32 mftIndex, u32 slot) {
    // Has to come before any reference into m_nodes is taken, since growing can move the array.
    if (m_hashUnused == NONE)
        RebuildIndex();
    u32 n = m_hashUnused;
    IndexNode& node = m_nodes[n];
    m_hashUnused = node.nextInBucket;
    MftRef& mft = MftRefOf(mftIndex);
    // The node goes to the front of both its lists. m_hashUnused was advanced first, because this
    // overwrites the link to the next unused node.
    node = {NONE, mft.head, m_buckets[fileId & m_bucketMask], fileId, slot, mftIndex};
    m_buckets[fileId & m_bucketMask] = n;
    if (mft.head != NONE)
        m_nodes[mft.head].prevInMft = n;
    mft.head = n;
    ++mft.refCount;
}

void ArchiveContext::AddId(u32 fileId, u32 mftIndex) {
    if (!ASSERT(fileId != FILE_ID_UNUSED) || !ASSERT_TEXT_IF(FindNode(fileId) != NONE, "curr->fileId != fileId"))
        return;
    if (m_hashUnused == NONE)
        RebuildIndex();
    u32 slot = m_spareSlots.Count() ? m_spareSlots.Pop() : m_slots.Add({});
    m_slots[slot] = {fileId, mftIndex};
    InsertNode(fileId, mftIndex, slot);
}

// Removes the id; true when it was the last id of its MFT index.
bool ArchiveContext::RemoveId(u32 fileId, u32* mftIndex) {
    // A false result has two meanings: the id does not exist, or other ids still name the file. In
    // the first case *mftIndex is left alone, so callers use it only after true.
    u32 n = FindNode(fileId);
    if (n == NONE)
        return false;
    // Copied because the node is cleared below, while its links and indices are needed until the
    // end.
    IndexNode node = m_nodes[n];
    // Walks the links rather than the nodes, so the first node of a bucket needs no special case.
    // FindNode has shown that n is in this bucket, so the walk ends.
    u32* link = &m_buckets[fileId & m_bucketMask];
    while (*link != n)
        link = &m_nodes[*link].nextInBucket;
    *link = node.nextInBucket;
    m_slots[node.slot] = {FILE_ID_UNUSED, 0};
    // Only the last slot can be cut off. One in the middle is kept as a spare, because moving the
    // others would break the slot numbers held in their nodes.
    if (node.slot + 1 == m_slots.Count())
        m_slots.SetCount(node.slot);
    else
        m_spareSlots.Add(node.slot);
    MftRef& mft = m_mftArray[node.mftIndex];
    if (!ASSERT_TEXT_IF(mft.head == NONE, "mft.head") || !ASSERT_TEXT_IF(!mft.refCount, "mft.refCount"))
        return false;
    ASSERT_TEXT_IF((mft.head == n) != (node.prevInMft == NONE), "(mft.head == &hash) == !hash.prevInMft");
    if (node.prevInMft == NONE)
        mft.head = node.nextInMft;
    else
        m_nodes[node.prevInMft].nextInMft = node.nextInMft;
    if (node.nextInMft != NONE)
        m_nodes[node.nextInMft].prevInMft = node.prevInMft;
    m_nodes[n] = {NONE, NONE, m_hashUnused, 0, 0, 0};
    m_hashUnused = n;
    *mftIndex = node.mftIndex;
    return !--mft.refCount;
}

// Removes every id naming the file, then its chain.
void ArchiveContext::DropFile(u32 firstMftIndex) {
    u32 mftIndex;
    // RemoveId changes the head, so it is read again on each turn. A file that no id names skips
    // this, and only its chain goes.
    while (firstMftIndex < m_mftArray.Count() && m_mftArray[firstMftIndex].refCount)
        RemoveId(m_nodes[m_mftArray[firstMftIndex].head].fileId, &mftIndex);
    DeleteChain(firstMftIndex);
}

// ---- Entry table -----------------------------------------------------------------------

u32 ArchiveContext::AllocEntry() {
    if (m_spareEntries.Count()) {
        u32 index = m_spareEntries.Pop();
        // A spare entry from a loaded table may hold old field values, and callers set only some
        // of the fields.
        MemZero(&m_entryArray[index], sizeof(MftEntry));
        return index;
    }
    MftEntry entry{};
    return m_entryArray.Add(entry);
}

void ArchiveContext::DeleteChain(u32 firstMftIndex) {
    if (!ASSERT(firstMftIndex >= INDEX_FIRST_FILE))
        return;
    for (u32 index = firstMftIndex; index;) {
        if (!ASSERT(index < m_entryArray.Count()))
            return;
        MftEntry& entry = m_entryArray[index];
        u32 next = entry.nextStream;
        Free(entry.offset, entry.size);
        MemZero(&entry, sizeof(entry));
        // Entry numbers must not shift, since directory slots and chain links refer to them. An
        // entry in the middle therefore becomes a spare, and only the last one shortens the table.
        if (index + 1 == m_entryArray.Count())
            m_entryArray.SetCount(index);
        else
            m_spareEntries.Add(index);
        index = next;
    }
}

u32 ArchiveContext::FindFirst(u32 fileId) const {
    u32 n = FindNode(fileId);
    return n == NONE ? 0 : m_nodes[n].mftIndex;
}

// Follows the chain until a link of 0. Zero is also the result for an absent stream, which is
// unambiguous because entry 0 is the descriptor.
u32 ArchiveContext::FindStream(u32 firstMftIndex, u32 stream) const {
    for (u32 index = firstMftIndex; index; index = m_entryArray[index].nextStream)
        if (m_entryArray[index].stream == stream)
            return index;
    return 0;
}

// Gives the entry new contents: its old extent is freed, new space allocated and the
// bytes written there.
void ArchiveContext::SetEntryData(u32 mftIndex, const void* data, u32 bytes, u32 extraBytes) {
    if (!ASSERT(extraBytes <= bytes))
        return;
    // WriteHeaderTail changes the header in place without touching its entry, so that entry
    // carries 0 instead of a checksum that would soon be stale.
    u32 crc = mftIndex == INDEX_HEADER ? 0 : CrcCompute32(0, data, bytes);
    MftEntry& entry = m_entryArray[mftIndex];
    // The old extent only joins the pending list, so Allocate cannot hand it straight back, and
    // the old bytes survive until the change is committed.
    Free(entry.offset, entry.size);
    u64 offset = bytes ? Allocate(bytes) : 0;
    // The header has to sit at the start of the container. Create ensures it by making the header
    // the first allocation from an empty space map.
    ASSERT_TEXT_IF(mftIndex == INDEX_HEADER && offset, "!IsFixedLocation(mftIndex) || !entry.alloc.offset");
    entry.offset = offset;
    entry.size = bytes;
    entry.extraBytes = u16(extraBytes);
    entry.crc = crc;
    if (!bytes)
        return;
    if (mftIndex == INDEX_HEADER)
        m_io.writeHeader(m_io.user, offset, data, bytes);
    else
        m_io.write(m_io.user, offset, data, bytes);
}

u32 ArchiveContext::MftChecksum() const {
    auto* bytes = reinterpret_cast<const u8*>(m_entryArray.Ptr());
    // Leaves out the table's own entry, which holds this very checksum. The first result seeds the
    // second call, which carries the sum on past that entry.
    u32 crc = CrcCompute32(0, bytes, INDEX_MFT * ENTRY_BYTES);
    return CrcCompute32(crc, bytes + (INDEX_MFT + 1) * ENTRY_BYTES, (m_entryArray.Count() - INDEX_MFT - 1) * ENTRY_BYTES);
}

// ---- Loading ---------------------------------------------------------------------------

bool ArchiveContext::LoadMft(u64 offset, u64 size, u32* sequence) {
    // Every later step works on m_entryArray itself, so a failed load can leave the previous table
    // overwritten; Repair has to allow for that.
    if (size % ENTRY_BYTES || size / ENTRY_BYTES < MIN_ENTRIES || size >= MAX_ALLOC || !FitsIn(offset, size, m_fileLength))
        return false;
    u32 count = u32(size / ENTRY_BYTES);
    // The fixed entries are read first, so that a false candidate is refused before its claimed
    // count leads to a large read.
    m_entryArray.SetCount(MIN_ENTRIES);
    m_io.read(m_io.user, offset, m_entryArray.Ptr(), MIN_ENTRIES * ENTRY_BYTES);
    const MftEntry& descriptor = m_entryArray[INDEX_DESCRIPTOR];
    if (descriptor.Signature() != SIGNATURE || descriptor.Reserved() || descriptor.EntryCount() != count)
        return false;
    *sequence = descriptor.Sequence();
    for (u32 i = INDEX_HEADER; i <= INDEX_MFT; ++i)
        if (!IsFixedForm(m_entryArray[i]))
            return false;
    // The table must name the very place it was read from. A copy of a table that lies elsewhere,
    // for instance inside a stored file, fails here even though its checksum is right.
    if (m_entryArray[INDEX_HEADER].offset || m_entryArray[INDEX_HEADER].size != HEADER_BYTES ||
        m_entryArray[INDEX_MFT].offset != offset || m_entryArray[INDEX_MFT].size != size)
        return false;
    if (count > MIN_ENTRIES) {
        m_entryArray.SetCount(count);
        m_io.read(m_io.user, offset + MIN_ENTRIES * ENTRY_BYTES, m_entryArray.Ptr() + MIN_ENTRIES,
                  (count - MIN_ENTRIES) * ENTRY_BYTES);
    }
    if (MftChecksum() != m_entryArray[INDEX_MFT].crc)
        return false;
    bool anyFile = false;
    for (u32 i = INDEX_HEADER; i < count; ++i) {
        const MftEntry& entry = m_entryArray[i];
        // Allocate hands out whole blocks and the space map relies on it, so an extent must start
        // on a block boundary. Entries without data are exempt.
        if (entry.size && (entry.offset & (m_blockSize - 1) || !FitsIn(entry.offset, entry.size, m_fileLength)))
            return false;
        if (i >= INDEX_FIRST_FILE && entry.flags & FLAG_ENTRY_USED)
            anyFile = true;
    }
    if (!CheckChains() || !BuildSpaceMap())
        return false;
    m_spareEntries.SetCount(0);
    for (u32 i = INDEX_FIRST_FILE; i < count; ++i)
        if (!(m_entryArray[i].flags & FLAG_ENTRY_USED))
            m_spareEntries.Add(i);
    // Without files the directory's contents do not matter and the index starts out empty. As soon
    // as there is one file, a missing or damaged directory fails the load.
    if (!anyFile) {
        EmptyIndex();
        return true;
    }
    const MftEntry& directory = m_entryArray[INDEX_DIRECTORY];
    return directory.size && !directory.extraBytes && LoadDirectory();
}

// Every chain starts at a first entry, stays within the file entries, visits only used
// entries that are not first entries, never meets an entry another link already
// reaches (which also rules out loops) and holds each stream number once; and no used
// entry lies outside every chain. The writer never breaks these rules, and a table that
// does would let two files share entries.
bool ArchiveContext::CheckChains() {
    u32 count = m_entryArray.Count();
    m_chainFirst.SetCount(count);
    for (u32 i = 0; i < count; ++i)
        m_chainFirst[i] = NONE;
    for (u32 first = INDEX_FIRST_FILE; first < count; ++first) {
        const MftEntry& entry = m_entryArray[first];
        if ((entry.flags & FIXED_ENTRY_FLAGS) != FIXED_ENTRY_FLAGS)
            continue;
        // One bit for each of 256 stream numbers: stream 37 is bit 5 of word 1.
        u32 streams[8] = {};
        streams[entry.stream >> 5] |= 1u << (entry.stream & 31);
        m_chainFirst[first] = first;
        for (u32 index = entry.nextStream; index; index = m_entryArray[index].nextStream) {
            // Refusing an entry that already has a chain stops a loop at its first repeated entry,
            // even when an entry links to itself.
            if (index < INDEX_FIRST_FILE || index >= count || m_chainFirst[index] != NONE)
                return false;
            const MftEntry& member = m_entryArray[index];
            if ((member.flags & FIXED_ENTRY_FLAGS) != FLAG_ENTRY_USED)
                return false;
            u32 bit = 1u << (member.stream & 31);
            if (streams[member.stream >> 5] & bit)
                return false;
            streams[member.stream >> 5] |= bit;
            m_chainFirst[index] = first;
        }
    }
    for (u32 i = INDEX_FIRST_FILE; i < count; ++i)
        if (m_entryArray[i].flags & FLAG_ENTRY_USED && m_chainFirst[i] == NONE)
            return false;
    return true;
}

bool ArchiveContext::LoadDirectory() {
    const MftEntry directory = m_entryArray[INDEX_DIRECTORY];
    if (directory.size % sizeof(DirSlot))
        return false;
    u32 slotCount = directory.size / u32(sizeof(DirSlot));
    m_slots.SetCount(slotCount);
    m_io.read(m_io.user, directory.offset, m_slots.Ptr(), directory.size);
    if (CrcCompute32(0, m_slots.Ptr(), directory.size) != directory.crc)
        return false;

    TFArray<u32> ids;
    // An index of 0, or one with its top bit set, does not count as live; such a slot is cleared
    // below without a report.
    for (u32 i = 0; i < slotCount; ++i)
        if (m_slots[i].fileId && i32(m_slots[i].mftIndex) > 0)
            ids.Add(m_slots[i].fileId);
    // Sorting brings equal ids together. An id listed twice would get two nodes, of which FindNode
    // could reach only one, so the whole directory is refused.
    std::sort(ids.Ptr(), ids.Ptr() + ids.Count());
    for (u32 i = 1; i < ids.Count(); ++i)
        if (ids[i] == ids[i - 1])
            return false;

    // EmptyIndex would also discard the slots just read, so the rest is cleared by hand. With no
    // buckets left, RebuildIndex fills them afresh.
    m_spareSlots.SetCount(0);
    m_nodes.SetCount(0);
    m_buckets.SetCount(0);
    m_hashUnused = NONE;
    m_mftArray.SetCount(0);
    RebuildIndex();
    u32 count = m_entryArray.Count();
    TFArray<u32> missing;
    for (u32 i = 0; i < slotCount; ++i) {
        DirSlot& slot = m_slots[i];
        bool live = slot.fileId && i32(slot.mftIndex) > 0;
        if (live) {
            // An id must lead to the first entry of a chain. Any other target is noted as missing
            // and its slot cleared.
            if (slot.mftIndex >= INDEX_FIRST_FILE && slot.mftIndex < count &&
                (m_entryArray[slot.mftIndex].flags & FIXED_ENTRY_FLAGS) == FIXED_ENTRY_FLAGS) {
                InsertNode(slot.fileId, slot.mftIndex, i);
                continue;
            }
            missing.Add(slot.mftIndex);
        }
        slot = {FILE_ID_UNUSED, 0};
    }
    // Free slots at the end are dropped; the others are spare, the highest taken first.
    while (m_slots.Count() && !m_slots.Top()->fileId)
        m_slots.SetCount(m_slots.Count() - 1);
    for (u32 i = 0; i < m_slots.Count(); ++i)
        if (!m_slots[i].fileId)
            m_spareSlots.Add(i);

    // Both kinds of mismatch are reported by ascending MFT index.
    std::sort(missing.Ptr(), missing.Ptr() + missing.Count());
    u32 m = 0;
    // Walks the table and the sorted missing list side by side. With a table of 20 entries,
    // missing indices 7, 7 and 40 give one line before entry 7 is looked at and one after the
    // table's end.
    for (u32 index = INDEX_FIRST_FILE;;) {
        u32 nextMissing = m < missing.Count() ? missing[m] : NONE;
        if (index >= count && nextMissing == NONE)
            break;
        if (nextMissing <= index || index >= count) {
            LogWrite(LOG_TYPE_ERROR, "Entry %u exists in directory but not mft", nextMissing);
            while (m < missing.Count() && missing[m] == nextMissing)
                ++m;
            continue;
        }
        // The array's count is read afresh because DeleteChain can shorten it during this walk. A
        // file that no id names cannot be reached through the interface, so its chain is removed.
        if (index < m_entryArray.Count() && (m_entryArray[index].flags & FIXED_ENTRY_FLAGS) == FIXED_ENTRY_FLAGS &&
            (index >= m_mftArray.Count() || !m_mftArray[index].refCount)) {
            LogWrite(LOG_TYPE_ERROR, "Entry %u exists in mft but not directory", index);
            DeleteChain(index);
        }
        ++index;
    }
    return true;
}

bool ArchiveContext::Repair(bool headerMftLoaded) {
    LogWrite(LOG_TYPE_PERF, "Repairing corrupt archive");
    auto* buffer = static_cast<u8*>(MEM_ALLOC(REPAIR_BUFFER_BYTES));
    u32 chunks = u32((m_fileLength + REPAIR_BUFFER_BYTES - 1) / REPAIR_BUFFER_BYTES);
    u32 searchSteps = headerMftLoaded ? 0 : chunks;
    u32 checkSteps = std::max(10u, chunks);
    u32 denominator = searchSteps + checkSteps;
    u32 sequence = 0;
    if (!headerMftLoaded) {
        bool kept = false;
        // Any later load attempt, failed or not, replaces the kept table in memory.
        bool keptIsCurrent = false;
        u64 keptOffset = 0, keptSize = 0;
        u32 keptSequence = 0;
        for (u32 k = 0; k < chunks; ++k) {
            Progress(k, denominator);
            u64 chunkOffset = u64(k) * REPAIR_BUFFER_BYTES;
            u32 chunkBytes = u32(std::min<u64>(REPAIR_BUFFER_BYTES, m_fileLength - chunkOffset));
            m_io.read(m_io.user, chunkOffset, buffer, chunkBytes);
            // Extents start on block boundaries, the table's among them, so one look per block is
            // enough.
            for (u32 at = 0; at + ENTRY_BYTES <= chunkBytes; at += m_blockSize) {
                MftEntry candidate;
                MemCopy(&candidate, buffer + at, sizeof(candidate));
                u32 entryCount = candidate.EntryCount();
                if (candidate.Signature() != SIGNATURE || candidate.Reserved() || entryCount < MIN_ENTRIES)
                    continue;
                u64 offset = chunkOffset + at;
                keptIsCurrent = false;
                if (!LoadMft(offset, u64(entryCount) * ENTRY_BYTES, &sequence))
                    continue;
                // The signed difference keeps the order right when the number wraps: 1 against a
                // kept 0xFFFFFFFF gives 2, so 1 is newer. Of equal numbers the first one found
                // stays.
                if (!kept || i32(sequence - keptSequence) > 0) {
                    kept = keptIsCurrent = true;
                    keptOffset = offset;
                    keptSize = u64(entryCount) * ENTRY_BYTES;
                    keptSequence = sequence;
                }
            }
        }
        // Loads the best table once more if a later candidate has overwritten it in memory.
        if (!kept || (!keptIsCurrent && !LoadMft(keptOffset, keptSize, &sequence))) {
            MemFree(buffer);
            return false;
        }
    }
    u32 count = m_entryArray.Count();
    u32 step = searchSteps;
    // Both limits matter: count is the size at the start, on which the progress is based, while
    // DropFile can shorten the array under the loop.
    for (u32 i = INDEX_FIRST_FILE; i < count && i < m_entryArray.Count(); ++i) {
        // Reports a step when the share of entries reaches the share of steps, in units of
        // 1/65536. With 100 entries, 10 check steps and no search, step 1 falls on entry 10, where
        // both sides are 6553.
        if (u64(i) * 65536 / count >= u64(step - searchSteps) * 65536 / checkSteps)
            Progress(step++, denominator);
        const MftEntry& entry = m_entryArray[i];
        if (!(entry.flags & FLAG_ENTRY_USED))
            continue;
        u32 crc = 0;
        for (u32 done = 0; done < entry.size;) {
            u32 step = std::min(entry.size - done, REPAIR_BUFFER_BYTES);
            m_io.read(m_io.user, entry.offset + done, buffer, step);
            crc = CrcCompute32(crc, buffer, step);
            done += step;
        }
        // One bad stream costs the whole file and all its ids. The rest of the chain is zeroed or
        // cut off with it, so the loop does not check those entries again.
        if (crc != entry.crc)
            DropFile(m_chainFirst[i]);
    }
    Progress(denominator, denominator);
    MemFree(buffer);
    if (m_writable) {
        // A recovered header's fixed part is whole again before the commit names the
        // repaired table.
        if (m_headerRecovered)
            m_io.write(m_io.user, 0, &m_header, HEADER_TAIL_OFFSET);
        // Commits even if no file was dropped, since the header still has to name the table and
        // lose its repair mark. Commit insists on the dirty state and the in-progress mark that
        // BeginModification sets.
        BeginModification();
        m_repairing = true;
        Commit();
    }
    return true;
}

bool ArchiveContext::Open(u32 version) {
    // An empty container fails here too, which lets ArchiveContextOpen go on to create an archive.
    if (m_fileLength < HEADER_BYTES)
        return false;
    m_io.read(m_io.user, 0, &m_header, HEADER_BYTES);
    u32 blockSize = m_header.blockSize;
    bool blockSizeValid = blockSize && blockSize <= MAX_BLOCK_SIZE && !(blockSize & (blockSize - 1));
    bool crcValid = CrcCompute32(0, &m_header, offsetof(Header, headerCrc)) == m_header.headerCrc;
    // The version test below relies on unsigned wrapping: a signature under the base becomes a
    // large number, so only the 256 values from the base upwards pass as versions.
    if (m_header.signature != HEADER_SIGNATURE_BASE + version || m_header.headerSize < HEADER_BYTES ||
        !blockSizeValid || !crcValid) {
        // An intact header of another version is that version's archive, not damage.
        if (crcValid && m_header.signature - HEADER_SIGNATURE_BASE < 0x100)
            return false;
        return RecoverHeader(version, blockSizeValid ? blockSize : NEW_BLOCK_SIZE);
    }
    m_blockSize = blockSize;
    bool needsRepair = !FitsIn(m_header.mftOffset, m_header.mftSize, m_fileLength) ||
                       (m_header.flags & FLAG_NEEDS_REPAIR);
    // A crash's in-progress mark is dropped on every open, repair or not: the header
    // still names the last whole table, and the next change sets the mark afresh.
    m_header.flags &= ~u32(FLAG_MODIFICATION_IN_PROGRESS);
    // A read-only open cannot finish a repair on disk. needsRepair was worked out before, so the
    // checksum pass still runs in memory.
    if (!m_writable)
        m_header.flags &= ~u32(FLAG_NEEDS_REPAIR);
    u32 sequence;
    // A table size of 0 stands for a header that names no table yet, as Create writes it; the
    // search then takes over.
    bool loaded = m_header.mftSize && LoadMft(m_header.mftOffset, m_header.mftSize, &sequence);
    if (loaded && !needsRepair)
        return true;
    return Repair(loaded);
}

// The header's fixed part is damaged, but the tables may be whole: the newest intact
// one found by the search gives the archive back, and a writable repair writes a whole
// header again before its commit. A block size the damaged header still reads as one
// is kept; otherwise the search steps by the size this engine writes.
bool ArchiveContext::RecoverHeader(u32 version, u32 blockSize) {
    m_blockSize = blockSize;
    m_header = {HEADER_SIGNATURE_BASE + version, HEADER_BYTES, blockSize, 0, 0, 0, 0};
    m_header.headerCrc = CrcCompute32(0, &m_header, offsetof(Header, headerCrc));
    m_headerRecovered = true;
    return Repair(false);
}

void ArchiveContext::Create(u32 version) {
    m_blockSize = NEW_BLOCK_SIZE;
    m_entryArray.SetCount(MIN_ENTRIES);
    MemZero(m_entryArray.Ptr(), MIN_ENTRIES * sizeof(MftEntry));
    m_entryArray[INDEX_DESCRIPTOR].SetDescriptor(SIGNATURE, 0, MIN_ENTRIES);
    for (u32 i = INDEX_HEADER; i <= INDEX_MFT; ++i)
        m_entryArray[i].flags = FIXED_ENTRY_FLAGS;
    m_spareEntries.SetCount(0);
    // No entry has data yet, so this empties the map and sets m_usedEnd to 0, which puts the
    // header at offset 0.
    BuildSpaceMap();
    m_header = {HEADER_SIGNATURE_BASE + version, HEADER_BYTES, NEW_BLOCK_SIZE, 0, 0, 0, FLAG_MODIFICATION_IN_PROGRESS};
    m_header.headerCrc = CrcCompute32(0, &m_header, offsetof(Header, headerCrc));
    SetEntryData(INDEX_HEADER, &m_header, HEADER_BYTES, 0);
    EmptyIndex();
    // Set by hand, since BeginModification asserts that the in-progress mark is not there yet, and
    // this header was written with it.
    m_dirty = 1;
    Commit();
}

// ---- Writing ---------------------------------------------------------------------------

void ArchiveContext::BeginModification() {
    ASSERT(!m_dirty);
    m_dirty = 1;
    // While a commit is in flight the mark is already set, and it stays until a commit ends with
    // no changes waiting.
    if (m_writeState != STATE_READY)
        return;
    ASSERT(!IsModificationInProgress());
    m_header.flags |= FLAG_MODIFICATION_IN_PROGRESS;
    WriteHeaderTail();
}

void ArchiveContext::Commit() {
    if (!ASSERT(m_dirty) || !ASSERT(m_writeState == STATE_READY) || !ASSERT(IsModificationInProgress()))
        return;
    // Cleared first, so that a change made while this commit is in flight sets it again and gets a
    // commit of its own.
    m_dirty = 0;
    // Taken before the directory and the table are rewritten. Their old extents therefore stay
    // pending for the next commit, and the previous table and directory lie untouched on disk
    // until that one is through.
    m_committingFrees.Append(m_pendingFrees.Ptr(), m_pendingFrees.Count());
    m_pendingFrees.SetCount(0);

    // Has to precede the checksum, because it changes the directory's entry in the table.
    SetEntryData(INDEX_DIRECTORY, m_slots.Ptr(), m_slots.Bytes(), 0);

    MftEntry& descriptor = m_entryArray[INDEX_DESCRIPTOR];
    ASSERT(descriptor.Signature() == SIGNATURE);
    u32 sequence = descriptor.Sequence() + 1;
    u32 count = m_entryArray.Count();
    // After 0xFFFFFFFF the number goes on to 1, skipping the 0 that Create starts with.
    descriptor.SetDescriptor(SIGNATURE, sequence ? sequence : 1, count);
    u32 checksum = MftChecksum();
    MftEntry& mft = m_entryArray[INDEX_MFT];
    Free(mft.offset, mft.size);
    // The table's own extent is excluded from the checksum, so it may be set after it.
    mft.size = count * ENTRY_BYTES;
    mft.offset = Allocate(mft.size);
    mft.crc = checksum;
    m_io.write(m_io.user, mft.offset, m_entryArray.Ptr(), mft.size);
    // Changes the header in memory only. The tail waits for the flush, or a crash could leave a
    // header that names a table not yet on disk.
    m_header.mftOffset = mft.offset;
    m_header.mftSize = mft.size;
    if (m_repairing) {
        // The repaired table is the first header write to drop the mark.
        m_header.flags &= ~u32(FLAG_NEEDS_REPAIR);
        m_repairing = false;
    }
    // Set before the flush is requested, so that its completion finds the state it expects.
    m_writeState = STATE_MFT_WRITTEN;
    m_io.flush(m_io.user);
}

// ---- Interface -------------------------------------------------------------------------

ArchiveContext* ArchiveContextOpen(u32 version, u64 fileLength, bool writable, const ArchiveIo& io,
                                   ArchiveProgressFunc progress) {
    // The caller owns the result and ends it with ArchiveContextClose, which pairs this placement
    // new with an explicit destructor call.
    auto* archive = new (MEM_ALLOC(sizeof(ArchiveContext))) ArchiveContext(io, progress, writable, fileLength);
    if (archive->Open(version))
        return archive;
    // Only an empty container becomes a new archive: anything else may be data.
    if (writable && !fileLength && ASSERT(io.write && io.writeHeader && io.flush && io.barrier)) {
        archive->m_header.flags = 0;
        archive->m_repairing = false;
        archive->m_dirty = 0;
        archive->Create(version);
        return archive;
    }
    ArchiveContextClose(archive, nullptr);
    return nullptr;
}

// Writes nothing: changes that no commit has taken up are lost, and a commit in flight is not
// carried on.
void ArchiveContextClose(ArchiveContext* archive, u64* usedEnd) {
    if (!ASSERT(archive))
        return;
    if (usedEnd)
        *usedEnd = archive->m_usedEnd;
    archive->~ArchiveContext();
    MemFree(archive);
}

bool ArchiveContextFindStream(ArchiveContext* archive, u32 fileId, u32 stream, u32* mftIndex) {
    return ArchiveContextGetStreamInfo(archive, fileId, stream, mftIndex, nullptr, nullptr);
}

// Each output pointer may be null. On failure the others are set to 0, so an index of 0 also means
// not found.
bool ArchiveContextGetStreamInfo(ArchiveContext* archive, u32 fileId, u32 stream, u32* mftIndex, u32* size,
                                 u32* extraBytes) {
    u32 index = 0;
    if (ASSERT(archive) && ASSERT(fileId != FILE_ID_UNUSED))
        if (u32 first = archive->FindFirst(fileId))
            index = archive->FindStream(first, stream);
    const MftEntry* entry = index ? &archive->m_entryArray[index] : nullptr;
    if (mftIndex)
        *mftIndex = index;
    if (size)
        *size = entry ? entry->size : 0;
    if (extraBytes)
        *extraBytes = entry ? entry->extraBytes : 0;
    return entry;
}

bool ArchiveContextGetAliasRange(ArchiveContext* archive, u32 fileId, u32* minFileId, u32* maxFileId) {
    *minFileId = *maxFileId = 0;
    if (!ASSERT(archive) || !ASSERT(fileId != FILE_ID_UNUSED))
        return false;
    u32 first = archive->FindFirst(fileId);
    if (!first)
        return false;
    *minFileId = *maxFileId = fileId;
    // The ids of one file share a list: with 5, 9 and 12 on it, asking for any of them gives 5 and
    // 12. Ids in between need not belong to the file.
    for (u32 n = archive->m_mftArray[first].head; n != NONE; n = archive->m_nodes[n].nextInMft) {
        *minFileId = std::min(*minFileId, archive->m_nodes[n].fileId);
        *maxFileId = std::max(*maxFileId, archive->m_nodes[n].fileId);
    }
    return true;
}

// Hands out the recorded checksum without comparing it with the data. The buffer needs room for
// the stream's size as ArchiveContextGetStreamInfo reports it.
bool ArchiveContextReadStream(ArchiveContext* archive, u32 mftIndex, void* buffer, u32* crc) {
    if (!ASSERT(archive) || !ASSERT(mftIndex >= INDEX_FIRST_FILE) || !ASSERT(mftIndex < archive->m_entryArray.Count()))
        return false;
    const MftEntry& entry = archive->m_entryArray[mftIndex];
    if (!ASSERT_TEXT_IF(!(entry.flags & FLAG_ENTRY_USED), "entry.alloc.flags & static_cast<byte>(FLAG_ENTRY_USED)"))
        return false;
    *crc = entry.crc;
    return archive->m_io.readIntoFile(archive->m_io.user, entry.offset, buffer, entry.size);
}

void ArchiveContextWriteStream(ArchiveContext* archive, u32 fileId, u32 stream, u32* mftIndex, const void* data,
                               u32 bytes, u32 extraBytes) {
    *mftIndex = 0;
    // A longer trailer than the entry can record would be cut to its low 16 bits and the
    // stream misread later, so it is refused like a trailer longer than the stream.
    if (!ASSERT(archive) || !ASSERT(fileId != FILE_ID_UNUSED) || !ASSERT(stream < 256) ||
        !ASSERT(extraBytes <= bytes) || !ASSERT(extraBytes <= MAX_EXTRA_BYTES))
        return;
    if (!archive->m_dirty)
        archive->BeginModification();
    u32 first = archive->FindFirst(fileId);
    u32 index;
    if (!first) {
        index = archive->AllocEntry();
        MftEntry& entry = archive->m_entryArray[index];
        entry.flags = FIXED_ENTRY_FLAGS;
        entry.stream = u8(stream);
        archive->AddId(fileId, index);
    } else if (!(index = archive->FindStream(first, stream))) {
        // AllocEntry can move the array, so references into it are taken only afterwards.
        index = archive->AllocEntry();
        MftEntry& entry = archive->m_entryArray[index];
        MftEntry& head = archive->m_entryArray[first];
        entry.flags = FLAG_ENTRY_USED;
        entry.stream = u8(stream);
        // Linking the new entry right behind the first one leaves the index stored in the
        // directory unchanged: 20 to 23 becomes 20 to 25 to 23.
        entry.nextStream = head.nextStream;
        head.nextStream = index;
    }
    archive->SetEntryData(index, data, bytes, extraBytes);
    *mftIndex = index;
    archive->CommitIfIdle();
}

// Removes one name; the data goes only with the last id, and the result is true either way. An
// unknown id is caught first, so that the header is not marked for nothing.
bool ArchiveContextDeleteFile(ArchiveContext* archive, u32 fileId) {
    if (!ASSERT(archive) || !ASSERT(fileId != FILE_ID_UNUSED) || archive->FindNode(fileId) == NONE)
        return false;
    if (!archive->m_dirty)
        archive->BeginModification();
    u32 mftIndex;
    if (archive->RemoveId(fileId, &mftIndex))
        archive->DeleteChain(mftIndex);
    archive->CommitIfIdle();
    return true;
}

bool ArchiveContextLinkFile(ArchiveContext* archive, u32 destFileId, u32 sourceFileId) {
    if (!ASSERT(archive) || !ASSERT(destFileId != FILE_ID_UNUSED) || !ASSERT(sourceFileId != FILE_ID_UNUSED))
        return false;
    u32 source = archive->FindFirst(sourceFileId);
    if (!source)
        return false;
    // Must come before the removal below, which would delete the file if this were its only id.
    if (destFileId == sourceFileId)
        return true;
    if (!archive->m_dirty)
        archive->BeginModification();
    u32 mftIndex;
    // If destFileId already names the source file, sourceFileId still counts as a reference, so
    // RemoveId returns false and the chain stays.
    if (archive->RemoveId(destFileId, &mftIndex))
        archive->DeleteChain(mftIndex);
    archive->AddId(destFileId, source);
    archive->CommitIfIdle();
    return true;
}

// In the order of the files' first MFT entries rather than of the id hash's buckets: a
// listing then does not change order as the bucket count grows with the ids.
void ArchiveContextGetFiles(ArchiveContext* archive, TFArray<ArchiveStreamInfo>* files) {
    if (!ASSERT(archive) || !ASSERT(files))
        return;
    for (u32 first = INDEX_FIRST_FILE; first < archive->m_mftArray.Count(); ++first) {
        if (!archive->m_mftArray[first].refCount)
            continue;
        u32 minId = 0, maxId = 0;
        ArchiveContextGetAliasRange(archive, archive->m_nodes[archive->m_mftArray[first].head].fileId, &minId, &maxId);
        for (u32 index = first; index; index = archive->m_entryArray[index].nextStream) {
            const MftEntry& entry = archive->m_entryArray[index];
            files->Add({entry.offset, entry.size + entry.extraBytes, entry.stream, minId, maxId});
        }
    }
}

// Doubles as an explicit commit: waiting changes are committed at once, even when autoCommit is 0.
// While a commit is in flight nothing starts here, and its completion goes by the new setting.
void ArchiveContextSetAutoCommit(ArchiveContext* archive, u32 autoCommit) {
    if (!ASSERT(archive))
        return;
    archive->m_autoCommit = autoCommit;
    if (archive->m_dirty && archive->m_writeState == STATE_READY)
        archive->Commit();
}

void ArchiveContextMarkCorrupt(ArchiveContext* archive) {
    if (!ASSERT(archive))
        return;
    archive->m_header.flags |= FLAG_NEEDS_REPAIR;
    // During a commit m_header may already name a table that is not flushed, so it must not be
    // written now; a later header write carries the mark.
    if (archive->m_writeState == STATE_READY)
        archive->WriteHeaderTail();
}

void ArchiveContextIoComplete(ArchiveContext* archive, u32 kind) {
    if (!ASSERT(archive))
        return;
    // Completions that do not fit the state are ignored. The flush requested along with the header
    // tail, for one, finds HEADER_WRITTEN, where only the barrier counts.
    if (archive->m_writeState == STATE_MFT_WRITTEN && kind == ARCHIVE_IO_FLUSH) {
        archive->m_writeState = STATE_HEADER_WRITTEN;
        archive->WriteHeaderTail();
        archive->m_io.flush(archive->m_io.user);
        archive->m_io.barrier(archive->m_io.user);
    } else if (archive->m_writeState == STATE_HEADER_WRITTEN && kind == ARCHIVE_IO_BARRIER) {
        // The header on disk now names the new table, which no longer refers to these extents, so
        // they may be overwritten.
        archive->ReleaseCommitting();
        archive->m_writeState = STATE_READY;
        // If changes wait but autoCommit is 0, the in-progress mark is left set, since their data
        // is on its way to the container without a table that names it.
        if (archive->m_dirty) {
            if (archive->m_autoCommit)
                archive->Commit();
        } else {
            // No flush has to follow: if this write is lost, the next Open drops the mark anyway.
            archive->m_header.flags &= ~u32(FLAG_MODIFICATION_IN_PROGRESS);
            archive->WriteHeaderTail();
        }
    }
}
