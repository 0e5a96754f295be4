/*
 * Loads, converts, processes and saves images held as blocks of mip levels, with an optional
 * palette. A load asks an ordered table of codecs which accepts the data, allocates the full mip
 * chain, decodes into it and expands palette indices when the caller takes no palette; large files
 * may go through a streaming path first. A save picks a writer by file extension, encodes into
 * memory and only then touches the disk. The pixel operations check formats, palettes and level
 * counts here, log what they refuse and leave the work to the Img functions. The last part
 * completes the missing mips of a CTEX file, in one call or one step per call with the progress in
 * a caller-held record.
 */
#include "Engine/Gr/GrImage.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Basics/MathInline.h"
#include "Core/Platform/Common/Log.h"
#include "Core/Platform/Common/Path.h"
#include "Core/Platform/Common/QuitSignal.h"
#include "Core/Platform/Linux/Common/Env.h"
#include "Engine/Gr/GrPerf.h"
#include "Engine/Gr/Img/ImgAdj.h"
#include "Engine/Gr/Img/ImgBlt.h"
#include "Engine/Gr/Img/ImgBmp.h"
#include "Engine/Gr/Img/ImgCalc.h"
#include "Engine/Gr/Img/ImgCtex.h"
#include "Engine/Gr/Img/ImgDds.h"
#include "Engine/Gr/Img/ImgDistanceField.h"
#include "Engine/Gr/Img/ImgFlip.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgGif.h"
#include "Engine/Gr/Img/ImgJpeg.h"
#include "Engine/Gr/Img/ImgNormalMap.h"
#include "Engine/Gr/Img/ImgPal.h"
#include "Engine/Gr/Img/ImgPcx.h"
#include "Engine/Gr/Img/ImgPsd.h"
#include "Engine/Gr/Img/ImgRaw.h"
#include "Engine/Gr/Img/ImgScale.h"
#include "Engine/Gr/Img/ImgTga.h"
#include "Engine/Gr/Img/ImgUnpack.h"
#include "Services/File/File.h"
#include "Services/File/FileArchive.h"
#include "Services/File/FileReplace.h"

