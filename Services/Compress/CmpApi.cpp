/*
 * Wraps the dictionary coder in a small format: the first 4 bits of a stream name the method, and
 * data that does not shrink enough is copied unchanged. Nothing in the bytes marks the copied
 * form; equal compressed and uncompressed sizes do, so the decoding side depends on callers
 * passing both sizes back exactly. Decompression goes through Decode, and the CmpOutput handed to
 * it decides whether bytes go to a fixed buffer, to a growing block or nowhere. Sizes from outside
 * data first pass CheckClaim, which needs only the two counts.
 */
#include "Services/Compress/CmpApi.h"

#include <algorithm>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/QuitSignal.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Services/Compress/CmpDict.h"
#include "Services/Compress/CmpIo.h"

namespace {

// These values are written into streams, so changing one makes existing data unreadable. Decode
// rejects other values.
enum : u32 {
    CMP_METHOD_PLAIN = 0,
    CMP_METHOD_DELTA = 1,
};

// Empty ranges overlap nothing, and ranges that only touch are disjoint: 4 bytes at 0 and 4 bytes
// at 4 pass.
bool Disjoint(const void* a, unsigned aBytes, const void* b, unsigned bBytes) {
    const u8* x = static_cast<const u8*>(a);
    const u8* y = static_cast<const u8*>(b);
    return !aBytes || !bBytes || x + aBytes <= y || y + bBytes <= x;
}

}  // namespace

namespace {

// False means only that the quit look stopped the work. A failed assertion returns true with
// *outputBytes left at 0.
bool Compress(void* outputData, unsigned* outputBytes, const void* sourceData, unsigned sourceBytes,
              const void* oldSourceData, unsigned oldSourceBytes, unsigned flags, CQuitLook* look) {
    *outputBytes = 0;
    if (!ASSERT(!flags) || !ASSERT(Disjoint(outputData, sourceBytes, sourceData, sourceBytes)) ||
        !ASSERT(!oldSourceData || Disjoint(outputData, sourceBytes, oldSourceData, oldSourceBytes)))
        return true;

    const u8* source = static_cast<const u8*>(sourceData);
    const u8* old = static_cast<const u8*>(oldSourceData);
    // For 100 source bytes, old sizes from 50 to 200 qualify; 49 fails as 98 < 100, and 201 fails
    // as 200 < 201. The u64 factor keeps the doubling from wrapping.
    bool delta = old && oldSourceBytes >= 1 && u64(2) * oldSourceBytes >= sourceBytes &&
                 u64(2) * sourceBytes >= oldSourceBytes;
    CmpBitWriter writer(outputData, sourceBytes);
    writer.Write(4, delta ? CMP_METHOD_DELTA : CMP_METHOD_PLAIN);
    // The delta coder takes no look, which loses nothing here: the only caller with a look passes
    // no old data.
    if (delta)
        CmpDictEncodeDelta(&writer, source, sourceBytes, old, oldSourceBytes);
    else if (!CmpDictEncode(&writer, source, sourceBytes, look))
        return false;
    writer.Flush();

    unsigned streamBytes = writer.Bytes();
    // A source of 100 bytes keeps a stream of up to 96. The sum is taken in u64 so that it cannot
    // wrap.
    if (u64(streamBytes) + 4 <= sourceBytes) {
        *outputBytes = streamBytes;
        return true;
    }
    // Overwrites the rejected stream with the source itself.
    if (sourceBytes)
        MemCopy(outputData, sourceData, sourceBytes);
    *outputBytes = sourceBytes;
    return true;
}

}  // namespace

void CmpCompress(void* outputData, unsigned* outputBytes, const void* sourceData, unsigned sourceBytes,
                 const void* oldSourceData, unsigned oldSourceBytes, unsigned flags) {
    Compress(outputData, outputBytes, sourceData, sourceBytes, oldSourceData, oldSourceBytes, flags, nullptr);
}

bool CmpCompressUnlessQuit(void* outputData, unsigned* outputBytes, const void* sourceData, unsigned sourceBytes) {
    CQuitLook look;
    return Compress(outputData, outputBytes, sourceData, sourceBytes, nullptr, 0, 0, &look);
}

namespace {

// Restores the stream into output, or with a null output data only checks it.
bool Decode(CmpOutput* output, unsigned outputBytes, const void* compressedData, unsigned compressedBytes,
            const void* oldSourceData, unsigned oldSourceBytes) {
    bool ok = false;
    // Equal counts mean the stored form, including 0 and 0. A compressed size above the output
    // size enters neither branch and is reported as corrupt.
    if (compressedBytes == outputBytes) {
        if (outputBytes && output->data)
            MemCopy(output->data, compressedData, outputBytes);
        ok = true;
    } else if (compressedBytes < outputBytes) {
        CmpBitReader reader(compressedData, compressedBytes);
        u32 method = reader.Read(4);
        if (method == CMP_METHOD_PLAIN)
            ok = CmpDictDecode(output, outputBytes, &reader);
        else if (method == CMP_METHOD_DELTA)
            ok = CmpDictDecodeDelta(output, outputBytes, &reader, static_cast<const u8*>(oldSourceData),
                                    oldSourceBytes);
        // A stream cut short reads as zero bits; a stream that needed them is damaged.
        ok = ok && !reader.Overrun();
    }
    if (!ok)
        LogWrite(LOG_TYPE_ERROR, "CmpDecompress(): corrupt data");
    return ok;
}

}  // namespace

