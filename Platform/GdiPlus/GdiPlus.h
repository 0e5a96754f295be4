// The part of GDI+ the JPEG writer calls, over libjpeg-turbo: start-up and shut-down with
// a token, the encoder list (one record, "image/jpeg"), a bitmap over the caller's
// pixels (32-bit RGB with an unused fourth byte, or 24-bit RGB; bytes blue, green, red in
// memory; top-down rows, positive stride), saving to a caller-implemented stream with a
// quality parameter, and disposal.
//
// The functions are reached as a run-time library is: GdiPlusLoadLibrary("gdiplus.dll")
// and GdiPlusGetProcAddress by export name, whose signatures are the Gdip*Fn types below.
// The encoder writes baseline sequential JPEG only (Huffman-coded, 4:2:0, no progressive
// or arithmetic coding) so that the engine's own decoder reads back every file, and
// hands the file to the stream's Write in order; it never reads, seeks or asks for
// statistics. Thread-safe.
#pragma once

#include <cstdint>

namespace Platform::GdiPlus {

using GpStatus = int;
constexpr GpStatus GDIPLUS_OK = 0;
constexpr GpStatus GDIPLUS_GENERIC_ERROR = 1;
constexpr GpStatus GDIPLUS_INVALID_PARAMETER = 2;
constexpr GpStatus GDIPLUS_OUT_OF_MEMORY = 3;
constexpr GpStatus GDIPLUS_WIN32_ERROR = 7;
constexpr GpStatus GDIPLUS_FILE_NOT_FOUND = 10;
constexpr GpStatus GDIPLUS_UNSUPPORTED_VERSION = 17;

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001);

constexpr int PIXEL_FORMAT_32BPP_RGB = 0x00022009;
constexpr int PIXEL_FORMAT_24BPP_RGB = 0x00021808;
constexpr uint32_t ENCODER_PARAMETER_VALUE_TYPE_LONG = 4;

struct Guid {
    uint32_t data1;
    uint16_t data2, data3;
    uint8_t data4[8];
};
inline bool operator==(const Guid& a, const Guid& b) {
    if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.data4[i] != b.data4[i])
            return false;
    return true;
}

// 1d5be4b5-fa4a-452d-9cdd-5db35105e7eb
constexpr Guid ENCODER_QUALITY = {0x1d5be4b5, 0xfa4a, 0x452d, {0x9c, 0xdd, 0x5d, 0xb3, 0x51, 0x05, 0xe7, 0xeb}};

struct GdiplusStartupInput {
    uint32_t gdiplusVersion;  // 1
    void* debugEventCallback;
    int32_t suppressBackgroundThread;
    int32_t suppressExternalCodecs;
};

// One record of the encoder list; the strings follow the records in the caller's buffer.
struct ImageCodecInfo {
    Guid clsid;
    Guid formatId;
    const char16_t* codecName;
    const char16_t* dllName;
    const char16_t* formatDescription;
    const char16_t* filenameExtension;
    const char16_t* mimeType;
    uint32_t flags;
    uint32_t version;
    uint32_t sigCount;
    uint32_t sigSize;
    const uint8_t* sigPattern;
    const uint8_t* sigMask;
};

struct EncoderParameter {
    Guid guid;
    uint32_t numberOfValues;
    uint32_t type;
    void* value;
};
struct EncoderParameters {
    uint32_t count;
    EncoderParameter parameter[1];
};