namespace {

// Handed to the output buffer before each encoding, so that a writer appending small pieces does
// not make it grow by as little each time.
constexpr unsigned GR_IMAGE_FILE_GROW_STEP = 65536;

// One Error line naming the check an argument failed; answers false.
bool GrImageRefuse(const char* function, const char* check) {
    LogWrite(LOG_TYPE_ERROR, "%s: check failed: %s", function, check);
    // The constant answer lets a caller log and fail in one expression, as in "condition ||
    // GrImageRefuse(...)".
    return false;
}

// The format goes to ImgFmtClassify as it is, so callers must have checked its range first; the
// checks below and the loaders keep that order.
bool GrImageIsPaletted(int format) { return (ImgFmtClassify(format) & IMG_FMT_PALETTED) != 0; }

// The format range and palette rules of one image; false after an Error line.
bool GrImageCheckRange(const char* function, int format, const char* formatCheck = "format < GR_FORMATS") {
    // The Error line is logged only when the range test fails. GR_FORMATS itself is refused too:
    // it is the value a failed load leaves in its format output, so passing that on unchecked ends
    // here.
    return (format >= 0 && format < GR_FORMATS) || GrImageRefuse(function, formatCheck);
}

bool GrImageCheckFormat(const char* function, int format, const u32* palette, const char* formatCheck,
                        const char* paletteCheck) {
    // The range test must come before GrImageIsPaletted, which classifies the format. A missing
    // palette is an error only for a paletted format; a palette given with any other format
    // passes.
    if (!GrImageCheckRange(function, format, formatCheck))
        return false;
    if (!palette && GrImageIsPaletted(format))
        return GrImageRefuse(function, paletteCheck);
    return true;
}

// This and the next two checks differ only in the text they log, which names the argument as the
// public function's caller knows it.
bool GrImageCheckDest(const char* function, int format, const u32* palette) {
    return GrImageCheckFormat(function, format, palette, "destFormat < GR_FORMATS",
                              "destPalette || !(ImgFmtClassify(destFormat) & IMG_FMT_PALETTED)");
}

bool GrImageCheckSource(const char* function, int format, const u32* palette) {
    return GrImageCheckFormat(function, format, palette, "sourceFormat < GR_FORMATS",
                              "sourcePalette || !(ImgFmtClassify(sourceFormat) & IMG_FMT_PALETTED)");
}

bool GrImageCheckOne(const char* function, int format, const u32* palette) {
    return GrImageCheckFormat(function, format, palette, "format < GR_FORMATS",
                              "palette || !(ImgFmtClassify(format) & IMG_FMT_PALETTED)");
}

// Turns a requested level count into one that can be used with these dimensions. With a chain of 9
// levels, 0 and 12 both give 9, while 3 stays 3. Code that indexes level pointers relies on it,
// since a count past the chain would read beyond them.
unsigned GrImageClampLevels(const Coord2u& dims, unsigned levels) {
    u32 chain = ImgCalcLevelCount(dims);
    return !levels || levels > chain ? chain : levels;
}

// More than one pass means the conversion had no direct blitter and went through an intermediate
// step. The pixels are already converted by then, so this only reports a cost. The file and line
// passed are those of this helper, so the label is what tells the callers apart.
void GrImageWarnTwoPass(unsigned passes, const wchar* label, int destFormat, int sourceFormat, u32 bltFlags) {
    if (passes > 1)
        GrPerfWarnNoBlitter(__FILE__, __LINE__, label, u32(destFormat), u32(sourceFormat), bltFlags);
}

Coord2u GrImageLevelDims(const Coord2u& dims, unsigned level) {
    return {ImgCalcLevelSide(dims.x, level), ImgCalcLevelSide(dims.y, level)};
}

// The description outputs of a load (each optional): cleared first, set on success.
void GrImageReport(int* outFormat, Coord2u* outDims, u32* outLevels, int format, const Coord2u& dims, u32 levels) {
    if (outFormat)
        *outFormat = format;
    if (outDims)
        *outDims = dims;
    if (outLevels)
        *outLevels = levels;
}

// ---- Codec tables ------------------------------------------------------------------------
u32 GrImageDdsIdentify2d(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels) {
    // The table's identify signature has no place for the DDS type, so it is received here and
    // dropped. GrImageLoadCube calls ImgDdsIdentify itself because it needs that value.
    u32 type = 0;
    return ImgDdsIdentify(data, bytes, format, dims, levels, &type);
}

using GrImageFileDecoder = bool (*)(CImgFileReader& file, int format, const Coord2u& dims, u32 levels, ImgBits bits,
                                    u32* palette);

// One row per codec. A row has either both reader forms (BMP and TGA) or at least one lead, and
// GrImageIdentifyFile depends on that: a row with neither would be passed over for large files. A
// nonzero identify means the codec accepts the data and has filled in format, dimensions and level
// count, which are then handed to its decoder.
struct GrImageCodec {
    u32 (*identify)(const void*, u32, int*, Coord2u*, u32*);
    GrImageDecoder decode;
    // The forms over a reader, for a codec that streams a large file into its image.
    u32 (*identifyFile)(CImgFileReader&, int*, Coord2u*, u32*);
    GrImageFileDecoder decodeFile;
    // For the others: the leading bytes every file they accept starts with (either).
    const char* lead[2];
};

// The order in which the codecs are asked: the first that accepts the data decodes it.
constexpr GrImageCodec GR_IMAGE_CODECS[] = {
    {ImgCtexIdentify, ImgCtexDecode, nullptr, nullptr, {"CTEX", "CTTX"}},
    {GrImageDdsIdentify2d, ImgDdsDecode, nullptr, nullptr, {"DDS "}},
    {ImgBmpIdentify, ImgBmpDecode, ImgBmpIdentifyFile, ImgBmpDecodeFile, {}},
    {ImgDcxIdentify, ImgDcxDecode, nullptr, nullptr, {"\xB1\x68\xDE\x3A"}},
    {ImgGifIdentify, ImgGifDecode, nullptr, nullptr, {"GIF8"}},
    {ImgJpegIdentify, ImgJpegDecode, nullptr, nullptr, {"\xFF"}},
    {ImgPcxIdentify, ImgPcxDecode, nullptr, nullptr, {"\x0A"}},
    {ImgPsdIdentify, ImgPsdDecode, nullptr, nullptr, {"8BPS"}},
    {ImgTgaIdentify, ImgTgaDecode, ImgTgaIdentifyFile, ImgTgaDecodeFile, {}},
};

// The table asked over a reader: the streaming decoder of the codec that accepts the
// file; null, with *whole set when a codec without a streaming form might accept it
// (the file is then read whole), else unset.
GrImageFileDecoder GrImageIdentifyFile(CImgFileReader& file, int* format, Coord2u* dims, u32* levels, bool* whole) {
    // As long as the longest lead in the table. A codec with a longer lead needs this raised, or
    // the comparison below would run past the array; and since leads are measured with strlen,
    // none may contain a zero byte.
    constexpr u32 LEAD_BYTES = 4;
    const u8* head = file.At(0, LEAD_BYTES);
    // A copy, because the loop hands the reader to identifyFile, which may move it to another part
    // of the file before a later row compares its lead.
    u8 lead[LEAD_BYTES] = {};
    if (head)
        memcpy(lead, head, LEAD_BYTES);
    // Same table and same order as GrImageIdentify, so a large file reaches the codec it would
    // reach when read whole.
    for (const GrImageCodec& codec : GR_IMAGE_CODECS) {
        if (codec.identifyFile) {
            if (codec.identifyFile(file, format, dims, levels))
                return codec.decodeFile;
            // A streaming codec that refused the file has no leads to compare; the next row is
            // asked.
            continue;
        }
        // A lead only says that the codec might accept the file. A TGA file whose first byte is
        // 0x0A matches the PCX lead, is read whole, and GrImageIdentify then settles which codec
        // takes it. Unused lead slots are null and skipped.
        for (const char* bytes : codec.lead)
            if (bytes && head && !memcmp(lead, bytes, strlen(bytes))) {
                *whole = true;
                // Stopping here keeps the table order: a later streaming codec must not claim a
                // file that an earlier codec might accept.
                return nullptr;
            }
    }
    // No codec can take the file. *whole is left as the caller set it, so a caller that started
    // with false fails the load without reading the rest.
    return nullptr;
}

using GrImageWriter = u32 (*)(const void* const*, const u32*, int, const Coord2u&, u32, ImgFileData*);

// The extension is stored without its dot, the form NormalizeExtension returns.
struct GrImageEncoder {
    const wchar* extension;
    GrImageWriter write;
};

// Compared in this order, ignoring ASCII case; the first match writes.
constexpr GrImageEncoder GR_IMAGE_ENCODERS[] = {
    {u"ctex", ImgCtexWrite}, {u"cttx", ImgCtexWriteTerrain}, {u"bmp", ImgBmpWrite}, {u"dcx", ImgDcxWrite},
    {u"dds", ImgDdsWrite},   {u"jpg", ImgJpegWrite},         {u"gif", ImgGifWrite}, {u"pcx", ImgPcxWrite},
    {u"psd", ImgPsdWrite},   {u"raw", ImgRawWrite},          {u"rle", ImgBmpWriteRle}, {u"tga", ImgTgaWrite},
};

// Longer than any extension of the table, so that "tgax" does not match "tga".
constexpr unsigned GR_IMAGE_EXTENSION_CHARS = 8;

bool GrImageExtensionIs(const wchar* extension, const wchar* name) {
    return PathCompare(extension, name, GR_IMAGE_EXTENSION_CHARS) == 0;
}

// The name may also be a bare extension: NormalizeExtension returns a name without an extension
// unchanged, so "a.tga" and "tga" find the same writer. ImgCtexMipStep relies on this when it
// passes "ctex". Null means that no encoder has the extension.
GrImageWriter GrImageFindWriter(const wchar* fileName) {
    const wchar* extension = NormalizeExtension(fileName);
    for (const GrImageEncoder& encoder : GR_IMAGE_ENCODERS)
        if (GrImageExtensionIs(extension, encoder.extension))
            return encoder.write;
    return nullptr;
}

// Emptying the buffer matters when it is reused: GrImageSaveFileTopLevel encodes twice into the
// same one, and the second file must not follow remains of the first.
void GrImageStartFile(ImgFileData* fileData) {
    fileData->SetGrowStep(GR_IMAGE_FILE_GROW_STEP);
    fileData->SetCount(0);
}

bool GrImageWriteFile(const wchar* fileName, const ImgFileData& fileData) {
    if (FileReplace(fileName, fileData.Ptr(), fileData.Count()) == FILE_REPLACE_OK)
        return true;
    // Taken at once, before the calls below can overwrite errno.
    const int error = errno;
    wchar shown[MAX_PATH_CHARS];
    PlatformPathShown(fileName, shown, MAX_PATH_CHARS);
    // A non-null answer means the write in place broke off and the new contents survive in the
    // file it names, so the message has to tell the user where. Otherwise the old file is still as
    // it was. The format strings are wide here, so %s takes the wide path and %S the narrow texts.
    if (const char* kept = FileReplaceKept())
        LogWrite(LOG_TYPE_ERROR, u"Unable to write \"%s\" in place (%S); its new contents are whole in '%S'", shown,
                 strerror(error), kept);
    else
        LogWrite(LOG_TYPE_ERROR, u"Unable to write \"%s\" (%S); the previous file is unchanged", shown,
                 FileReplaceWhy(error));
    return false;
}

}  // namespace

// ---- Memory and sizes ------------------------------------------------------------------------
ImgBits GrImageAlloc(int format, const Coord2u& dims, unsigned levels, u32** palette) {
    return ImgMemAlloc(format, dims, levels, palette);
}

ImgBits GrImageAllocBlocks(unsigned bitCount, const Coord2u& blockDims, const Coord2u& dims, unsigned levels,
                           u32** palette) {
    return ImgMemAllocBlocks(bitCount, blockDims, dims, levels, palette);
}

