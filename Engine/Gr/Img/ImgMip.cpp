#include "Engine/Gr/Img/ImgMip.h"

#include "Core/Platform/Common/Log.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgFmt.h"

namespace {

Coord2u HalfDims(const Coord2u& dims) { return {dims.x > 1 ? dims.x / 2 : 1, dims.y > 1 ? dims.y / 2 : 1}; }

// The pitch of a level of dims: the caller's, or the tight one.
u32 PitchOf(int format, const u32* pitches, unsigned level, const Coord2u& dims) {
    if (pitches && pitches[level])
        return pitches[level];
    u32 pitch;
    ImgBltCalcPitches(format, dims.x, 1, &pitch);
    return pitch;
}

}  // namespace

const CShrinkInterface* ImgMipFindShrinker(int format) {
    if (static_cast<unsigned>(format) >= GR_FORMATS)
        return nullptr;
    return CShrinkInterface::GetRegistry().Find(CShrinkHashKey(static_cast<u32>(format)));
}

bool ImgMipGenerate(void* const* levels, int format, const Coord2u& dims, const u32* pitches,
                    unsigned levelsProvided, unsigned levelsRequested) {
    if (!levelsProvided || levelsProvided > levelsRequested || levelsRequested > MAX_LEVEL_COUNT) {
        LogWrite(LOG_TYPE_ERROR, "ImgMipGenerate(): levels %u ... %u cannot be generated", levelsProvided,
                 levelsRequested);
        return false;
    }
    if (!dims.x || !dims.y) {
        LogWrite(LOG_TYPE_ERROR, "ImgMipGenerate(): an image of %u x %u has no levels", dims.x, dims.y);
        return false;
    }
    const CShrinkInterface* shrink = ImgMipFindShrinker(format);
    if (!shrink) {
        LogWrite(LOG_TYPE_ERROR, "ImgMipGenerate(): no mip generation for %S",
                 static_cast<unsigned>(format) < GR_FORMATS ? ImgFmtGetName(format) : u"(unknown format)");
        return false;
    }
    for (unsigned level = 0; level < levelsRequested; ++level)
        if (!ASSERT(levels[level]))
            return false;

    // A chain of ImgCalcLevelCount levels over sides that are not powers of two has odd
    // sides above 1 (6 -> 3 -> 1) and may end in a second 1 x 1 level: the shrinkers pair
    // texels 2x and 2x + 1 and drop an odd last one, and a 1 x 1 level is copied, so every
    // chain the loader allocates completes rather than stopping at an assertion.
    Coord2u prevDims = dims;
    for (unsigned level = 1; level < levelsProvided; ++level)
        prevDims = HalfDims(prevDims);
    u32 prevPitch = PitchOf(format, pitches, levelsProvided - 1, prevDims);
    for (unsigned level = levelsProvided; level < levelsRequested; ++level) {
        Coord2u nextDims = HalfDims(prevDims);
        u32 pitch = PitchOf(format, pitches, level, nextDims);
        void* dest = levels[level];
        const void* source = levels[level - 1];
        if (prevDims.x > nextDims.x && prevDims.y > nextDims.y)
            shrink->ShrinkXY(dest, pitch, nextDims, source, prevPitch);
        else if (prevDims.x > nextDims.x)
            shrink->ShrinkX(dest, pitch, nextDims, source, prevPitch);
        else if (prevDims.y > nextDims.y)
            shrink->ShrinkY(dest, pitch, nextDims, source, prevPitch);
        else  // 1 x 1 stays 1 x 1: one pixel, or one block
            std::memcpy(dest, source, PitchOf(format, nullptr, 0, nextDims));
        prevDims = nextDims;
        prevPitch = pitch;
    }
    return true;
}
