/*
 * Sizes the file buffer for level 0 and copies the level in as it stands; each refusal returns 0
 * before bits is read.
 */
#include "Engine/Gr/Img/ImgRaw.h"

#include <cstring>

#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgFmt.h"

u32 ImgRawWrite(const void* const* bits, const u32* palette, int format, const Coord2u& dims, u32 levels,
                ImgFileData* fileData) {
    if (levels != 1 || static_cast<unsigned>(format) >= GR_FORMATS || (ImgFmtClassify(format) & IMG_FMT_PALETTED))
        return 0;
    u64 size = ImgFmtCalcLevelSize(format, dims, 0);
    if (!ImgCodecSizeFile(fileData, size))
        return 0;
    memcpy(fileData->Ptr(), bits[0], size);
    return 1;
}
