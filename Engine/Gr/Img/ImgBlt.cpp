/*
 * Converts whole images, level by level, between pixel formats using converters held in a
 * registry. Converters add themselves on construction, keyed by destination format, source format
 * and flags. ImgBlt validates its arguments, and ImgBltLookup then picks either one direct
 * converter or a pair that goes through ARGB 8888. In the second case one temporary buffer, sized
 * for level 0, carries each level from the first pass to the second. The processor tests are
 * separate from this path and cache their answers.
 */
#include "Engine/Gr/Img/ImgBlt.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Collections/Array.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgPal.h"

// ---- Registry ----------------------------------------------------------------------------
CBltInterface::Registry& CBltInterface::GetRegistry() {
    // Being local to the function, the registry is built on first use, so converters constructed
    // during static initialization in any order find it ready. The offset tells it where each
    // converter keeps its hash link.
    static Registry s_bltHash(static_cast<int>(offsetof(CBltInterface, m_hashLink)));
    return s_bltHash;
}

// The base class receives the key before Register runs. With add false the converter is built but
// cannot be found by lookup.
CBltInterface::CBltInterface(u32 destFormat, u32 sourceFormat, u32 flags, bool add)
    : TImgConverter(CBltHashKey(destFormat, sourceFormat, flags)) {
    if (add)
        Register(GetRegistry(), this);
}

// ---- Processor test ------------------------------------------------------------------------
namespace {

enum : int { SSE2_UNDECIDED, SSE2_YES, SSE2_NO };
// Relaxed order is enough: threads that race here may each run the test, but they store the same
// answer and no other data depends on it.
std::atomic<int> s_sse2{SSE2_UNDECIDED};

// Decided before main, so the environment is read once, at start-up.
[[maybe_unused]] const bool s_sse2AtStartup = ImgBltHasSse2();

}  // namespace

// Asked through cpuid instead of by running one SSE2 instruction under a fault guard:
// the answer is the same, and no signal handler has to be in place before main.
bool ImgBltHasSse2() {
    int state = s_sse2.load(std::memory_order_relaxed);
    if (state == SSE2_UNDECIDED) {
        __builtin_cpu_init();  // may run before the runtime's own constructors
        bool has = __builtin_cpu_supports("sse2") && !EnvSwitchIsOn("CORVANE_IMG_NO_SSE2");
        state = has ? SSE2_YES : SSE2_NO;
        s_sse2.store(state, std::memory_order_relaxed);
    }
    return state == SSE2_YES;
}

// Switched off with SSE2, so the override also runs the plain loops.
bool ImgBltHasAvx2() {
    // The comma expression initializes the processor data before querying it, and is skipped
    // altogether when SSE2 is absent or switched off.
    static const bool s_avx2 = ImgBltHasSse2() && (__builtin_cpu_init(), __builtin_cpu_supports("avx2"));
    return s_avx2;
}

// ---- Lookup ----------------------------------------------------------------------------------
namespace {

const CBltInterface* Find(int destFormat, int sourceFormat, u32 flags) {
    return CBltInterface::GetRegistry().Find(CBltHashKey(destFormat, sourceFormat, flags));
}

// The cast turns a negative format into a large unsigned value, so one comparison rejects both
// ends of the range.
bool IsFormat(int format) { return static_cast<unsigned>(format) < GR_FORMATS; }

const wchar* NameOf(int format) { return IsFormat(format) ? ImgFmtGetName(format) : u"(unknown format)"; }

}  // namespace

bool ImgBltLookup(int destFormat, int sourceFormat, u32 bltFlags, bool forceDirect,
                  const CBltInterface** passOne, const CBltInterface** passTwo) {
    *passOne = nullptr;
    *passTwo = nullptr;
    if (!IsFormat(destFormat) || !IsFormat(sourceFormat))
        return false;
    // A blend between equal formats is not a plain copy, so its direct converter is tried as well.
    if (bltFlags & GR_BLT_BLEND)
        forceDirect = true;
    // Equal formats skip the direct converter unless forced. ImgBlt forces it when the palettes
    // are the same pointer; with different palettes the same index may mean another colour, so the
    // pixels go through ARGB 8888.
    if (destFormat != sourceFormat || forceDirect) {
        if (const CBltInterface* direct = Find(destFormat, sourceFormat, bltFlags)) {
            *passOne = direct;
            return true;
        }
    }
    // Only the second pass gets the flags, because it alone writes to the destination; the first
    // just fills the temporary image.
    const CBltInterface* one = Find(GR_FORMAT_ARGB_8888, sourceFormat, 0);
    const CBltInterface* two = Find(destFormat, GR_FORMAT_ARGB_8888, bltFlags);
    if (!one || !two)
        return false;
    *passOne = one;
    *passTwo = two;
    return true;
}

// ---- Whole images ------------------------------------------------------------------------
void ImgBltCalcPitches(int format, unsigned width, unsigned levels, u32* pitches) {
    Coord2u block;
    ImgFmtGetBlockDims(&block, format);
    u32 bits = ImgFmtGetBitCount(format);
    for (unsigned level = 0; level < levels; ++level) {
        // The bytes in one row of blocks, with the width rounded up to whole blocks. For 4 x 4
        // blocks at 4 bits a pixel, width 5 becomes 8 and the pitch 8 * 4 * 4 / 8 = 16.
        pitches[level] = (width + block.x - 1) / block.x * block.x * block.y * bits / 8;
        width = width > 1 ? width / 2 : 1;
    }
}

