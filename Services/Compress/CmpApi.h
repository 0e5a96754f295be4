// The engine's general-purpose compressor. A buffer becomes a stream of 32-bit words
// (LZ77 with Huffman codes rebuilt per block); a buffer that would not shrink by at
// least 4 bytes is stored unchanged instead. The stream holds no signature and no size:
// callers keep the uncompressed size beside it and pass both sizes back.
//
// The delta method codes a buffer against an older version of the same data and needs
// that same old buffer to decompress. Both calls are safe on any number of threads.
#pragma once

#include "Core/Basics/Types.h"
#include "Core/Collections/Array.h"

// Compresses sourceBytes bytes into outputData, which must hold sourceBytes bytes and
// overlap neither input. *outputBytes is the stream's length (a multiple of 4, at least
// 4 below sourceBytes) or sourceBytes for the stored form. The delta method is used when
// old data is given and the two sizes are within a factor of 2. flags must be 0.
void CmpCompress(void* outputData, unsigned* outputBytes, const void* sourceData, unsigned sourceBytes,
                 const void* oldSourceData, unsigned oldSourceBytes, unsigned flags);

// CmpCompress without old data, for long work that a quit signal ends: it looks for the
// signal once per block of the source (CQuitLook) and stops there. False when it stopped:
// *outputBytes is then 0 and the output holds nothing to use.
bool CmpCompressUnlessQuit(void* outputData, unsigned* outputBytes, const void* sourceData, unsigned sourceBytes);

// Restores exactly outputBytes bytes from the compressedBytes that CmpCompress reported
// (compressedBytes == outputBytes: the stored form). A delta stream needs the old buffer
// it was made with; otherwise old data may be null and 0. Corrupt or truncated data logs
// "CmpDecompress(): corrupt data" as an error and returns false, leaving the output's
// contents undefined.
bool CmpDecompress(void* outputData, unsigned outputBytes, const void* compressedData, unsigned compressedBytes,
                   const void* oldSourceData, unsigned oldSourceBytes);
// As CmpDecompress without the output: true when the stream restores exactly
// outputBytes bytes. Nothing is allocated, so a size read from outside data can be
// checked before a buffer of that size is made; the time is that of a decompression.
bool CmpDecompressCheck(unsigned outputBytes, const void* compressedData, unsigned compressedBytes,
                        const void* oldSourceData, unsigned oldSourceBytes);

// What CmpCheckStoredSize finds of a size stored beside a stream.
enum CmpStoredSize : u32 {
    CMP_SIZE_VALID = 0,
    CMP_SIZE_IMPOSSIBLE = 1,    // below the stream's bytes, at or above MAX_ALLOC, or more than
                                // that many stream bytes can code
    CMP_SIZE_NOT_RESTORED = 2,  // a large claim that a dry decompression does not restore
};
// Claims above this are confirmed by a dry decompression (CmpDecompressCheck) before
// their buffer is made; below it, the real decompression finds a false claim.
constexpr unsigned CMP_CHECKED_BYTES = 1u << 24;
// Judges an uncompressed size read from outside data (a file or package header) before a
// buffer of that size is made: whether compressedBytes bytes of a stream without old
// data can restore exactly outputBytes bytes (equal counts: the stored form).
CmpStoredSize CmpCheckStoredSize(unsigned outputBytes, const void* compressedData, unsigned compressedBytes);

// Restores a stream whose uncompressed size was read from outside data in one pass:
// CMP_SIZE_IMPOSSIBLE as CmpCheckStoredSize (nothing decoded), CMP_SIZE_NOT_RESTORED
// when the stream is damaged or restores another count (logged as CmpDecompress does),
// else CMP_SIZE_VALID. resize makes the caller's block hold exactly `bytes` bytes,
// keeping those it holds, and returns it (0 on failure). Above CMP_CHECKED_BYTES the
// block grows with the bytes the stream restores unless heldBytes already hold the
// claim, so a false claim never gets a block of its size.
CmpStoredSize CmpDecompressStoredInto(unsigned outputBytes, const void* compressedData, unsigned compressedBytes,
                                      unsigned heldBytes, u8* (*resize)(void* context, unsigned bytes),
                                      void* context);

// CmpDecompressStoredInto into an array: exactly outputBytes elements when valid, none
// otherwise.
template <class Policy>
CmpStoredSize CmpDecompressStored(TFArray<u8, Policy>* output, unsigned outputBytes, const void* compressedData,
                                  unsigned compressedBytes) {
    auto resize = [](void* context, unsigned bytes) {
        auto* array = static_cast<TFArray<u8, Policy>*>(context);
        array->SetCount(bytes);
        return array->Ptr();
    };
    output->SetCount(0);
    return CmpDecompressStoredInto(outputBytes, compressedData, compressedBytes, output->Alloc(), resize, output);
}