ImgBits* GrImageCubeAlloc(int format, const Coord2u& dims, unsigned levels) {
    return ImgMemAllocCube(format, dims, levels);
}

ImgBits* GrImageCubeAllocBlocks(unsigned bitCount, const Coord2u& blockDims, const Coord2u& dims, unsigned levels) {
    return ImgMemAllocCubeBlocks(bitCount, blockDims, dims, levels);
}

// Frees the level pointers, the pixels and the palette that one GrImageAlloc call handed out; a
// palette from there has no free of its own. ImgCtexMipFinish passes null after a failed load, so
// null has to stay harmless.
void GrImageFree(ImgBits bits) { ImgMemFree(bits); }

// Cubes come from their own allocators, so a block from GrImageCubeAlloc belongs here and not in
// GrImageFree.
void GrImageCubeFree(ImgBits* cube) { ImgMemFreeCube(cube); }

u32 GrImageCalcLevelCount(const Coord2u& dims) { return ImgCalcLevelCount(dims); }

u64 GrImageCalcSize(int format, const Coord2u& dims, unsigned levels) {
    if (!GrImageCheckRange("GrImageCalcSize", format))
        return 0;
    // The clamp makes 0 mean the whole chain. A 4 x 4 ARGB 8888 image with levels 0 comes to 64 +
    // 16 + 4 = 84 bytes. The sum is kept in 64 bits so that large chains do not wrap; 0 is the
    // answer for a format out of range.
    levels = GrImageClampLevels(dims, levels);
    u64 bytes = 0;
    for (unsigned level = 0; level < levels; ++level)
        bytes += ImgFmtCalcLevelSize(format, dims, level);
    return bytes;
}

const wchar* GrImageGetFormatName(int format) {
    // A bad format gives an empty string rather than null, so callers can print the result without
    // a test.
    if (!GrImageCheckRange("GrImageGetFormatName", format))
        return u"";
    return ImgFmtGetName(format);
}

// ---- Conversion and processing ---------------------------------------------------------------
bool GrImageBlt(ImgBits destBits, const u32* destPalette, int destFormat, const void* const* sourceBits,
                const u32* sourcePalette, int sourceFormat, const Coord2u& dims, unsigned levels, u32 bltFlags) {
    // The destination is checked first and the source only if that passes, so a refused call logs
    // one line and writes no pixels.
    if (!GrImageCheckDest("GrImageBlt", destFormat, destPalette) ||
        !GrImageCheckSource("GrImageBlt", sourceFormat, sourcePalette))
        return false;
    unsigned passes = 0;
    if (!ImgBlt(destBits, destPalette, destFormat, nullptr, sourceBits, sourcePalette, sourceFormat, nullptr, dims,
                GrImageClampLevels(dims, levels), bltFlags, &passes))
        return false;
    GrImageWarnTwoPass(passes, u"GrImageBlt()", destFormat, sourceFormat, bltFlags);
    return true;
}

bool GrImageBlt(ImgBits destBits, const u32* destPalette, int destFormat, const Coord2u& destPos,
                const Coord2u& destDims, const void* const* sourceBits, const u32* sourcePalette, int sourceFormat,
                const ImgRect& sourceRect, const Coord2u& sourceDims, unsigned levels, u32 bltFlags) {
    const char* function = "GrImageBlt";
    if (!GrImageCheckDest(function, destFormat, destPalette) || !GrImageCheckSource(function, sourceFormat, sourcePalette))
        return false;
    Coord2u block;
    // Both rectangles are measured against the destination format's blocks. ORing the values and
    // masking with block - 1 tests them together, which works because block sides are powers of
    // two. With a side of 4, position 8 and width 64 give 72 & 3 = 0 and pass; position 6 gives 70
    // & 3 = 2 and is refused.
    ImgFmtGetBlockDims(&block, destFormat);
    if ((destPos.x | destDims.x) & (block.x - 1))
        return GrImageRefuse(function, "!((destPos.x | destDims.x) & (destBlock.x - 1))");
    if ((destPos.y | destDims.y) & (block.y - 1))
        return GrImageRefuse(function, "!((destPos.y | destDims.y) & (destBlock.y - 1))");
    if ((sourceRect.x0 | sourceRect.x1 | sourceDims.x) & (block.x - 1))
        return GrImageRefuse(function, "!((sourceRect.x0 | sourceRect.x1 | sourceDims.x) & (destBlock.x - 1))");
    if ((sourceRect.y0 | sourceRect.y1 | sourceDims.y) & (block.y - 1))
        return GrImageRefuse(function, "!((sourceRect.y0 | sourceRect.y1 | sourceDims.y) & (destBlock.y - 1))");
    // The full sides, not the copied rectangles, must be powers of two, on both images.
    if (!MathIsPow2(destDims.x))
        return GrImageRefuse(function, "MathIsPow2(destDims.x)");
    if (!MathIsPow2(destDims.y))
        return GrImageRefuse(function, "MathIsPow2(destDims.y)");
    if (!MathIsPow2(sourceDims.x))
        return GrImageRefuse(function, "MathIsPow2(sourceDims.x)");
    if (!MathIsPow2(sourceDims.y))
        return GrImageRefuse(function, "MathIsPow2(sourceDims.y)");
    // The count converted is the smallest of the two chains and the request, because each level
    // needs a source and a destination. With 9 destination levels and 7 source levels, a request
    // of 0 gives 7, a request of 4 gives 4 and a request of 8 gives 7.
    unsigned chain = ImgCalcLevelCount(destDims);
    unsigned sourceChain = ImgCalcLevelCount(sourceDims);
    if (sourceChain < chain)
        chain = sourceChain;
    if (levels && levels < chain)
        chain = levels;
    unsigned passes = 0;
    if (!ImgBltRect(destBits, destPalette, destFormat, destPos, destDims, nullptr, sourceBits, sourcePalette,
                    sourceFormat, sourceRect, sourceDims, nullptr, chain, bltFlags, &passes))
        return false;
    GrImageWarnTwoPass(passes, u"GrImageBlt()", destFormat, sourceFormat, bltFlags);
    return true;
}