bool CmpDecompress(void* outputData, unsigned outputBytes, const void* compressedData, unsigned compressedBytes,
                   const void* oldSourceData, unsigned oldSourceBytes) {
    if (!ASSERT(outputData || !outputBytes) || !ASSERT(oldSourceData || !oldSourceBytes) ||
        !ASSERT(Disjoint(outputData, outputBytes, compressedData, compressedBytes)) ||
        !ASSERT(Disjoint(outputData, outputBytes, oldSourceData, oldSourceBytes)))
        return false;
    CmpOutput output;
    output.data = static_cast<u8*>(outputData);
    output.capacity = outputBytes;
    return Decode(&output, outputBytes, compressedData, compressedBytes, oldSourceData, oldSourceBytes);
}

bool CmpDecompressCheck(unsigned outputBytes, const void* compressedData, unsigned compressedBytes,
                        const void* oldSourceData, unsigned oldSourceBytes) {
    if (!ASSERT(oldSourceData || !oldSourceBytes))
        return false;
    CmpOutput output;
    return Decode(&output, outputBytes, compressedData, compressedBytes, oldSourceData, oldSourceBytes);
}

namespace {

// The most bytes the stream format can restore from `compressed` bytes: each block
// spends at least 39 bits on its code descriptions and yields at most 65536 symbols of
// at most 271 bytes.
u64 MaxUncompressed(u64 compressed) {
    // The 39 bits per block do not count the method's 4 bits, so one bit is held back: 4 bytes
    // give 31 / 39 = 0 blocks, 8 bytes give 63 / 39 = 1 block, at most 17,760,256 bytes. Testing
    // for 0 keeps the subtraction from wrapping.
    u64 blocks = compressed ? (compressed * 8 - 1) / 39 : 0;
    return blocks * 65536 * 271;
}

}  // namespace

namespace {

CmpStoredSize CheckClaim(unsigned outputBytes, unsigned compressedBytes) {
    // The compressor never writes more than it was given; equal counts are the stored form.
    if (compressedBytes > outputBytes || outputBytes >= MAX_ALLOC ||
        (compressedBytes != outputBytes && outputBytes > MaxUncompressed(compressedBytes)))
        return CMP_SIZE_IMPOSSIBLE;
    return CMP_SIZE_VALID;
}

}  // namespace

CmpStoredSize CmpCheckStoredSize(unsigned outputBytes, const void* compressedData, unsigned compressedBytes) {
    if (CheckClaim(outputBytes, compressedBytes) != CMP_SIZE_VALID)
        return CMP_SIZE_IMPOSSIBLE;
    // The cheap comparisons come first, so the dry run is paid for only by large claims. A smaller
    // claim returns valid with its stream undecoded, so the caller must still check the result of
    // decompressing it.
    if (outputBytes > CMP_CHECKED_BYTES && compressedBytes != outputBytes &&
        !CmpDecompressCheck(outputBytes, compressedData, compressedBytes, nullptr, 0))
        return CMP_SIZE_NOT_RESTORED;
    return CMP_SIZE_VALID;
}

CmpStoredSize CmpDecompressStoredInto(unsigned outputBytes, const void* compressedData, unsigned compressedBytes,
                                      unsigned heldBytes, u8* (*resize)(void* context, unsigned bytes),
                                      void* context) {
    if (CheckClaim(outputBytes, compressedBytes) != CMP_SIZE_VALID)
        return CMP_SIZE_IMPOSSIBLE;
    // A large claim starts from what its stream's bytes plausibly restore and grows
    // with what they do restore.
    CmpOutput output;
    output.capacity = outputBytes;
    // With a claim of 100,000,000, a stream of 1,000,000 bytes starts at 16,777,216 and one of
    // 5,000,000 at 40,000,000. The stored form must start at full size, because Decode copies it
    // in one go without growing the block.
    if (outputBytes > CMP_CHECKED_BYTES && heldBytes < outputBytes && compressedBytes != outputBytes)
        output.capacity =
            unsigned(std::min(u64(outputBytes), std::max(u64(CMP_CHECKED_BYTES), u64(compressedBytes) * 8)));
    output.data = resize(context, output.capacity);
    output.grow = resize;
    output.context = context;
    if (!Decode(&output, outputBytes, compressedData, compressedBytes, nullptr, 0)) {
        // Empties the caller's block so that partly restored bytes are not taken for a result.
        resize(context, 0);
        return CMP_SIZE_NOT_RESTORED;
    }
    return CMP_SIZE_VALID;
}
