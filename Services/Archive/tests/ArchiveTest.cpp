// The archive engine over an in-memory container whose flush and barrier completions are
// queued and delivered by Pump(), as the platform's workers would deliver them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "Services/Archive/Archive.h"
#include "Services/Archive/ArchiveFormat.h"
#include "Core/Standalone/TestMain/TestReport.h"
#include "Services/Crc/Crc.h"

using namespace Archive;

namespace {

constexpr u32 VERSION = 3;
constexpr size_t NO_CUT = ~size_t(0);

struct WriteRecord {
    u64 offset;
    std::vector<u8> data;
};

struct MemFile {
    std::vector<u8> bytes;
    std::deque<u32> completions;
    std::vector<WriteRecord> writes;
    ArchiveContext* context = nullptr;
    // Durability: a completed flush makes every write issued before it durable.
    // durableAt[i] counts the writes durable when write i was issued.
    std::deque<size_t> flushMarks;
    size_t durable = 0;
    std::vector<size_t> durableAt;

    static MemFile* Of(void* user) { return static_cast<MemFile*>(user); }
    static void Flush(void* user) {
        Of(user)->completions.push_back(ARCHIVE_IO_FLUSH);
        Of(user)->flushMarks.push_back(Of(user)->writes.size());
    }
    static void Barrier(void* user) { Of(user)->completions.push_back(ARCHIVE_IO_BARRIER); }
    static void Read(void* user, u64 offset, void* buffer, u32 bytes) {
        MemFile* file = Of(user);
        memset(buffer, 0, bytes);
        if (offset < file->bytes.size())
            memcpy(buffer, file->bytes.data() + offset, std::min<u64>(bytes, file->bytes.size() - offset));
    }
    static bool ReadIntoFile(void* user, u64 offset, void* buffer, u32 bytes) {
        Read(user, offset, buffer, bytes);
        return true;
    }
    static void Write(void* user, u64 offset, const void* data, u32 bytes) {
        MemFile* file = Of(user);
        file->durableAt.push_back(file->durable);
        file->writes.push_back({offset, std::vector<u8>(static_cast<const u8*>(data), static_cast<const u8*>(data) + bytes)});
        Apply(file->bytes, file->writes.back(), bytes);
    }
    static void Apply(std::vector<u8>& image, const WriteRecord& write, size_t bytes) {
        if (image.size() < write.offset + bytes)
            image.resize(write.offset + bytes);
        memcpy(image.data() + write.offset, write.data.data(), bytes);
    }

    ArchiveIo Io(bool writable) {
        ArchiveIo io;
        io.user = this;
        io.read = Read;
        io.readIntoFile = ReadIntoFile;
        if (writable) {
            io.flush = Flush;
            io.barrier = Barrier;
            io.write = Write;
            io.writeHeader = Write;
        }
        return io;
    }
    bool Open(bool writable, u32 version = VERSION, ArchiveProgressFunc progress = nullptr) {
        context = ArchiveContextOpen(version, bytes.size(), writable, Io(writable), progress);
        Pump();
        return context;
    }
    void Pump() {
        while (!completions.empty()) {
            u32 kind = completions.front();
            completions.pop_front();
            if (kind == ARCHIVE_IO_FLUSH) {
                durable = flushMarks.front();
                flushMarks.pop_front();
            }
            ArchiveContextIoComplete(context, kind);
        }
    }
    u64 Close() {
        u64 usedEnd = 0;
        if (context)
            ArchiveContextClose(context, &usedEnd);
        context = nullptr;
        return usedEnd;
    }
    void WriteStream(u32 fileId, u32 stream, const std::string& data) {
        u32 mftIndex;
        ArchiveContextWriteStream(context, fileId, stream, &mftIndex, data.data(), u32(data.size()), 0);
    }
    std::string ReadStream(u32 fileId, u32 stream) {
        u32 mftIndex, size, extraBytes, crc;
        if (!ArchiveContextGetStreamInfo(context, fileId, stream, &mftIndex, &size, &extraBytes))
            return "<absent>";
        std::string data(size, '\0');
        if (size)
            ArchiveContextReadStream(context, mftIndex, data.data(), &crc);
        return data;
    }
    u64 OffsetOf(u32 fileId, u32 stream) {
        TFArray<ArchiveStreamInfo> files;
        ArchiveContextGetFiles(context, &files);
        for (unsigned i = 0; i < files.Count(); ++i)
            if (files[i].minFileId <= fileId && fileId <= files[i].maxFileId && files[i].stream == stream)
                return files[i].offset;
        return ~0ull;
    }