bool GrImageScale(void* destBits, const u32* destPalette, int destFormat, const Coord2u& destDims,
                  const void* sourceBits, const u32* sourcePalette, int sourceFormat, const Coord2u& sourceDims,
                  float sharpness) {
    // The scaler reads and writes only ARGB 8888. Any other source is first expanded into a
    // temporary, and any other destination is scaled into a temporary and converted at the end.
    // When both sides are ARGB 8888 the caller's pixels are used directly.
    const char* function = "GrImageScale";
    if (!GrImageCheckDest(function, destFormat, destPalette) || !GrImageCheckSource(function, sourceFormat, sourcePalette))
        return false;
    if (!destDims.x)
        return GrImageRefuse(function, "destDims.x");
    if (!destDims.y)
        return GrImageRefuse(function, "destDims.y");
    if (!sourceDims.x)
        return GrImageRefuse(function, "sourceDims.x");
    if (!sourceDims.y)
        return GrImageRefuse(function, "sourceDims.y");
    // Measured as ARGB 8888 because that is what the temporaries hold, whatever the caller's
    // formats are. It comes before the allocations, so an oversized request is refused instead of
    // failing in the allocator.
    if (ImgMemCalcBytes(GR_FORMAT_ARGB_8888, destDims, 1) > IMG_MAX_IMAGE_BYTES ||
        ImgMemCalcBytes(GR_FORMAT_ARGB_8888, sourceDims, 1) > IMG_MAX_IMAGE_BYTES)
        return GrImageRefuse(function, "image within IMG_MAX_IMAGE_BYTES");
    // GrImageBlt takes arrays of level pointers, so the single images are wrapped in arrays of one
    // entry.
    void* dest[1] = {destBits};
    const void* source[1] = {sourceBits};
    ImgBits sourceTemp = nullptr;
    ImgBits destTemp = nullptr;
    // Once false, the remaining conversions and the scaling are skipped, but control still reaches
    // the two frees at the end.
    bool done = true;
    if (sourceFormat != GR_FORMAT_ARGB_8888) {
        sourceTemp = ImgMemAlloc(GR_FORMAT_ARGB_8888, sourceDims, 1, nullptr);
        done = GrImageBlt(sourceTemp, nullptr, GR_FORMAT_ARGB_8888, source, sourcePalette, sourceFormat, sourceDims, 1,
                          0);
        // Only after the conversion, which reads the caller's pixels through source[0].
        source[0] = sourceTemp[0];
    }
    if (destFormat != GR_FORMAT_ARGB_8888) {
        destTemp = ImgMemAlloc(GR_FORMAT_ARGB_8888, destDims, 1, nullptr);
        dest[0] = destTemp[0];
    }
    done = done && ImgScaleImage(static_cast<u32*>(dest[0]), destDims, static_cast<const u32*>(source[0]), sourceDims,
                                 sharpness);
    // For a destination that is not ARGB 8888, the caller's pixels are first written here, after
    // the scaling has succeeded.
    if (done && destTemp) {
        void* final[1] = {destBits};
        done = GrImageBlt(final, destPalette, destFormat, destTemp, nullptr, GR_FORMAT_ARGB_8888, destDims, 1, 0);
    }
    // Reached on success and failure alike; either temporary is null when its side was ARGB 8888
    // already.
    ImgMemFree(sourceTemp);
    ImgMemFree(destTemp);
    return done;
}

bool GrImageGenerateMips(ImgBits bits, const u32* palette, int format, const Coord2u& dims, unsigned levelsProvided,
                         unsigned levels, float sharpness) {
    const char* function = "GrImageGenerateMips";
    if (!GrImageCheckOne(function, format, palette))
        return false;
    // Every generated level is scaled from the one above it, so at least level 0 must be there.
    if (!levelsProvided)
        return GrImageRefuse(function, "levelsProvided");
    levels = GrImageClampLevels(dims, levels);
    if (levelsProvided >= levels)
        return true;
    // An ARGB 8888 image is its own working chain and gets its new levels in place. Any other
    // format works in a temporary, into which only the provided levels are converted.
    ImgBits work = bits;
    if (format != GR_FORMAT_ARGB_8888) {
        work = ImgMemAlloc(GR_FORMAT_ARGB_8888, dims, levels, nullptr);
        if (!GrImageBlt(work, nullptr, GR_FORMAT_ARGB_8888, bits, palette, format, dims, levelsProvided, 0)) {
            ImgMemFree(work);
            return false;
        }
    }
    bool done = true;
    // Each pass reads the level before it, so the order must ascend. With 2 of 5 levels provided,
    // level 2 is made from 1, then 3 from 2 and 4 from 3.
    for (unsigned level = levelsProvided; done && level < levels; ++level)
        done = ImgScaleImage(static_cast<u32*>(work[level]), GrImageLevelDims(dims, level),
                             static_cast<const u32*>(work[level - 1]), GrImageLevelDims(dims, level - 1), sharpness);
    if (work != bits) {
        // Only the new levels are converted back, so the provided ones keep their exact contents
        // and a lossy format is not encoded twice. The pointers and the dimensions both start at
        // the first new level: with 2 of 5 provided, three levels from index 2 on.
        done = done && GrImageBlt(bits + levelsProvided, palette, format, work + levelsProvided, nullptr,
                                  GR_FORMAT_ARGB_8888, GrImageLevelDims(dims, levelsProvided),
                                  levels - levelsProvided, 0);
        ImgMemFree(work);
    }
    return done;
}

// Applies matrix to the levels; false after an Error line (here or in ImgAdj).
static bool GrImageApplyMatrix(const char* function, ImgBits bits, int format, const Coord2u& dims, unsigned levels,
                        const ImgAdjMatrix& matrix) {
    // Shared by the three colour adjustments, which differ only in the matrix they build. The
    // range check comes before the matrix reaches any pixel, and 0 levels means the whole chain.
    if (!GrImageCheckRange(function, format))
        return false;
    return ImgAdj(bits, format, dims, GrImageClampLevels(dims, levels), &matrix);
}

bool GrImageAdjust(ImgBits bits, int format, const Coord2u& dims, unsigned levels, float brightness, float contrast,
                   float hue, float saturation, float value) {
    ImgAdjMatrix matrix;
    // The identity stands when a builder is skipped. Neutral arguments (brightness 0, contrast 1;
    // hue 0, saturation 1, value 1) skip theirs, so an all-neutral call applies the plain
    // identity. When both run they are given the same matrix, brightness and contrast first.
    ImgAdjMatrixIdentity(&matrix);
    if (brightness != 0.0f || contrast != 1.0f)
        ImgAdjMatrixBrightnessContrast(brightness, contrast, &matrix);
    if (hue != 0.0f || saturation != 1.0f || value != 1.0f)
        ImgAdjMatrixHueSaturation(hue, saturation, value, &matrix);
    return GrImageApplyMatrix("GrImageAdjust", bits, format, dims, levels, matrix);
}

// The image library's builders take their channels in row order: blue, green, red.
bool GrImageAdjustRgb(ImgBits bits, int format, const Coord2u& dims, unsigned levels, float contrast, float blue,
                      float green, float red) {
    ImgAdjMatrix matrix;
    ImgAdjMatrixIdentity(&matrix);
    // The builder's rows run blue, green, red: each brightness goes to its own channel.
    ImgAdjMatrixBrightnessContrastRgb(blue, green, red, contrast, &matrix);
    return GrImageApplyMatrix("GrImageAdjustRgb", bits, format, dims, levels, matrix);
}

bool GrImageScaleRgb(ImgBits bits, int format, const Coord2u& dims, unsigned levels, float red, float green,
                     float blue) {
    ImgAdjMatrix matrix;
    ImgAdjMatrixIdentity(&matrix);
    ImgAdjMatrixScaleRgb(blue, green, red, &matrix);  // rows blue, green, red
    return GrImageApplyMatrix("GrImageScaleRgb", bits, format, dims, levels, matrix);
}

