// The archive container's stored layout: a 32-byte header at offset 0, a master file
// table (MFT) of 24-byte entries naming every stored extent, and a directory of 8-byte
// slots mapping file ids to the first MFT entry of each file. All fields are
// little-endian; the structures below are the stored bytes themselves (no pointers, no
// padding), pinned by the assertions at the end.
//
// The header's first 12 bytes never change after creation (headerCrc covers them). Its
// last 16 bytes, the tail, are rewritten in place as one write: rewriting the tail with
// a new MFT place is the commit point of every change.
#pragma once

#include <cstddef>

#include "Core/Basics/Types.h"

namespace Archive {

// "2CV", 0x1A read as a little-endian u32; the format version is added to it.
constexpr u32 HEADER_SIGNATURE_BASE = 0x1A564332;
constexpr u32 HEADER_BYTES = 32;
constexpr u32 HEADER_TAIL_OFFSET = 16;
constexpr u32 HEADER_TAIL_BYTES = 16;
constexpr u32 MAX_BLOCK_SIZE = 0x10000;
constexpr u32 NEW_BLOCK_SIZE = 512;

enum HeaderFlags : u32 {
    FLAG_MODIFICATION_IN_PROGRESS = 1,
    FLAG_NEEDS_REPAIR = 2,
};

struct Header {
    u32 signature;
    u32 headerSize;
    u32 blockSize;
    u32 headerCrc;  // CRC-32 of bytes 0-11
    u64 mftOffset;
    u32 mftSize;
    u32 flags;
};

// 'M', 'f', 't', 0x1A.
constexpr u32 SIGNATURE = 0x1A74664D;

enum MftIndex : u32 {
    INDEX_DESCRIPTOR = 0,
    INDEX_HEADER = 1,
    INDEX_DIRECTORY = 2,
    INDEX_MFT = 3,
    INDEX_FIRST_FILE = 16,
};
constexpr u32 ENTRY_BYTES = 24;
constexpr u32 MIN_ENTRIES = 16;

enum EntryFlags : u8 {
    FLAG_ENTRY_USED = 1,
    FLAG_FIRST_STREAM = 2,
};
constexpr u8 FIXED_ENTRY_FLAGS = FLAG_ENTRY_USED | FLAG_FIRST_STREAM;

// The most trailer bytes an entry records (its extraBytes field is 16 bits wide).
constexpr u32 MAX_EXTRA_BYTES = 0xFFFF;

// An allocation entry. Entry 0, the descriptor, overlays the same 24 bytes as
// {u32 signature, u32 sequence, u32 0, u32 entryCount, u32 0, u32 0}.
struct MftEntry {
    u64 offset;       // a block multiple; 0 when size is 0
    u32 size;         // stored bytes, trailer records included
    u16 extraBytes;   // how many of the last stored bytes are trailer records
    u8 flags;         // EntryFlags
    u8 stream;
    u32 nextStream;   // MFT index of the file's next stream entry; 0 ends the chain
    u32 crc;          // CRC-32 of the size stored bytes

    // The descriptor's fields.
    u32 Signature() const { return u32(offset); }
    u32 Sequence() const { return u32(offset >> 32); }
    u32 Reserved() const { return size; }
    u32 EntryCount() const { return u32(extraBytes) | u32(flags) << 16 | u32(stream) << 24; }
    void SetDescriptor(u32 signature, u32 sequence, u32 entryCount) {
        offset = u64(signature) | u64(sequence) << 32;
        size = 0;
        extraBytes = u16(entryCount);
        flags = u8(entryCount >> 16);
        stream = u8(entryCount >> 24);
        nextStream = 0;
        crc = 0;
    }
};

struct DirSlot {
    u32 fileId;    // FILE_ID_UNUSED (0): a free slot
    u32 mftIndex;  // the first entry of the file's chain
};
constexpr u32 FILE_ID_UNUSED = 0;

// Stream trailer records: u16 recordBytes (head included), u16 type, payload. A type
// with bit 15 set must be understood by the reader.
constexpr u32 RECORD_HEAD_BYTES = 4;
constexpr u16 RECORD_MUST_UNDERSTAND = 0x8000;
constexpr u16 RECORD_DECOMPRESSED_SIZE = 0x8001;
constexpr u32 DECOMPRESSED_RECORD_BYTES = 8;

static_assert(sizeof(Header) == 32 && offsetof(Header, headerCrc) == 12 && offsetof(Header, mftOffset) == 16 &&
              offsetof(Header, mftSize) == 24 && offsetof(Header, flags) == 28);
static_assert(sizeof(MftEntry) == ENTRY_BYTES && offsetof(MftEntry, size) == 8 &&
              offsetof(MftEntry, extraBytes) == 12 && offsetof(MftEntry, flags) == 14 &&
              offsetof(MftEntry, stream) == 15 && offsetof(MftEntry, nextStream) == 16 &&
              offsetof(MftEntry, crc) == 20);
static_assert(sizeof(DirSlot) == 8);
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the stored layout is the host layout");

}  // namespace Archive