// A COM stream's function table, in slot order.
class IStream {
public:
    virtual HRESULT QueryInterface(const Guid& iid, void** object) = 0;
    virtual uint32_t AddRef() = 0;
    virtual uint32_t Release() = 0;
    virtual HRESULT Read(void* data, uint32_t bytes, uint32_t* read) = 0;
    virtual HRESULT Write(const void* data, uint32_t bytes, uint32_t* written) = 0;
    virtual HRESULT Seek(int64_t move, uint32_t origin, uint64_t* position) = 0;
    virtual HRESULT SetSize(uint64_t bytes) = 0;
    virtual HRESULT CopyTo(IStream* target, uint64_t bytes, uint64_t* read, uint64_t* written) = 0;
    virtual HRESULT Commit(uint32_t flags) = 0;
    virtual HRESULT Revert() = 0;
    virtual HRESULT LockRegion(uint64_t offset, uint64_t bytes, uint32_t type) = 0;
    virtual HRESULT UnlockRegion(uint64_t offset, uint64_t bytes, uint32_t type) = 0;
    virtual HRESULT Stat(void* stat, uint32_t flags) = 0;
    virtual HRESULT Clone(IStream** stream) = 0;

protected:
    ~IStream() = default;
};

// A stream that only takes bytes: no interfaces, no reference count (AddRef and Release
// answer 1), and every operation but Write answers E_NOTIMPL.
class CWriteOnlyStream : public IStream {
public:
    HRESULT QueryInterface(const Guid&, void**) override { return E_NOTIMPL; }
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }
    HRESULT Read(void*, uint32_t, uint32_t*) override { return E_NOTIMPL; }
    HRESULT Seek(int64_t, uint32_t, uint64_t*) override { return E_NOTIMPL; }
    HRESULT SetSize(uint64_t) override { return E_NOTIMPL; }
    HRESULT CopyTo(IStream*, uint64_t, uint64_t*, uint64_t*) override { return E_NOTIMPL; }
    HRESULT Commit(uint32_t) override { return E_NOTIMPL; }
    HRESULT Revert() override { return E_NOTIMPL; }
    HRESULT LockRegion(uint64_t, uint64_t, uint32_t) override { return E_NOTIMPL; }
    HRESULT UnlockRegion(uint64_t, uint64_t, uint32_t) override { return E_NOTIMPL; }
    HRESULT Stat(void*, uint32_t) override { return E_NOTIMPL; }
    HRESULT Clone(IStream**) override { return E_NOTIMPL; }

protected:
    ~CWriteOnlyStream() = default;
};

struct GpImage;

using GdiplusStartupFn = GpStatus (*)(uintptr_t* token, const GdiplusStartupInput* input, void* output);
using GdiplusShutdownFn = void (*)(uintptr_t token);
using GdipGetImageEncodersSizeFn = GpStatus (*)(uint32_t* count, uint32_t* bytes);
using GdipGetImageEncodersFn = GpStatus (*)(uint32_t count, uint32_t bytes, ImageCodecInfo* encoders);
using GdipCreateBitmapFromScan0Fn = GpStatus (*)(int width, int height, int stride, int format, uint8_t* scan0,
                                                 GpImage** bitmap);
using GdipSaveImageToStreamFn = GpStatus (*)(GpImage* image, IStream* stream, const Guid* clsid,
                                             const EncoderParameters* params);
using GdipDisposeImageFn = GpStatus (*)(GpImage* image);

struct GdiPlusModule;

// Null unless the name is "gdiplus.dll" (ASCII case ignored) and the export table holds
// anything. Each load is freed once with GdiPlusFreeLibrary.
GdiPlusModule* GdiPlusLoadLibrary(const char* name);
// The export of that name ("GdiplusStartup", ...), or null.
void* GdiPlusGetProcAddress(GdiPlusModule* module, const char* name);
void GdiPlusFreeLibrary(GdiPlusModule* module);

// ---- For tests --------------------------------------------------------------------------
// Empties the export table for the rest of the process: later loads fail, as when the
// library is missing.
void GdiPlusEmptyExportTable();
// How often the exports were called since the process began.
struct GdiPlusCounts {
    int calls;      // every export
    int startups;   // successful GdiplusStartup
    int shutdowns;
    int bitmaps;    // live bitmaps
};
GdiPlusCounts GdiPlusGetCounts();

}  // namespace Platform::GdiPlus