// mode bit 0 mirrors in x, bit 1 in y.
bool GrImageFlip(ImgBits bits, int format, const Coord2u& dims, unsigned levels, u32 mode) {
    if (!GrImageCheckRange("GrImageFlip", format))
        return false;
    // Each flag is cut down to its own bit: mode 1 mirrors in x, 2 in y, 3 in both, and higher
    // bits are ignored.
    return ImgFlipImage(bits, format, dims, GrImageClampLevels(dims, levels), mode & 1, (mode >> 1) & 1);
}

bool GrImageUnpackAlpha(ImgBits bits, int format, const Coord2u& dims, unsigned levels, u32 mode) {
    if (!GrImageCheckRange("GrImageUnpackAlpha", format))
        return false;
    return ImgUnpackAlpha(bits, format, &dims, GrImageClampLevels(dims, levels), mode);
}

bool GrImageNormalMap(const void* const* source, ImgBits dest, int format, const Coord2u& dims, unsigned levels,
                      float scale) {
    if (!GrImageCheckRange("GrImageNormalMap", format))
        return false;
    return ImgNormalMapBuild(source, dest, format, dims, GrImageClampLevels(dims, levels), scale);
}

bool GrImageDistanceField(const u8* source, int sourceFormat, const Coord2u& sourceDims, u8* dest, int destFormat,
                          const Coord2u& destDims, u32 radius) {
    return ImgDistanceFieldBuild(source, sourceFormat, sourceDims, dest, destFormat, destDims, radius);
}

bool GrImagePalettize(void*, const u32* sourceColor, u32 sourceCount, u32 existingCount, const u32* existingColor,
                      u32 resultCount, u32* result, float quality) {
    // The first parameter is unnamed and has no effect. The null tests apply to a colour array
    // only when its count is not zero, so an empty source or existing set may be passed as null;
    // result is required regardless.
    const char* function = "GrImagePalettize";
    if (!sourceColor && sourceCount)
        return GrImageRefuse(function, "sourceColor");
    if (!existingColor && existingCount)
        return GrImageRefuse(function, "existingColor || !existingCount");
    if (!result)
        return GrImageRefuse(function, "result");
    // Written as a negated comparison so that a NaN is refused as well: "quality < 0.0f" would be
    // false for it and let it through.
    if (!(quality >= 0.0f))
        return GrImageRefuse(function, "quality >= 0.0f");
    if (!(quality <= 1.0f))
        return GrImageRefuse(function, "quality <= 1.0f");
    // Filled by position, so the order must follow the fields of ImgPalQuantizeParams: a count
    // comes before the array it belongs to.
    ImgPalQuantizeParams params = {sourceCount, sourceColor, nullptr, existingCount, existingColor,
                                   resultCount, result,      quality};
    ImgPalQuantize(params);
    return true;
}

// Replaces an 8-bit paletted image with one in newFormat. On success the old block is freed and
// *bits owns the new one, so level pointers kept from before are stale. On failure *bits is
// unchanged and still the caller's to free, which GrImageLoadAccepted counts on.
bool Depalettize(const Coord2u& dims, int newFormat, ImgBits* bits, const u32* palette, unsigned levels) {
    if (!GrImageCheckRange("Depalettize", newFormat) ||
        !GrImageCheckSource("Depalettize", GR_FORMAT_P_8, palette))
        return false;
    levels = GrImageClampLevels(dims, levels);
    // The full chain, like the block it replaces; only the given levels are converted.
    ImgBits converted = ImgMemAlloc(newFormat, dims, 0, nullptr);
    unsigned passes = 0;
    if (!ImgBlt(converted, nullptr, newFormat, nullptr, *bits, palette, GR_FORMAT_P_8, nullptr, dims, levels, 0,
                &passes)) {
        ImgMemFree(converted);
        return false;
    }
    GrImageWarnTwoPass(passes, u"Depalettize()", newFormat, GR_FORMAT_P_8, 0);
    // Only after the conversion, which reads the old pixels and, during a load, a palette that
    // came from the same allocation.
    ImgMemFree(*bits);
    *bits = converted;
    return true;
}

// ---- Files and file data ---------------------------------------------------------------------
GrImageDecoder GrImageIdentify(const void* data, u32 bytes, int* format, Coord2u* dims, u32* levels) {
    // The outputs are those of the codec that accepted the data; with a null answer they are not
    // to be used.
    for (const GrImageCodec& codec : GR_IMAGE_CODECS)
        if (codec.identify(data, bytes, format, dims, levels))
            return codec.decode;
    return nullptr;
}

