// The JPEG writer: level 0 goes to the GDI+ encoder, loaded at run time, and the file
// comes back through a write-only stream over the caller's byte array.
#include <cstring>

#include "Core/Basics/Assert.h"
#include "Core/Platform/Common/QuitSignal.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgJpeg.h"
#include "Platform/GdiPlus/GdiPlus.h"

using namespace Platform::GdiPlus;

namespace {

constexpr char IMG_JPEG_GDIPLUS_MODULE[] = "gdiplus.dll";
constexpr char16_t IMG_JPEG_MIME[] = u"image/jpeg";
constexpr u32 IMG_JPEG_MAX_ENCODER_BYTES = 8192;
constexpr i32 IMG_JPEG_QUALITY = 95;

// Appends whatever the encoder writes to the byte array; nothing else is offered. A quit
// signal refuses the write at the next block of a large file, which ends the encoding.
class CMemoryStream final : public CWriteOnlyStream {
public:
    explicit CMemoryStream(ImgFileData* fileData) : m_fileData(fileData) {}

    HRESULT Write(const void* data, uint32_t bytes, uint32_t* written) override {
        if (m_look.Stopped(m_fileData->Count())) {
            if (written)
                *written = 0;
            return E_NOTIMPL;
        }
        m_fileData->Append(static_cast<const u8*>(data), bytes);
        if (written)
            *written = bytes;
        return S_OK;
    }

private:
    ImgFileData* m_fileData;
    CQuitLook m_look;
};

bool ImgJpegMimeMatches(const char16_t* mime) {
    if (!mime)
        return false;
    const char16_t* want = IMG_JPEG_MIME;
    for (; *mime && *want; ++mime, ++want) {
        char16_t c = *mime >= u'A' && *mime <= u'Z' ? char16_t(*mime + 32) : *mime;
        if (c != *want)
            return false;
    }
    return *mime == *want;
}

// GDI+ started once for the process; the outcome of the first attempt is kept.
class CGdiPlusLoader {
public:
    CGdiPlusLoader() {
        m_module = GdiPlusLoadLibrary(IMG_JPEG_GDIPLUS_MODULE);
        if (!m_module)
            return;
        auto startup = reinterpret_cast<GdiplusStartupFn>(GdiPlusGetProcAddress(m_module, "GdiplusStartup"));
        auto shutdown = reinterpret_cast<GdiplusShutdownFn>(GdiPlusGetProcAddress(m_module, "GdiplusShutdown"));
        GdiplusStartupInput input = {1, nullptr, 0, 1};
        bool started = startup && startup(&m_token, &input, nullptr) == GDIPLUS_OK;
        if (started && FindEncoder())
            return;
        if (started && shutdown)
            shutdown(m_token);
        GdiPlusFreeLibrary(m_module);
        m_module = nullptr;
    }
    ~CGdiPlusLoader() {
        if (!m_module)
            return;
        if (auto shutdown = reinterpret_cast<GdiplusShutdownFn>(GdiPlusGetProcAddress(m_module, "GdiplusShutdown")))
            shutdown(m_token);
        GdiPlusFreeLibrary(m_module);
    }
    CGdiPlusLoader(const CGdiPlusLoader&) = delete;
    CGdiPlusLoader& operator=(const CGdiPlusLoader&) = delete;

    u32 Encode(const void* pixels, const Coord2u& dims, bool wide, ImgFileData* fileData) const;

private:
    bool FindEncoder();

    GdiPlusModule* m_module = nullptr;
    Guid m_encoderClsid = {};
    uintptr_t m_token = 0;
};

bool CGdiPlusLoader::FindEncoder() {
    auto getImageEncodersSize =
        reinterpret_cast<GdipGetImageEncodersSizeFn>(GdiPlusGetProcAddress(m_module, "GdipGetImageEncodersSize"));
    auto getImageEncoders =
        reinterpret_cast<GdipGetImageEncodersFn>(GdiPlusGetProcAddress(m_module, "GdipGetImageEncoders"));
    if (!ASSERT(getImageEncodersSize && getImageEncoders))
        return false;
    uint32_t count = 0, bytes = 0;
    if (getImageEncodersSize(&count, &bytes) != GDIPLUS_OK || bytes == 0 || bytes > IMG_JPEG_MAX_ENCODER_BYTES ||
        u64(count) * sizeof(ImageCodecInfo) > bytes)
        return false;
    alignas(ImageCodecInfo) u8 buffer[IMG_JPEG_MAX_ENCODER_BYTES];
    ImageCodecInfo* encoders = reinterpret_cast<ImageCodecInfo*>(buffer);
    if (getImageEncoders(count, bytes, encoders) != GDIPLUS_OK)
        return false;
    for (uint32_t i = 0; i < count; ++i)
        if (ImgJpegMimeMatches(encoders[i].mimeType)) {
            m_encoderClsid = encoders[i].clsid;
            return true;
        }
    return false;
}

u32 CGdiPlusLoader::Encode(const void* pixels, const Coord2u& dims, bool wide, ImgFileData* fileData) const {
    if (!m_module)
        return 0;
    auto createBitmap =
        reinterpret_cast<GdipCreateBitmapFromScan0Fn>(GdiPlusGetProcAddress(m_module, "GdipCreateBitmapFromScan0"));
    auto saveImage =
        reinterpret_cast<GdipSaveImageToStreamFn>(GdiPlusGetProcAddress(m_module, "GdipSaveImageToStream"));
    auto disposeImage = reinterpret_cast<GdipDisposeImageFn>(GdiPlusGetProcAddress(m_module, "GdipDisposeImage"));
    if (!ASSERT(createBitmap && saveImage && disposeImage))
        return 0;
    int pixelBytes = wide ? 4 : 3;
    GpImage* bitmap = nullptr;
    if (createBitmap(int(dims.x), int(dims.y), int(dims.x) * pixelBytes,
                     wide ? PIXEL_FORMAT_32BPP_RGB : PIXEL_FORMAT_24BPP_RGB,
                     static_cast<uint8_t*>(const_cast<void*>(pixels)), &bitmap) != GDIPLUS_OK)
        return 0;
    i32 quality = IMG_JPEG_QUALITY;
    EncoderParameters params = {1, {{ENCODER_QUALITY, 1, ENCODER_PARAMETER_VALUE_TYPE_LONG, &quality}}};
    CMemoryStream stream(fileData);
    GpStatus status = saveImage(bitmap, &stream, &m_encoderClsid, &params);
    disposeImage(bitmap);
    return status == GDIPLUS_OK ? 1 : 0;
}

}  // namespace

bool ImgJpegWritable(int format) { return format == GR_FORMAT_XRGB_8888 || format == GR_FORMAT_RGB_888; }

u32 ImgJpegWrite(const void* const* bits, const u32*, int format, const Coord2u& dims, u32 levels,
                 ImgFileData* fileData) {
    // An image without pixels is refused here rather than left to the encoder: a JPEG
    // frame needs a width of at least 1, and a height of 0 needs the DNL marker that
    // readers (ours included) refuse. The stride handed on must fit an int.
    if (!ImgJpegWritable(format) || !dims.x || !dims.y || levels != 1 ||
        dims.x > 0x7FFFFFFF / 4 || dims.y > 0x7FFFFFFF)
        return 0;
    if (!ASSERT(bits && bits[0] && fileData))
        return 0;
    // Built by the first call that gets here; C++ makes that construction thread-safe.
    static CGdiPlusLoader s_loader;
    return s_loader.Encode(bits[0], dims, format == GR_FORMAT_XRGB_8888, fileData);
}
