// What the image file codecs (TGA, BMP, DDS, raw) share.
//
// Every codec has the same three calls over a file held whole in memory:
//   identify(data, bytes, &format, &dims, &levels) -> non-zero when the bytes are a file
//       this codec decodes. A quiet probe: reads only inside the bytes, logs nothing for
//       data it refuses (zero dims among them). The one exception is an image too large
//       to hold, whose full-chain ImgBits block would exceed IMG_MAX_IMAGE_BYTES: one
//       Error line naming the codec and the dims (or, under a CImgOwnRefusal, none), and 0.
//   decode(data, bytes, format, dims, levels, bits, palette) -> true when the levels were
//       filled. Called with an identifier's outputs and a block made by ImgMemAlloc for
//       them (palette: the block's palette when the format is paletted, else null). It
//       re-reads the header and never reads past the data or writes past a level; data
//       that does not match gives one Error line "<function>(): corrupt data" and false,
//       so a loader can answer null.
//   write(bits, palette, format, dims, levels, fileData) -> 1 when the file was produced,
//       0 for a format or level count the codec cannot store. fileData is an empty byte
//       array whose growth step the caller has set (65,536); the writer leaves the whole
//       file in it from offset 0.
// Codecs keep no state; any thread. Stored fields are little-endian and are read and
// written byte by byte.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

// The largest image block (full mip chain, palette and pointers) a file may ask for.
constexpr u64 IMG_MAX_IMAGE_BYTES = u64(1) << 30;

using ImgFileData = TFArray<u8>;

// ---- Little-endian fields ------------------------------------------------------------
inline u32 ImgCodecGet16(const u8* p) { return u32(p[0]) | u32(p[1]) << 8; }
inline u32 ImgCodecGet32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
inline void ImgCodecPut16(u8* p, u32 value) {
    p[0] = u8(value);
    p[1] = u8(value >> 8);
}
inline void ImgCodecPut32(u8* p, u32 value) {
    p[0] = u8(value);
    p[1] = u8(value >> 8);
    p[2] = u8(value >> 16);
    p[3] = u8(value >> 24);
}

// ---- Reading a file in pieces ------------------------------------------------------
// The bytes of an image file as a decoder walks them. Over a file held whole in memory
// every range points into it. Over a read function (a file on disk) ranges are read into
// a buffer of CHUNK_BYTES, grown only for a larger range, so that a decoder streams a
// large file into its image without holding the file whole; a range the file does not
// hold (past its size, or cut since it was opened) is null, never a fault.
class CImgFileReader {
public:
    static constexpr u32 CHUNK_BYTES = 1 << 20;
    // A range within the file's last TAIL_BYTES (a footer) is read once and kept apart,
    // so that reading it between header and data costs no second read of a chunk.
    static constexpr u32 TAIL_BYTES = 64;
    // Reads up to bytes at offset into buffer; the count read.
    using ReadFn = u32 (*)(void* context, u64 offset, u32 bytes, void* buffer);

    CImgFileReader(const void* data, u32 bytes) : m_data(static_cast<const u8*>(data)), m_bytes(bytes) {}
    CImgFileReader(u64 bytes, ReadFn read, void* context) : m_bytes(bytes), m_read(read), m_context(context) {}
    CImgFileReader(const CImgFileReader&) = delete;
    CImgFileReader& operator=(const CImgFileReader&) = delete;

    u64 Bytes() const { return m_bytes; }
    // The bytes a decoder should ask for at a time: the whole file in memory, else a chunk.
    u64 Chunk() const { return m_data ? m_bytes : CHUNK_BYTES; }
    // count bytes at offset, valid until the next call; null when the file does not hold
    // them all.
    const u8* At(u64 offset, u64 count);

private:
    const u8* m_data = nullptr;
    u64 m_bytes;
    ReadFn m_read = nullptr;
    void* m_context = nullptr;
    TFArray<u8> m_buffer;
    u64 m_start = 0;  // the file offset of the buffer's first byte
    u32 m_held = 0;   // the bytes of the buffer read from there
    u8 m_tail[TAIL_BYTES];
    u32 m_tailHeld = 0;  // the file's last bytes in m_tail, once read
};

// ---- Shared checks -------------------------------------------------------------------
// True when an image of these dims can be held: both non-zero (else quietly false) and
// the block for the full chain (six faces when cube is set) within IMG_MAX_IMAGE_BYTES
// (else one Error line "<codec>: image of <w> x <h> is too large" and false).
bool ImgCodecCheckDims(const char* codec, int format, const Coord2u& dims, bool cube);
// While one lives on this thread, an image too large to hold is not logged by the codec
// that refuses it but kept for ImgRefusalReason, which names it: a loader that writes its
// own line naming the file then tells the one true reason in one line. Scopes nest.
class CImgOwnRefusal {
public:
    CImgOwnRefusal();
    ~CImgOwnRefusal();
    CImgOwnRefusal(const CImgOwnRefusal&) = delete;
    CImgOwnRefusal& operator=(const CImgOwnRefusal&) = delete;
    // The dims of the last image refused as too large in this scope; false when none.
    static bool TooLarge(Coord2u* dims);

private:
    bool m_outerActive;
    Coord2u m_outerDims;
};
// Whether the block for the full chain of non-zero dims lies within IMG_MAX_IMAGE_BYTES,
// without a line.
bool ImgCodecDimsFit(int format, const Coord2u& dims, bool cube);
// True when a decoder's arguments describe the image the file header does (non-empty).
inline bool ImgCodecSameImage(int format, const Coord2u& dims, int fileFormat, const Coord2u& fileDims) {
    return format == fileFormat && dims.x == fileDims.x && dims.y == fileDims.y && dims.x && dims.y;
}
// Logs "<function>(): corrupt data" as an Error; returns false for the caller to return.
bool ImgCodecCorrupt(const char* function);
// Sets the array's count to bytes, growing it by its rule; false (array untouched) when
// the file would reach the heap's largest block.
bool ImgCodecSizeFile(ImgFileData* fileData, u64 bytes);
// The end of an identifier: when ImgCodecCheckDims accepts the dims, fills the three
// outputs and returns 1; else 0.
u32 ImgCodecAccept(const char* codec, int format, const Coord2u& dims, u32 levels, int* outFormat,
                   Coord2u* outDims, u32* outLevels);
// The start of a one-level writer: true when levels is 1, both dims are non-zero and
// stored says the writer keeps this format; a paletted format then needs a palette
// (asserted).
bool ImgCodecCanWrite(bool stored, int format, const Coord2u& dims, u32 levels, const u32* palette);