namespace {

// The start of a load: every output cleared; false when the outputs asked for cannot go
// together.
bool GrImageStartLoad(ImgBits* outBits, u32** outPalette, int* outFormat, Coord2u* outDims, u32* outLevels) {
    if (outBits)
        *outBits = nullptr;
    if (outPalette)
        *outPalette = nullptr;
    GrImageReport(outFormat, outDims, outLevels, GR_FORMATS, {0, 0}, 0);
    // A palette comes from the same allocation as its image, so without an image output the caller
    // would have nothing to free it through. The outputs are cleared before this test, so a
    // refused call leaves them defined too.
    return !(outPalette && !outBits) || GrImageRefuse("GrImageLoad", "bits || !palette");
}

// The rest of a load once a codec has accepted the file: the image block, its decode
// (decode(bits, palette)) and the palette's expansion when no palette is asked for.
template <class Decode>
bool GrImageLoadAccepted(int format, const Coord2u& dims, u32 levels, Decode decode, ImgBits* outBits,
                         u32** outPalette, int* outFormat, Coord2u* outDims, u32* outLevels) {
    // The codec's answer is checked before anything is allocated from it. Both loaders pass
    // through here, the one from memory and the streaming one, with only the decode call
    // differing.
    if (format < 0 || format >= GR_FORMATS || !dims.x || !dims.y || !levels)
        return false;
    // The full chain, whatever the file holds: callers fill or read the missing levels in
    // place, and a block resized later would move level 0.
    if (ImgMemCalcBytes(format, dims, 0) > IMG_MAX_IMAGE_BYTES)
        return false;
    bool paletted = GrImageIsPaletted(format);
    ImgBits bits = nullptr;
    u32* palette = nullptr;
    // A caller that wants only the description normally costs no decoding. The exception is a
    // paletted file whose format is asked for: the format reported depends on whether the palette
    // has alpha, and that is known only after decoding.
    if (outBits || (outFormat && paletted)) {
        bits = ImgMemAlloc(format, dims, 0, paletted ? &palette : nullptr);
        if (!decode(bits, palette)) {
            ImgMemFree(bits);
            return false;
        }
    }
    // No palette was asked for, so the caller gets direct colours: ARGB 8888 when the palette has
    // alpha, else RGB 888. Without an image output only the format is worked out and no pixels are
    // converted.
    if (paletted && !outPalette && bits) {
        int expanded = ImgPalHasAlpha(palette) ? GR_FORMAT_ARGB_8888 : GR_FORMAT_RGB_888;
        if (outBits && !Depalettize(dims, expanded, &bits, palette, levels)) {
            ImgMemFree(bits);
            return false;
        }
        format = expanded;
        // The expansion has freed the block this palette came with, so the pointer must not be
        // used after it.
        palette = nullptr;
    }
    // Ownership passes to the caller here. With no image output the block existed only to settle
    // the format and is freed.
    if (outBits)
        *outBits = bits;
    else
        ImgMemFree(bits);
    if (outPalette)
        *outPalette = palette;
    // A file may hold more levels than the chain (a DCX of 1 x 1 pages past it): the block
    // holds the chain, and its levels are what the load gives.
    GrImageReport(outFormat, outDims, outLevels, format, dims, GrImageClampLevels(dims, levels));
    return true;
}

// A file decoded from the disk: a quit signal ends a large one's decoding between its
// chunks, the rest reading as missing (the load then fails).
struct GrImageRangeSource {
    HFile file;
    // Bytes read so far, handed to the quit check at each read.
    u64 read = 0;
    CQuitLook look;
};

u32 GrImageReadRange(void* context, u64 offset, u32 bytes, void* buffer) {
    auto* source = static_cast<GrImageRangeSource*>(context);
    // Asked before each read. Returning 0 makes the reader see missing data, which a decoder may
    // fill in without failing, so GrImageLoadStreamed asks again after the decode.
    if (source->look.Stopped(source->read))
        return 0;
    u32 got = 0;
    u64 size = 0;
    FileReadRange(source->file, offset, bytes, buffer, &got, &size);
    // Only what arrived is counted and reported; got starts at 0, so a read that delivers nothing
    // reports nothing.
    source->read += got;
    return got;
}

// LOADED and FAILED are final for GrImageLoadFile. WHOLE is no error: the outputs are still
// cleared and the file is to be opened again and read in one piece.
enum class GrImageStream { LOADED, FAILED, WHOLE };

// A file larger than a reader's chunk that a streaming codec accepts is decoded from the
// disk a chunk at a time straight into the image, so that the load touches the image's
// pages and one chunk's rather than a copy of the whole file. WHOLE: read it whole.
GrImageStream GrImageLoadStreamed(const wchar* fileName, ImgBits* outBits, u32** outPalette, int* outFormat,
                                  Coord2u* outDims, u32* outLevels, u32* openError) {
    // Archive files and a custom opener's files are only read whole.
    if (ExtractArchiveFileId(fileName) || FileGetCustomOpener())
        return GrImageStream::WHOLE;
    // The source is filled with the open handle here and later passed to the reader by address, so
    // it has to outlive the reader.
    GrImageRangeSource source = {FileOpen(fileName, FILE_OPEN_READ | FILE_OPEN_RANGES, openError)};
    HFile file = source.file;
    // The file cannot be opened, so reading it whole would not help either; openError was passed
    // to the open for the reason.
    if (!file)
        return GrImageStream::FAILED;
    u32 got = 0;
    u64 size = 0;
    GrImageStream result = GrImageStream::WHOLE;
    // A read of no bytes, made only to learn the size. A file that fits in one chunk gains nothing
    // from streaming and stays WHOLE.
    if (FileReadRange(file, 0, 0, nullptr, &got, &size) && size > CImgFileReader::CHUNK_BYTES) {
        CImgFileReader reader(size, GrImageReadRange, &source);
        int format = GR_FORMATS;
        Coord2u dims = {0, 0};
        u32 levels = 0;
        bool whole = false;
        GrImageFileDecoder decode = GrImageIdentifyFile(reader, &format, &dims, &levels, &whole);
        // With whole set, the result remains WHOLE. Otherwise the file is either decoded from the
        // reader or rejected by all codecs, and in the second case it fails without the rest being
        // read.
        if (!whole)
            result = decode && GrImageLoadAccepted(
                                   format, dims, levels,
                                   [&](ImgBits bits, u32* palette) {
                                       return decode(reader, format, dims, levels, bits, palette);
                                   },
                                   outBits, outPalette, outFormat, outDims, outLevels)
                         ? GrImageStream::LOADED
                         : GrImageStream::FAILED;
        // A decoder that fills what is missing with zeros made an image of part of the file.
        if (source.look.Stopped()) {
            // The finished load is taken back: the image is freed and the outputs return to their
            // cleared values, so the caller sees an ordinary failed load and owns nothing.
            if (result == GrImageStream::LOADED && outBits) {
                ImgMemFree(*outBits);
                *outBits = nullptr;
            }
            // The palette went with the image block freed above.
            if (outPalette)
                *outPalette = nullptr;
            GrImageReport(outFormat, outDims, outLevels, GR_FORMATS, {0, 0}, 0);
            // This also replaces WHOLE, so that a quit does not lead to the file being read again
            // in full.
            result = GrImageStream::FAILED;
        }
    }
    // After the reader's scope has ended, since its reads go through this handle.
    HandleClose(file);
    return result;
}

}  // namespace

bool GrImageLoad(u32 bytes, const void* data, ImgBits* outBits, u32** outPalette, int* outFormat, Coord2u* outDims,
                 u32* outLevels) {
    // The outputs are cleared before the data is tested. GrImageLoadFile uses that when it calls
    // with no data just to clear them.
    if (!GrImageStartLoad(outBits, outPalette, outFormat, outDims, outLevels) || !data || !bytes)
        return false;
    int format = GR_FORMATS;
    Coord2u dims = {0, 0};
    u32 levels = 0;
    GrImageDecoder decode = GrImageIdentify(data, bytes, &format, &dims, &levels);
    return decode && GrImageLoadAccepted(
                         format, dims, levels,
                         [&](ImgBits bits, u32* palette) {
                             return decode(data, bytes, format, dims, levels, bits, palette);
                         },
                         outBits, outPalette, outFormat, outDims, outLevels);
}

bool GrImageLoadFile(const wchar* fileName, ImgBits* bits, u32** palette, int* format, Coord2u* dims, u32* levels,
                     u32* openError) {
    // Stands in when the caller wants no error code, so that the code below can write through
    // openError without testing it.
    u32 errorCell;
    if (!openError)
        openError = &errorCell;
    *openError = FILE_ERROR_NONE;
    if (!GrImageStartLoad(bits, palette, format, dims, levels))
        return false;
    switch (GrImageLoadStreamed(fileName, bits, palette, format, dims, levels, openError)) {
        case GrImageStream::LOADED: return true;
        case GrImageStream::FAILED: return false;
        case GrImageStream::WHOLE: break;
    }
    // A save may begin writing the file in place between the two opens.
    if (FileUseData(
            fileName, FILE_OPEN_READ,
            [&](const void* data, u32 bytes) { return GrImageLoad(bytes, data, bits, palette, format, dims, levels); },
            nullptr, openError))
        return true;
    // Reached when the file could not be used or did not decode. With no data, GrImageLoad clears
    // the outputs again and answers false.
    return GrImageLoad(0, nullptr, bits, palette, format, dims, levels);
}

