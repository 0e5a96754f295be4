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

// Decode the rest of a stream into exactly outputBytes bytes; false (nothing logged)
// when the stream is corrupt. A null output only checks that the stream yields exactly
// outputBytes bytes (the old data's positions are checked, its bytes not read).
bool CmpDictDecode(u8* output, unsigned outputBytes, CmpBitReader* reader);
bool CmpDictDecodeDelta(u8* output, unsigned outputBytes, CmpBitReader* reader, const u8* oldData, unsigned oldBytes);

// Write the rest of a stream for source.
void CmpDictEncode(CmpBitWriter* writer, const u8* source, unsigned sourceBytes);
void CmpDictEncodeDelta(CmpBitWriter* writer, const u8* source, unsigned sourceBytes, const u8* oldData,
                        unsigned oldBytes);
