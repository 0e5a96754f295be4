// The two methods of the compressed stream: LZ77 back-references into the output with
// per-block Huffman codes (plain), and the same plus copies out of an older version of
// the data (delta). Encoders and decoders handle the stream after its 4-bit method
// field. The encoders are deterministic for a given MemHash table.
#pragma once

#include "Core/Basics/Types.h"
#include "Services/Compress/CmpIo.h"

constexpr unsigned MIN_LENGTH = 3;        // shortest back-reference into the output
constexpr unsigned MIN_LENGTH_DELTA = 6;  // shortest copy out of the old data
constexpr unsigned ACCUM_SIZE = 8;        // prefix sums kept by the rolling hash

// Where a decoder writes. A null data only checks the stream. A capacity below the
// stream's size needs grow, which makes the block hold exactly `bytes` bytes (keeping
// those it holds) and returns it; the decoder asks for more only as the stream
// produces bytes, doubling up to the size.
struct CmpOutput {
    u8* data = nullptr;
    unsigned capacity = 0;
    u8* (*grow)(void* context, unsigned bytes) = nullptr;
    void* context = nullptr;
};

// Decode the rest of a stream into exactly outputBytes bytes; false (nothing logged)
// when the stream is corrupt or yields another count (the old data's positions are
// checked, its bytes not read without an output).
bool CmpDictDecode(CmpOutput* output, unsigned outputBytes, CmpBitReader* reader);
bool CmpDictDecodeDelta(CmpOutput* output, unsigned outputBytes, CmpBitReader* reader, const u8* oldData,
                        unsigned oldBytes);

class CQuitLook;

// Write the rest of a stream for source. With look, the encoder asks it as it goes and
// stops where it answers true: the stream is then unfinished (false).
bool CmpDictEncode(CmpBitWriter* writer, const u8* source, unsigned sourceBytes, CQuitLook* look = nullptr);
void CmpDictEncodeDelta(CmpBitWriter* writer, const u8* source, unsigned sourceBytes, const u8* oldData,
                        unsigned oldBytes);