bool GrImageLoadCube(u32 bytes, const void* data, ImgBits** outCube, int* outFormat, Coord2u* outDims,
                     u32* outLevels) {
    if (outCube)
        *outCube = nullptr;
    GrImageReport(outFormat, outDims, outLevels, GR_FORMATS, {0, 0}, 0);
    if (!data || !bytes)
        return false;
    int format = GR_FORMATS;
    Coord2u dims = {0, 0};
    u32 levels = 0;
    u32 type = IMG_DDS_TYPE_2D;
    // Cubes are read from DDS data only, and a DDS file that holds a plain 2D image is refused.
    if (!ImgDdsIdentify(data, bytes, &format, &dims, &levels, &type) || type != IMG_DDS_TYPE_CUBE)
        return false;
    // The range tests must stay in front of GrImageIsPaletted, which classifies the format. The
    // size limit counts the full chain of the whole cube, because that is what is allocated below.
    if (format < 0 || format >= GR_FORMATS || GrImageIsPaletted(format) || !dims.x || !dims.y || !levels ||
        ImgMemCalcCubeBytes(format, dims, 0) > IMG_MAX_IMAGE_BYTES)
        return false;
    // Without a cube output the file is only described and its faces are not read.
    if (outCube) {
        ImgBits* cube = ImgMemAllocCube(format, dims, 0);
        if (!ImgDdsReadCube(data, bytes, format, dims, levels, cube)) {
            ImgMemFreeCube(cube);
            return false;
        }
        *outCube = cube;
    }
    GrImageReport(outFormat, outDims, outLevels, format, dims, levels);
    return true;
}

bool GrImageLoadCubeFile(const wchar* fileName, ImgBits** cube, int* format, Coord2u* dims, u32* levels) {
    if (FileUseData(fileName, FILE_OPEN_READ, [&](const void* data, u32 bytes) {
            return GrImageLoadCube(bytes, data, cube, format, dims, levels);
        }))
        return true;
    // As in GrImageLoadFile, the call without data clears the outputs and answers false.
    return GrImageLoadCube(0, nullptr, cube, format, dims, levels);
}

bool GrImageEncode(ImgFileData* fileData, const wchar* fileName, const void* const* bits, const u32* palette,
                   int format, const Coord2u& dims, unsigned levels) {
    const char* function = "GrImageEncode";
    if (!fileData)
        return GrImageRefuse(function, "fileData");
    if (!GrImageCheckOne(function, format, palette))
        return false;
    // Emptied before the writer is looked up, so an unknown extension leaves an empty buffer and
    // not the caller's earlier contents.
    GrImageStartFile(fileData);
    GrImageWriter write = GrImageFindWriter(fileName);
    // Fails without an Error line; GrImageWrites can tell the user which extensions would have
    // worked.
    if (!write)
        return false;
    // 0 or a count past the chain is the whole chain: a writer of several levels (DCX
    // pages, CTEX) would otherwise refuse 0 or read past the level pointers.
    if (dims.x && dims.y)
        levels = GrImageClampLevels(dims, levels);
    if (write(bits, palette, format, dims, levels, fileData))
        return true;
    // The writer may have appended part of a file before it failed.
    fileData->SetCount(0);
    return false;
}

bool GrImageWrites(const wchar* fileName, TFArray<char, CArrayGrowLocal>* written) {
    // The list is appended only when the extension is not writable; otherwise written is left
    // alone.
    if (GrImageFindWriter(fileName))
        return true;
    const unsigned count = arrsize(GR_IMAGE_ENCODERS);
    // Builds "ctex, cttx, ..., rle and tga": nothing before the first entry, " and " before the
    // last (i = 11 of 12) and a comma before the others. The format string is narrow here, so %S
    // takes the wide extension.
    for (unsigned i = 0; i < count; ++i)
        StrPrintfAppend(written, "%s%S", !i ? "" : i + 1 < count ? ", " : " and ", GR_IMAGE_ENCODERS[i].extension);
    return false;
}

bool GrImageSaveFile(const wchar* fileName, const void* const* bits, const u32* palette, int format,
                     const Coord2u& dims, unsigned levels) {
    ImgFileData fileData;
    // The file is touched only after the whole encoding has succeeded, so a failed one leaves an
    // existing file alone.
    return GrImageEncode(&fileData, fileName, bits, palette, format, dims, levels) &&
           GrImageWriteFile(fileName, fileData);
}

bool GrImageSaveFileTopLevel(const wchar* fileName, const void* const* bits, const u32* palette, int format,
                             const Coord2u& dims, unsigned levels) {
    ImgFileData fileData;
    // Some writers refuse several levels, so a failed attempt is repeated with the top level
    // alone. GrImageEncode empties the buffer at its start, which lets both attempts share it.
    // Requests for 0 or 1 levels get a single attempt.
    bool encoded = GrImageEncode(&fileData, fileName, bits, palette, format, dims, levels) ||
                   (levels > 1 && GrImageEncode(&fileData, fileName, bits, palette, format, dims, 1));
    return encoded && GrImageWriteFile(fileName, fileData);
}

bool GrImageEncodeCube(ImgFileData* fileData, const wchar* extension, const ImgBits* cube, int format,
                       const Coord2u& dims, unsigned levels) {
    const char* function = "GrImageEncodeCube";
    if (!fileData)
        return GrImageRefuse(function, "fileData");
    if (!GrImageCheckRange(function, format))
        return false;
    // Only after the range check, since it classifies the format. GrImageLoadCube refuses paletted
    // cubes as well.
    if (GrImageIsPaletted(format))
        return GrImageRefuse(function, "!(ImgFmtClassify(format) & IMG_FMT_PALETTED)");
    // Expects the extension without its dot, as GrImageSaveCubeFile passes it; case does not
    // matter.
    if (!GrImageExtensionIs(extension, u"dds"))
        return GrImageRefuse(function, "extension is \"dds\"");
    GrImageStartFile(fileData);
    if (ImgDdsWriteCube(cube, format, dims, levels, fileData))
        return true;
    fileData->SetCount(0);
    return false;
}

bool GrImageSaveCubeFile(const wchar* fileName, const ImgBits* cube, int format, const Coord2u& dims,
                         unsigned levels) {
    ImgFileData fileData;
    return GrImageEncodeCube(&fileData, NormalizeExtension(fileName), cube, format, dims, levels) &&
           GrImageWriteFile(fileName, fileData);
}

u32 GrImageCtexGenerateMips(u32 bytes, const void* data, ImgFileData* fileData) {
    // The length is tested before the first four bytes are read. Both tags go through
    // ImgCodecGet32, so the comparison holds whatever byte order it reads in. "CTTX" data, which
    // the codec table also knows, is not accepted here.
    if (bytes < 4 || !data || ImgCodecGet32(static_cast<const u8*>(data)) != ImgCodecGet32(reinterpret_cast<const u8*>("CTEX")))
        return 0;
    // The null state asks for the whole job in this one call.
    return ImgCtexGenerateMips(bytes, data, fileData, nullptr);
}

// The progress of one mip completion: no image -> decode; no ARGB image -> expand; then
// the scale counter, the convert counter, and the write.
struct ImgCtexMipState {
    ImgBits bits;          // the file's format, full chain
    int format;
    Coord2u dims;
    // Levels the file held, at least 1 after a successful load; these are kept as decoded.
    u32 levelsProvided;
    u32 levelCount;
    // The next level to scale in argbBits. It runs from levelsProvided up to levelCount.
    u32 nextScale;
    // The next level to convert back into bits, over the same range; not used when the format is
    // ARGB 8888.
    u32 nextConvert;
    ImgBits argbBits;      // bits itself when the format is ARGB 8888
};

