/*
 * Checks a request in full, looks up one unpacker by format and flag, then runs it in place on
 * each level, halving the dims between levels. Every check comes before the first write, so a
 * refusal leaves the image untouched.
 */
#include "Engine/Gr/Img/ImgUnpack.h"

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgFmt.h"

bool ImgUnpackAlpha(void* const* levels, int format, const Coord2u* dims, u32 levelCount, u32 lower) {
    if (!ASSERT(dims))
        return false;
    if (!levelCount || levelCount > MAX_LEVEL_COUNT || !dims->x || !dims->y) {
        LogWrite(LOG_TYPE_ERROR, "ImgUnpackAlpha(): %u levels of %u x %u cannot be unpacked", levelCount, dims->x,
                 dims->y);
        return false;
    }
    // A negative format becomes a huge unsigned value and fails the range test, so it never
    // reaches the hash key or, below, ImgFmtGetName.
    const CUnpackAlphaInterface* unpack =
        static_cast<unsigned>(format) < GR_FORMATS && lower <= 1
            ? CUnpackAlphaInterface::GetRegistry().Find(CUnpackAlphaHashKey(static_cast<u32>(format), lower))
            : nullptr;
    if (!unpack) {
        LogWrite(LOG_TYPE_ERROR, "ImgUnpackAlpha(): no alpha unpacking for %S with flag %u",
                 static_cast<unsigned>(format) < GR_FORMATS ? ImgFmtGetName(format) : u"(unknown format)", lower);
        return false;
    }
    // A separate pass, so that a null pointer at a later level is found before level 0 has been
    // changed.
    for (u32 level = 0; level < levelCount; ++level)
        if (!ASSERT(levels[level]))
            return false;
    Coord2u d = *dims;
    for (u32 level = 0; level < levelCount; ++level) {
        unpack->Unpack(levels[level], &d);
        d = ImgConvHalfDims(d);
    }
    return true;
}
