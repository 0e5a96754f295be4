#include "Engine/Gr/Img/ImgCodec.h"

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Linux/Standalone/Mem.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgMem.h"

bool ImgCodecCheckDims(const char* codec, int format, const Coord2u& dims, bool cube) {
    if (!dims.x || !dims.y)
        return false;
    u64 bytes = cube ? ImgMemCalcCubeBytes(format, dims, 0) : ImgMemCalcBytes(format, dims, 0);
    if (bytes <= IMG_MAX_IMAGE_BYTES)
        return true;
    LogWrite(LOG_TYPE_ERROR, "%s: image of %u x %u is too large", codec, dims.x, dims.y);
    return false;
}

bool ImgCodecCorrupt(const char* function) {
    LogWrite(LOG_TYPE_ERROR, "%s(): corrupt data", function);
    return false;
}

bool ImgCodecSizeFile(ImgFileData* fileData, u64 bytes) {
    if (bytes >= MAX_ALLOC)
        return false;
    fileData->SetCount(static_cast<unsigned>(bytes));
    return true;
}

u32 ImgCodecAccept(const char* codec, int format, const Coord2u& dims, u32 levels, int* outFormat,
                   Coord2u* outDims, u32* outLevels) {
    if (!ImgCodecCheckDims(codec, format, dims, false))
        return 0;
    *outFormat = format;
    *outDims = dims;
    *outLevels = levels;
    return 1;
}

bool ImgCodecCanWrite(bool stored, int format, const Coord2u& dims, u32 levels, const u32* palette) {
    if (!stored || levels != 1 || !dims.x || !dims.y)
        return false;
    return format != GR_FORMAT_P_8 || ASSERT(palette);
}