namespace {

Coord2u ImgCtexMipLevelDims(const Coord2u& dims, u32 level) {
    // A side that shifts down to 0 counts as 1: for 8 x 2, level 2 is 2 x 1.
    return {std::max(1u, dims.x >> level), std::max(1u, dims.y >> level)};
}

void ImgCtexMipFinish(ImgCtexMipState** state) {
    ImgCtexMipState* rec = *state;
    GrImageFree(rec->bits);
    // With ARGB 8888 both pointers name one block, and freeing it twice must be avoided. After a
    // failed load the format is GR_FORMATS and argbBits is still null.
    if (rec->format != GR_FORMAT_ARGB_8888)
        GrImageFree(rec->argbBits);
    MemFree(rec);
    *state = nullptr;
}

// One step; 1 while steps remain, else the result with the record freed.
u32 ImgCtexMipStep(u32 bytes, const void* data, ImgFileData* fileData, ImgCtexMipState** state) {
    // The first call creates the record. It must be zeroed, because the null pointers in it are
    // what select the first step.
    if (!*state)
        *state = static_cast<ImgCtexMipState*>(MEM_ALLOC_ZERO(sizeof(ImgCtexMipState)));
    ImgCtexMipState* rec = *state;
    // No palette is asked for, so a paletted file arrives already expanded and the later steps can
    // pass null palettes. This is the only step that reads data; the caller may release it once
    // this step has returned.
    if (!rec->bits) {
        // The ARGB working chain is up to eight times the decoded one: refused like a file
        // too large to decode, rather than failing the allocation.
        if (!GrImageLoad(bytes, data, &rec->bits, nullptr, &rec->format, &rec->dims, &rec->levelsProvided) ||
            ImgMemCalcBytes(GR_FORMAT_ARGB_8888, rec->dims, 0) > IMG_MAX_IMAGE_BYTES) {
            ImgCtexMipFinish(state);
            return 0;
        }
        // Any format may hold several levels: the missing ones follow the last one held.
        rec->levelCount = GrImageCalcLevelCount(rec->dims);
        rec->levelsProvided = std::min(rec->levelsProvided, rec->levelCount);
        // Both counters start at the first missing level. With 3 of 9 levels held, levels 3 to 8
        // are scaled and then converted, one per call.
        rec->nextScale = rec->levelsProvided;
        rec->nextConvert = rec->levelsProvided;
        return 1;
    }
    if (!rec->argbBits) {
        // Sharing the block costs no step of its own: control goes on to the first scaling in the
        // same call.
        if (rec->format == GR_FORMAT_ARGB_8888) {
            rec->argbBits = rec->bits;
        } else {
            // Room for the whole chain, though only the levels the file held are filled now; the
            // scaling steps make the rest.
            rec->argbBits = GrImageAlloc(GR_FORMAT_ARGB_8888, rec->dims, rec->levelCount, nullptr);
            GrImageBlt(rec->argbBits, nullptr, GR_FORMAT_ARGB_8888, rec->bits, nullptr, rec->format, rec->dims,
                       rec->levelsProvided, 0);
            return 1;
        }
    }
    if (rec->nextScale < rec->levelCount) {
        // The level above is ready, either from the file or from the previous call. The counter
        // moves on first, so the next call takes the next level.
        u32 level = rec->nextScale++;
        GrImageScale(rec->argbBits[level], nullptr, GR_FORMAT_ARGB_8888, ImgCtexMipLevelDims(rec->dims, level),
                     rec->argbBits[level - 1], nullptr, GR_FORMAT_ARGB_8888,
                     ImgCtexMipLevelDims(rec->dims, level - 1), 1.0f);
        return 1;
    }
    // Starts only when all scaling is done. The levels the file held are never converted back, so
    // they are written as they were decoded.
    if (rec->format != GR_FORMAT_ARGB_8888 && rec->nextConvert < rec->levelCount) {
        u32 level = rec->nextConvert++;
        GrImageBlt(rec->bits + level, nullptr, rec->format, rec->argbBits + level, nullptr, GR_FORMAT_ARGB_8888,
                   ImgCtexMipLevelDims(rec->dims, level), 1, 0);
        return 1;
    }
    // Must precede the finish, which frees the pixels being encoded. fileData is written in this
    // last step only.
    u32 result = GrImageEncode(fileData, u"ctex", rec->bits, nullptr, rec->format, rec->dims, rec->levelCount) ? 1 : 0;
    ImgCtexMipFinish(state);
    return result;
}

}  // namespace

u32 ImgCtexGenerateMips(u32 bytes, const void* data, ImgFileData* fileData, ImgCtexMipState** state) {
    // The caller starts with *state null and calls until it is null again. The return value alone
    // does not show the end, because a step with more to follow and a successful last step both
    // answer 1.
    if (state)
        return ImgCtexMipStep(bytes, data, fileData, state);
    // Runs the same steps to the end with a local record. The loop tests the record, not the
    // result, for the same reason; the last step frees it and leaves the final result.
    ImgCtexMipState* rec = nullptr;
    u32 result = 0;
    do
        result = ImgCtexMipStep(bytes, data, fileData, &rec);
    while (rec);
    return result;
}

u32 GrImageEndianSwap(u32 mode, void* data, u32 bytes) {
    constexpr u32 GR_IMAGE_SWAP_TO_FILE = 1;
    constexpr u32 GR_IMAGE_SWAP_FROM_FILE = 2;
    constexpr u32 GR_IMAGE_DDS_HEADER_BYTES = 128;
    // An unknown mode or missing data changes nothing. The answer is 1 on every path, so it does
    // not tell whether anything was swapped.
    if ((mode != GR_IMAGE_SWAP_TO_FILE && mode != GR_IMAGE_SWAP_FROM_FILE) || !data)
        return 1;
    int format = 0;
    Coord2u dims = {0, 0};
    u32 levels = 0;
    u32 type = 0;
    // The identification has to come first: the swap needs the level count, which is read from the
    // data while its byte order is still intact.
    if (ImgCtexIdentify(data, bytes, &format, &dims, &levels)) {
        ImgCtexSwapBytes(bytes, data, levels);
        return 1;
    }
    // Only the header of a DDS file is swapped, so the data must be long enough to contain one.
    if (bytes >= GR_IMAGE_DDS_HEADER_BYTES && ImgDdsIdentify(data, bytes, &format, &dims, &levels, &type))
        ImgDdsSwapHeader(data);
    return 1;
}

const wchar* NormalizeExtension(const wchar* fileName) {
    // The result points into fileName and lives only as long as it does. "shot.tga" gives "tga"; a
    // name with no extension is returned whole, so a bare "tga" works as well.
    const wchar* extension = PathGetExtension(fileName);
    if (!*extension)
        return fileName;
    return extension + 1;
}