namespace {

// The caller's pitches, or tight ones (always for 3DC, whose blocks are never padded).
const u32* PitchesFor(int format, const u32* given, unsigned width, unsigned levels, u32* tight) {
    // When the caller's pitches are returned, tight stays unfilled; otherwise the result points
    // into tight, which must outlive its use.
    if (given && format != GR_FORMAT_3DC)
        return given;
    ImgBltCalcPitches(format, width, levels, tight);
    return tight;
}

// The full chain of dims (one level when a side is 0), within the pitch arrays.
unsigned MaxLevels(const Coord2u& dims) {
    unsigned chain = dims.x && dims.y ? ImgCalcLevelCount(dims) : 1;
    return chain < MAX_LEVEL_COUNT ? chain : MAX_LEVEL_COUNT;
}

// The two-pass buffer holds level 0 in ARGB 8888 and is indexed in 32 bits.
constexpr u64 MAX_TWO_PASS_PIXELS = 0x3FFFFFFF;

}  // namespace

bool ImgBlt(void* const* destBits, const u32* destPalette, int destFormat, const u32* destPitches,
            const void* const* sourceBits, const u32* sourcePalette, int sourceFormat,
            const u32* sourcePitches, const Coord2u& dims, unsigned levels, u32 bltFlags,
            unsigned* passCount) {
    if (passCount)
        *passCount = 0;
    // This limit also keeps the pitch arrays below within MAX_LEVEL_COUNT entries.
    if (levels > MaxLevels(dims)) {
        LogWrite(LOG_TYPE_ERROR, "ImgBlt(): %u levels for a %u x %u image", levels, dims.x, dims.y);
        return false;
    }
    // An invalid format counts as unpaletted here, which keeps it away from ImgFmtClassify;
    // ImgBltLookup refuses it afterwards.
    bool destPaletted = IsFormat(destFormat) && (ImgFmtClassify(destFormat) & IMG_FMT_PALETTED);
    bool sourcePaletted = IsFormat(sourceFormat) && (ImgFmtClassify(sourceFormat) & IMG_FMT_PALETTED);
    // Palettes of unpaletted formats are dropped, so two such formats compare as null with null in
    // the lookup call and a stray pointer cannot prevent the direct path.
    if (!destPaletted)
        destPalette = nullptr;
    else if (!ASSERT(destPalette))
        return false;
    if (!sourcePaletted)
        sourcePalette = nullptr;
    else if (!ASSERT(sourcePalette))
        return false;

    const CBltInterface* passOne;
    const CBltInterface* passTwo;
    if (!ImgBltLookup(destFormat, sourceFormat, bltFlags, destPalette == sourcePalette, &passOne, &passTwo)) {
        LogWrite(LOG_TYPE_ERROR, "ImgBlt(): no conversion from %S to %S", NameOf(sourceFormat), NameOf(destFormat));
        return false;
    }
    // The product is taken in 64 bits because 65536 x 65536 would wrap to 0 in 32. At the limit
    // the buffer takes 0xFFFFFFFC bytes, which 32 bits still hold.
    if (passTwo && u64(dims.x) * dims.y > MAX_TWO_PASS_PIXELS) {
        LogWrite(LOG_TYPE_ERROR, "ImgBlt(): %u x %u is too large to convert through ARGB 8888", dims.x, dims.y);
        return false;
    }
    for (unsigned level = 0; level < levels; ++level)
        if (!ASSERT(destBits[level]) || !ASSERT(sourceBits[level]))
            return false;

    u32 destTight[MAX_LEVEL_COUNT];
    u32 sourceTight[MAX_LEVEL_COUNT];
    const u32* destPitch = PitchesFor(destFormat, destPitches, dims.x, levels, destTight);
    const u32* sourcePitch = PitchesFor(sourceFormat, sourcePitches, dims.x, levels, sourceTight);

    // Level 0's ARGB 8888 image, reused by the smaller levels.
    TFArray<u32> buffer(passTwo ? dims.x * dims.y : 0);
    // Built once for all levels and only for a paletted destination. No return lies between here
    // and the release below, so a new early exit would have to free it.
    u8* inverse = destPalette ? ImgPalInverseCreate(destPalette) : nullptr;

    Coord2u levelDims = dims;
    for (unsigned level = 0; level < levels; ++level) {
        u8* dest = static_cast<u8*>(destBits[level]);
        const u8* source = static_cast<const u8*>(sourceBits[level]);
        if (!passTwo) {
            passOne->Blt(dest, destPalette, inverse, destPitch[level], source, sourcePalette, sourcePitch[level],
                         &levelDims);
        } else {
            // Each level is packed from the start of the buffer at its own width. The source
            // palette is used up in the first pass; the destination palette and its inverse matter
            // only in the second.
            u8* temp = reinterpret_cast<u8*>(buffer.Ptr());
            u32 tempPitch = levelDims.x * 4;
            passOne->Blt(temp, nullptr, nullptr, tempPitch, source, sourcePalette, sourcePitch[level], &levelDims);
            passTwo->Blt(dest, destPalette, inverse, destPitch[level], temp, nullptr, tempPitch, &levelDims);
        }
        // Halves with a floor of 1, in step with the widths in ImgBltCalcPitches: 5 x 2 goes to 2
        // x 1, then 1 x 1.
        levelDims.x = levelDims.x > 1 ? levelDims.x / 2 : 1;
        levelDims.y = levelDims.y > 1 ? levelDims.y / 2 : 1;
    }

    if (inverse)
        ImgPalInverseFree(inverse);
    if (passCount)
        *passCount = passTwo ? 2 : 1;
    return true;
}