    Header GetHeader() const {
        Header header;
        memcpy(&header, bytes.data(), sizeof(header));
        return header;
    }
    MftEntry Entry(u32 index) const {
        MftEntry entry;
        memcpy(&entry, bytes.data() + GetHeader().mftOffset + index * ENTRY_BYTES, sizeof(entry));
        return entry;
    }
    void SetEntry(u32 index, const MftEntry& entry) {
        memcpy(bytes.data() + GetHeader().mftOffset + index * ENTRY_BYTES, &entry, sizeof(entry));
    }
    // Recomputes the current table's checksum after a patch.
    void FixMftChecksum() {
        Header header = GetHeader();
        const u8* mft = bytes.data() + header.mftOffset;
        u32 crc = CrcCompute32(0, mft, 72);
        crc = CrcCompute32(crc, mft + 96, header.mftSize - 96);
        MftEntry entry3 = Entry(INDEX_MFT);
        entry3.crc = crc;
        SetEntry(INDEX_MFT, entry3);
    }
    void FixDirectoryChecksum() {
        MftEntry directory = Entry(INDEX_DIRECTORY);
        directory.crc = CrcCompute32(0, bytes.data() + directory.offset, directory.size);
        SetEntry(INDEX_DIRECTORY, directory);
        FixMftChecksum();
    }
    void SetHeaderFlags(u32 flags) { memcpy(bytes.data() + offsetof(Header, flags), &flags, 4); }
};

std::string Pattern(u32 seed, size_t bytes) {
    std::string data(bytes, '\0');
    for (size_t i = 0; i < bytes; ++i)
        data[i] = char((seed * 131 + i * 7 + (i >> 3)) & 0xFF);
    return data;
}

// The logical contents over a small universe of ids and streams.
using State = std::map<std::pair<u32, u32>, std::string>;
State ReadState(MemFile& file) {
    State state;
    for (u32 id = 1; id <= 8; ++id)
        for (u32 stream = 0; stream < 3; ++stream) {
            std::string data = file.ReadStream(id, stream);
            if (data != "<absent>")
                state[{id, stream}] = data;
        }
    return state;
}

TEST(ArchiveEngine, NewArchiveLayout) {
    MemFile file;
    ASSERT_TRUE(file.Open(true));
    ASSERT_EQ(512u + 384, file.bytes.size());

    // The header as the format computes it: signature "2CV",0x1A plus the version, the
    // CRC of its first 12 bytes, the first table at 512, flags clear once committed.
    u32 expectHead[3] = {0x1A564332 + VERSION, 32, 512};
    Header header = file.GetHeader();
    EXPECT_EQ(0, memcmp(&header, expectHead, 12));
    EXPECT_EQ(CrcCompute32(0, expectHead, 12), header.headerCrc);
    EXPECT_EQ(512u, header.mftOffset);
    EXPECT_EQ(16u * 24, header.mftSize);
    EXPECT_EQ(0u, header.flags);

    u32 descriptor[6];
    memcpy(descriptor, file.bytes.data() + 512, sizeof(descriptor));
    const u32 expectDescriptor[6] = {0x1A74664D, 1, 0, 16, 0, 0};
    EXPECT_EQ(0, memcmp(descriptor, expectDescriptor, sizeof(descriptor)));
    MftEntry headerEntry = file.Entry(INDEX_HEADER), directory = file.Entry(INDEX_DIRECTORY);
    EXPECT_EQ(0u, headerEntry.offset);
    EXPECT_EQ(32u, headerEntry.size);
    EXPECT_EQ(FIXED_ENTRY_FLAGS, headerEntry.flags);
    EXPECT_EQ(0u, directory.size);
    EXPECT_EQ(512u, file.Entry(INDEX_MFT).offset);
    EXPECT_EQ(1024u, file.Close());

    // It opens again read-only without repair and without writing.
    ASSERT_TRUE(file.Open(false));
    EXPECT_TRUE(ReadState(file).empty());
    file.Close();
}

TEST(ArchiveEngine, StreamsAliasesAndDeletion) {
    MemFile file;
    ASSERT_TRUE(file.Open(true));
    file.WriteStream(7, 0, Pattern(1, 1000));
    file.WriteStream(7, 2, Pattern(2, 10));
    file.WriteStream(8, 0, "");
    file.Pump();
    EXPECT_EQ(Pattern(1, 1000), file.ReadStream(7, 0));
    EXPECT_EQ("", file.ReadStream(8, 0));  // an empty stream exists
    EXPECT_EQ("<absent>", file.ReadStream(8, 1));

    ASSERT_TRUE(ArchiveContextLinkFile(file.context, 9, 7));
    EXPECT_FALSE(ArchiveContextLinkFile(file.context, 10, 11));
    file.Pump();
    u32 minId, maxId;
    ASSERT_TRUE(ArchiveContextGetAliasRange(file.context, 9, &minId, &maxId));
    EXPECT_EQ(7u, minId);
    EXPECT_EQ(9u, maxId);
    EXPECT_TRUE(ArchiveContextDeleteFile(file.context, 7));
    file.Pump();
    EXPECT_EQ(Pattern(2, 10), file.ReadStream(9, 2));  // the alias keeps the data
    EXPECT_TRUE(ArchiveContextDeleteFile(file.context, 9));
    EXPECT_FALSE(ArchiveContextDeleteFile(file.context, 9));
    file.Pump();
    file.Close();

    ASSERT_TRUE(file.Open(false));
    State expect = {{{8, 0}, ""}};
    EXPECT_EQ(expect, ReadState(file));
    file.Close();
}

// The entry records a trailer of up to 16 bits; a longer one is refused, not cut.
TEST(ArchiveEngine, TrailerLengthsUpToTheFieldAreKeptLongerOnesRefused) {
    MemFile file;
    ASSERT_TRUE(file.Open(true));
    const std::string data = Pattern(3, 70000);
    u32 mftIndex, size, extraBytes;
    ArchiveContextWriteStream(file.context, 5, 0, &mftIndex, data.data(), u32(data.size()), MAX_EXTRA_BYTES);
    file.Pump();
    ASSERT_TRUE(ArchiveContextGetStreamInfo(file.context, 5, 0, &mftIndex, &size, &extraBytes));
    EXPECT_EQ(size, 70000u);
    EXPECT_EQ(extraBytes, MAX_EXTRA_BYTES);
    EXPECT_ASSERT(ArchiveContextWriteStream(file.context, 6, 0, &mftIndex, data.data(), u32(data.size()), 66000),
                  "report 0: extraBytes <= MAX_EXTRA_BYTES");
    file.Close();
}

TEST(ArchiveEngine, FreedSpaceMergesShrinksAndWaitsForTheCommit) {
    MemFile file;
    ASSERT_TRUE(file.Open(true));
    ArchiveContextSetAutoCommit(file.context, 0);
    file.WriteStream(1, 0, Pattern(1, 2048));
    file.WriteStream(2, 0, Pattern(2, 2048));
    file.WriteStream(3, 0, Pattern(3, 2048));
    ArchiveContextSetAutoCommit(file.context, 0);
    file.Pump();
    u64 a = file.OffsetOf(1, 0), b = file.OffsetOf(2, 0);
    ASSERT_EQ(a + 2048, b);

    // Freed space stays reserved while the commit that frees it is under way.
    ArchiveContextDeleteFile(file.context, 1);
    ArchiveContextDeleteFile(file.context, 2);
    ArchiveContextSetAutoCommit(file.context, 0);
    file.WriteStream(4, 0, Pattern(4, 4096));
    EXPECT_GT(file.OffsetOf(4, 0), b);
    file.Pump();

    // Once committed, the two adjacent extents are one free extent: a request for their
    // total size is served from it.
    file.WriteStream(5, 0, Pattern(5, 4096));
    u64 e = file.OffsetOf(5, 0);
    EXPECT_LE(e, a);
    EXPECT_GT(e + 4096, b);
    ArchiveContextSetAutoCommit(file.context, 1);
    file.Pump();

    // Freeing what ends the used area shortens it, together with the free space before.
    u64 big = file.OffsetOf(4, 0);
    ArchiveContextDeleteFile(file.context, 4);
    file.Pump();
    file.WriteStream(6, 0, "x");
    file.Pump();
    file.WriteStream(6, 0, "y");
    file.Pump();
    EXPECT_LT(file.Close(), big + 4096);
}

TEST(ArchiveEngine, ChangesDuringACommitAreCommittedAfterIt) {
    MemFile file;
    ASSERT_TRUE(file.Open(true));
    file.WriteStream(1, 0, "first");   // commits at once: the table is written, the flush pending
    file.WriteStream(2, 0, "second");  // only marks the archive dirty
    size_t tailWrites = 0;
    file.Pump();
    for (const WriteRecord& write : file.writes)
        tailWrites += write.offset == 16;
    EXPECT_EQ(0u, file.GetHeader().flags);
    file.Close();
    ASSERT_TRUE(file.Open(false));
    EXPECT_EQ("second", file.ReadStream(2, 0));
    file.Close();
    EXPECT_GE(tailWrites, 4u);
}

// Cuts the container after every single write of a workload (and tears the next write
// in half): open plus repair must give exactly the state of the last commit whose header
// reached the file, or the next one, never anything else.
TEST(ArchiveEngine, CrashAfterAnyWriteKeepsACommittedState) {
    MemFile file;
    std::vector<State> states{State{}};
    std::vector<size_t> commitWrites;  // per commit, the index of its header-tail write
    ASSERT_TRUE(file.Open(true));
    auto step = [&](auto&& change) {
        change();
        file.Pump();
        states.push_back(ReadState(file));
    };
    step([] {});
    step([&] { file.WriteStream(1, 0, Pattern(1, 100)); });
    step([&] { file.WriteStream(2, 0, Pattern(2, 700)); });
    step([&] { file.WriteStream(1, 1, Pattern(3, 1500)); });
    step([&] { file.WriteStream(1, 0, Pattern(4, 2000)); });
    step([&] { ArchiveContextLinkFile(file.context, 3, 2); });
    step([&] { ArchiveContextDeleteFile(file.context, 2); });
    step([&] { file.WriteStream(4, 0, ""); });
    step([&] { ArchiveContextDeleteFile(file.context, 3); });
    step([&] { file.WriteStream(1, 1, Pattern(5, 10)); });
    step([&] { file.WriteStream(5, 2, Pattern(6, 5000)); });
    step([&] { ArchiveContextDeleteFile(file.context, 1); });
    file.Close();

    // The commit points: header-tail writes that name a new table.
    u64 lastMft = 0;
    for (size_t i = 0; i < file.writes.size(); ++i) {
        const WriteRecord& write = file.writes[i];
        if (write.offset != 16)
            continue;
        u64 mftOffset;
        memcpy(&mftOffset, write.data.data(), 8);
        if (mftOffset != lastMft)
            commitWrites.push_back(i);
        lastMft = mftOffset;
    }
    // The creation commit yields the empty state, then one commit per step.
    ASSERT_EQ(states.size() - 1, commitWrites.size());

    // A crash just after the first `cut` writes, before any later flush completed, keeps
    // every write made durable by a completed flush; of the writes after those any
    // subset may have reached the disk, in their order, and the file may or may not have
    // grown to hold all of them. The last of a subset may also be torn.
    size_t issuedEnd = 0;
    for (const WriteRecord& write : file.writes)
        issuedEnd = std::max<size_t>(issuedEnd, write.offset + write.data.size());
    size_t images = 0;
    for (size_t cut = 0; cut <= file.writes.size(); ++cut) {
        size_t durable = cut ? file.durableAt[cut - 1] : 0;
        size_t pending = cut - durable;
        ASSERT_LE(pending, 12u) << "too many writes between flushes to try every subset";
        size_t committed = 0;
        while (committed < commitWrites.size() && commitWrites[committed] < durable)
            ++committed;
        std::vector<u8> base;
        for (size_t i = 0; i < durable; ++i)
            MemFile::Apply(base, file.writes[i], file.writes[i].data.size());
        for (size_t subset = 0; subset < (size_t(1) << pending); ++subset) {
            for (int variant = 0; variant < 3; ++variant) {
                // 0: as written; 1: the file grown to its final length; 2: the last write torn.
                std::vector<u8> image = base;
                size_t last = NO_CUT;
                for (size_t k = 0; k < pending; ++k)
                    if (subset >> k & 1)
                        last = durable + k;
                if (variant == 2 && last == NO_CUT)
                    continue;
                for (size_t k = 0; k < pending; ++k) {
                    if (!(subset >> k & 1))
                        continue;
                    const WriteRecord& write = file.writes[durable + k];
                    size_t bytes = variant == 2 && durable + k == last ? write.data.size() / 2 : write.data.size();
                    MemFile::Apply(image, write, bytes);
                }
                if (variant == 1 && image.size() < issuedEnd)
                    image.resize(issuedEnd);
                ++images;
                SCOPED_TRACE("cut after write " + std::to_string(cut) + ", subset " + std::to_string(subset) +
                             " of " + std::to_string(pending) + ", variant " + std::to_string(variant));
                for (int writable = 0; writable < 2; ++writable) {
                    MemFile reopened;
                    reopened.bytes = image;
                    if (!reopened.Open(writable)) {
                        // Only a container that never held a committed archive opens nothing.
                        EXPECT_EQ(0u, committed);
                        continue;
                    }
                    State state = ReadState(reopened);
                    bool old = committed && state == states[committed];
                    bool next = committed + 1 < states.size() && state == states[committed + 1];
                    EXPECT_TRUE(old || next || (!committed && state.empty()));
                    reopened.Close();
                }
            }
        }
    }
    EXPECT_GT(images, 2 * file.writes.size());
}

TEST(ArchiveEngine, MarkedArchiveRepairsAndDropsDamagedFiles) {
    MemFile file;
    ASSERT_TRUE(file.Open(true));
    file.WriteStream(1, 0, Pattern(1, 3000));
    file.WriteStream(1, 1, Pattern(2, 40));
    file.WriteStream(2, 0, Pattern(3, 40));
    file.Pump();
    u64 damaged = file.OffsetOf(1, 1);
    ArchiveContextMarkCorrupt(file.context);
    file.Close();
    EXPECT_EQ(u32(FLAG_NEEDS_REPAIR), file.GetHeader().flags);
    file.bytes[damaged + 5] ^= 0x40;

    std::vector<std::pair<u32, u32>> progress;
    static std::vector<std::pair<u32, u32>>* s_progress;
    s_progress = &progress;
    ASSERT_TRUE(file.Open(true, VERSION, [](u32 n, u32 d) { s_progress->push_back({n, d}); }));
    State expect = {{{2, 0}, Pattern(3, 40)}};
    EXPECT_EQ(expect, ReadState(file));  // file 1 goes whole, stream 0 with stream 1
    file.Close();
    // The table loaded, so no search: ten check steps, ending at (10, 10).
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(std::make_pair(10u, 10u), progress.back());
    EXPECT_EQ(0u, file.GetHeader().flags & FLAG_NEEDS_REPAIR);
}

TEST(ArchiveEngine, SearchKeepsTheNewestTableAcrossSequenceWrap) {
    MemFile file;
    ASSERT_TRUE(file.Open(true));
    file.WriteStream(1, 0, Pattern(1, 600));
    file.Pump();
    file.Close();
    // The first table (sequence 1, no file) is still intact in free space; wipe it.
    memset(file.bytes.data() + 512, 0, 512);
    // Copy the current table to a fresh block at the end, with sequences 0xFFFFFFFF
    // (original) and 1 (copy); then point the header past the end of the file.
    Header header = file.GetHeader();
    std::vector<u8> table(file.bytes.begin() + header.mftOffset, file.bytes.begin() + header.mftOffset + header.mftSize);
    u64 copyAt = (file.bytes.size() + 511) / 512 * 512;
    auto setSequence = [&](u64 at, u32 sequence, u64 offset) {
        u64 saved = file.GetHeader().mftOffset;
        memcpy(file.bytes.data() + 16, &at, 8);
        memcpy(file.bytes.data() + at + 4, &sequence, 4);
        MftEntry entry3 = file.Entry(INDEX_MFT);
        entry3.offset = offset;
        file.SetEntry(INDEX_MFT, entry3);
        file.FixMftChecksum();
        memcpy(file.bytes.data() + 16, &saved, 8);
    };
    file.bytes.resize(copyAt + table.size());
    memcpy(file.bytes.data() + copyAt, table.data(), table.size());
    setSequence(header.mftOffset, 0xFFFFFFFF, header.mftOffset);
    setSequence(copyAt, 1, copyAt);
    u64 beyond = file.bytes.size();
    memcpy(file.bytes.data() + 16, &beyond, 8);

    ASSERT_TRUE(file.Open(true));
    EXPECT_EQ(Pattern(1, 600), file.ReadStream(1, 0));
    file.Close();
    // The repair committed the kept table's successor: sequence 2 after the copy's 1.
    u32 sequence;
    memcpy(&sequence, file.bytes.data() + file.GetHeader().mftOffset + 4, 4);
    EXPECT_EQ(2u, sequence);
}

TEST(ArchiveEngine, DirectoryAndTableDisagreeing) {
    MemFile file;
    ASSERT_TRUE(file.Open(true));
    file.WriteStream(1, 0, Pattern(1, 50));
    file.WriteStream(2, 0, Pattern(2, 50));
    file.Pump();
    file.Close();
    // Point id 1's slot at an entry that holds nothing: id 1 goes, and its former file,
    // now named by no id, goes too.
    MftEntry directory = file.Entry(INDEX_DIRECTORY);
    DirSlot slots[2];
    memcpy(slots, file.bytes.data() + directory.offset, sizeof(slots));
    DirSlot& slot = slots[0].fileId == 1 ? slots[0] : slots[1];
    slot.mftIndex = 40;
    memcpy(file.bytes.data() + directory.offset, slots, sizeof(slots));
    file.FixDirectoryChecksum();

    ASSERT_TRUE(file.Open(true));
    State expect = {{{2, 0}, Pattern(2, 50)}};
    EXPECT_EQ(expect, ReadState(file));
    file.Close();
    ASSERT_TRUE(file.Open(false));
    EXPECT_EQ(expect, ReadState(file));
    file.Close();
}

// A table that breaks a rule is not used; the search then finds the previous table
// (still intact: its space is reserved one commit longer), which holds no file.
TEST(ArchiveEngine, InvalidTablesAreRejected) {
    struct Case {
        const char* name;
        void (*patch)(MemFile& file);
    };
    const Case cases[] = {
        {"checksum only", [](MemFile&) {}},
        {"empty directory",
         [](MemFile& file) {
             MftEntry directory = file.Entry(INDEX_DIRECTORY);
             directory.size = 0;
             directory.offset = 0;
             file.SetEntry(INDEX_DIRECTORY, directory);
         }},
        {"chain loop",
         [](MemFile& file) {
             MftEntry entry = file.Entry(16);
             entry.nextStream = 16;
             file.SetEntry(16, entry);
         }},
        {"shared chain entry",
         [](MemFile& file) {
             // 16 -> 17 (stream 1 of file 1); file 2 (18) now also links to 17.
             MftEntry entry = file.Entry(18);
             entry.nextStream = 17;
             file.SetEntry(18, entry);
         }},
        {"overlapping extents",
         [](MemFile& file) {
             MftEntry entry = file.Entry(18);
             entry.offset = file.Entry(16).offset;
             file.SetEntry(18, entry);
         }},
        {"extent past the end",
         [](MemFile& file) {
             MftEntry entry = file.Entry(18);
             entry.offset = (file.bytes.size() + 511) / 512 * 512;
             file.SetEntry(18, entry);
         }},
        {"duplicate file id",
         [](MemFile& file) {
             MftEntry directory = file.Entry(INDEX_DIRECTORY);
             memcpy(file.bytes.data() + directory.offset + 8, file.bytes.data() + directory.offset, 4);
             file.FixDirectoryChecksum();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemFile file;
        ASSERT_TRUE(file.Open(true));
        ArchiveContextSetAutoCommit(file.context, 0);
        file.WriteStream(1, 0, Pattern(1, 50));
        file.WriteStream(1, 1, Pattern(2, 50));
        file.WriteStream(2, 0, Pattern(3, 50));
        ArchiveContextSetAutoCommit(file.context, 0);
        file.Pump();
        file.Close();
        c.patch(file);
        file.FixMftChecksum();
        ASSERT_TRUE(file.Open(false));
        State state = ReadState(file);
        file.Close();
        if (c.patch == cases[0].patch)
            EXPECT_EQ(3u, state.size());
        else
            EXPECT_TRUE(state.empty());
    }
}

TEST(ArchiveEngine, ForeignHeaders) {
    MemFile file;
    ASSERT_TRUE(file.Open(true));
    file.WriteStream(1, 0, "kept");
    file.Pump();
    file.Close();
    std::vector<u8> archive = file.bytes;

    // Another version's archive, or a container that holds no archive, opens nothing
    // and is left as it was; only an empty container becomes a new archive.
    struct Case {
        const char* name;
        std::vector<u8> bytes;
        u32 version;
    } refused[] = {
        {"another version", archive, VERSION + 1},
        {"shorter than a header", std::vector<u8>(31, 0), VERSION},
        {"no table anywhere", std::vector<u8>(4096, 0x5A), VERSION},
    };
    for (const Case& c : refused) {
        for (int writable = 0; writable < 2; ++writable) {
            file.bytes = c.bytes;
            file.writes.clear();
            EXPECT_FALSE(file.Open(writable, c.version)) << c.name;
            EXPECT_EQ(c.bytes, file.bytes) << c.name;
            EXPECT_TRUE(file.writes.empty()) << c.name;
        }
    }
    file.bytes.clear();
    ASSERT_TRUE(file.Open(true));
    EXPECT_TRUE(ReadState(file).empty());
    file.Close();

    // Any bit flipped in the header's fixed part: the newest table gives the archive
    // back, and a writable open writes the header whole again.
    for (u32 bit = 0; bit < 8 * HEADER_TAIL_OFFSET; ++bit) {
        SCOPED_TRACE("bit " + std::to_string(bit));
        std::vector<u8> flipped = archive;
        flipped[bit / 8] ^= u8(1 << bit % 8);
        file.bytes = flipped;
        ASSERT_TRUE(file.Open(false));
        EXPECT_EQ("kept", file.ReadStream(1, 0));
        file.Close();
        EXPECT_EQ(flipped, file.bytes);
        ASSERT_TRUE(file.Open(true));
        EXPECT_EQ("kept", file.ReadStream(1, 0));
        file.Close();
        EXPECT_EQ(0, memcmp(archive.data(), file.bytes.data(), HEADER_TAIL_OFFSET));
        ASSERT_TRUE(file.Open(false));
        EXPECT_EQ("kept", file.ReadStream(1, 0));
        file.Close();
    }

    // A crash that left the modification flag set opens without repair.
    file.bytes = archive;
    file.SetHeaderFlags(FLAG_MODIFICATION_IN_PROGRESS);
    ASSERT_TRUE(file.Open(false));
    EXPECT_EQ("kept", file.ReadStream(1, 0));
    file.Close();
}

}  // namespace
