// The GDI+ stand-in as the JPEG writer calls it: the export table, the encoder list, a
// bitmap over caller pixels and saving through a stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/GdiPlus/GdiPlus.h"

using namespace Platform::GdiPlus;

namespace {

// Collects what the encoder writes; can be told to refuse after some bytes.
class VectorStream final : public CWriteOnlyStream {
public:
    std::vector<uint8_t> bytes;
    size_t limit = SIZE_MAX;
    int writes = 0;

    // Takes a chunk whole or not at all: a refused call appends nothing, though it still counts in
    // writes. The default limit of SIZE_MAX lets everything through.
    HRESULT Write(const void* data, uint32_t count, uint32_t* written) override {
        ++writes;
        if (bytes.size() + count > limit)
            return E_NOTIMPL;
        bytes.insert(bytes.end(), static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count);
        if (written)
            *written = count;
        return S_OK;
    }
};

// Fn must be the header's type for that export; nothing checks that the name and the type belong
// together.
template <class Fn>
Fn Proc(GdiPlusModule* module, const char* name) {
    return reinterpret_cast<Fn>(GdiPlusGetProcAddress(module, name));
}

// The mixed-case name also exercises the case-insensitive match. The destructor frees the module
// even when an ASSERT leaves the test early.
struct Module {
    GdiPlusModule* module = GdiPlusLoadLibrary("GdiPlus.DLL");
    ~Module() { GdiPlusFreeLibrary(module); }
};

// Walks the two-step protocol: ask for the sizes, then pass exactly those back with a buffer. The
// class id is returned by value, since the buffer holding the list dies here.
Guid JpegClsid(GdiPlusModule* module) {
    uint32_t count = 0, bytes = 0;
    EXPECT_EQ(Proc<GdipGetImageEncodersSizeFn>(module, "GdipGetImageEncodersSize")(&count, &bytes), GDIPLUS_OK);
    // 64-bit elements align the buffer for the record's pointers. Adding 7 rounds up, so 228 bytes
    // would get 29 elements, or 232 bytes.
    std::vector<uint64_t> buffer((bytes + 7) / 8);
    auto* list = reinterpret_cast<ImageCodecInfo*>(buffer.data());
    EXPECT_EQ(Proc<GdipGetImageEncodersFn>(module, "GdipGetImageEncoders")(count, bytes, list), GDIPLUS_OK);
    EXPECT_EQ(count, 1u);
    std::u16string mime = list[0].mimeType;
    EXPECT_EQ(mime, u"image/jpeg");
    // The strings live inside the caller's buffer.
    EXPECT_GT(reinterpret_cast<const uint8_t*>(list[0].mimeType), reinterpret_cast<const uint8_t*>(list));
    // Checks that the string starts before the reported end of the list.
    EXPECT_LT(reinterpret_cast<const uint8_t*>(list[0].mimeType), reinterpret_cast<const uint8_t*>(list) + bytes);
    return list[0].clsid;
}

}  // namespace

TEST(GdiPlus, LoadsByNameAndFindsEveryExport) {
    EXPECT_EQ(GdiPlusLoadLibrary("gdi32.dll"), nullptr);
    Module m;
    ASSERT_NE(m.module, nullptr);
    for (const char* name : {"GdiplusStartup", "GdiplusShutdown", "GdipGetImageEncodersSize", "GdipGetImageEncoders",
                             "GdipCreateBitmapFromScan0", "GdipSaveImageToStream", "GdipDisposeImage"})
        EXPECT_NE(GdiPlusGetProcAddress(m.module, name), nullptr) << name;
    EXPECT_EQ(GdiPlusGetProcAddress(m.module, "GdipLoadImageFromStream"), nullptr);

    // Only the version, the first field, is wrong here; the token pointer is valid, so the refusal
    // comes from the version check.
    GdiplusStartupInput wrongVersion = {2, nullptr, 0, 1};
    uintptr_t token = 0;
    EXPECT_EQ(Proc<GdiplusStartupFn>(m.module, "GdiplusStartup")(&token, &wrongVersion, nullptr),
              GDIPLUS_UNSUPPORTED_VERSION);
}

TEST(GdiPlus, SavesABaselineJpegThroughTheStream) {
    Module m;
    Guid clsid = JpegClsid(m.module);
    auto create = Proc<GdipCreateBitmapFromScan0Fn>(m.module, "GdipCreateBitmapFromScan0");
    auto save = Proc<GdipSaveImageToStreamFn>(m.module, "GdipSaveImageToStream");
    auto dispose = Proc<GdipDisposeImageFn>(m.module, "GdipDisposeImage");

    // A varied pattern rather than a flat colour, so that quality has a visible effect on the file
    // size compared below.
    std::vector<uint8_t> pixels(300 * 200 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = uint8_t(i * 7 + (i >> 9));
    GpImage* bitmap = nullptr;
    // Bitmaps the writer never asks for are refused.
    EXPECT_EQ(create(0, 16, 0, PIXEL_FORMAT_32BPP_RGB, pixels.data(), &bitmap), GDIPLUS_INVALID_PARAMETER);
    // The stride and pixels are fine here, so only the format can be the cause of the refusal.
    EXPECT_EQ(create(300, 200, 300 * 4, 0x0026200A, pixels.data(), &bitmap), GDIPLUS_INVALID_PARAMETER);
    // A 24-bit stride of 900 bytes is less than the 1200 that 300 pixels of 32 bits need.
    EXPECT_EQ(create(300, 200, 300 * 3, PIXEL_FORMAT_32BPP_RGB, pixels.data(), &bitmap), GDIPLUS_INVALID_PARAMETER);
    ASSERT_EQ(create(300, 200, 300 * 4, PIXEL_FORMAT_32BPP_RGB, pixels.data(), &bitmap), GDIPLUS_OK);

    int32_t quality = 95;
    EncoderParameters params = {1, {{ENCODER_QUALITY, 1, ENCODER_PARAMETER_VALUE_TYPE_LONG, &quality}}};
    VectorStream stream;
    ASSERT_EQ(save(bitmap, &stream, &clsid, &params), GDIPLUS_OK);
    ASSERT_GT(stream.bytes.size(), 100u);
    EXPECT_GT(stream.writes, 0);
    // A JPEG file begins with the start marker FF D8 and ends with the end marker FF D9.
    EXPECT_EQ(stream.bytes[0], 0xFF);
    EXPECT_EQ(stream.bytes[1], 0xD8);
    EXPECT_EQ(stream.bytes[stream.bytes.size() - 2], 0xFF);
    EXPECT_EQ(stream.bytes.back(), 0xD9);
    bool baseline = false;
    // Looks at every FF and the byte after it. Within compressed data an FF is followed by a
    // stuffed 00 or a restart marker, so image data cannot pass for a frame header.
    for (size_t i = 0; i + 1 < stream.bytes.size(); ++i) {
        if (stream.bytes[i] != 0xFF)
            continue;
        uint8_t marker = stream.bytes[i + 1];
        // C1 to CF are the other frame kinds, such as C2 for progressive, except C4, C8 and CC,
        // which do not start a frame.
        EXPECT_FALSE(marker >= 0xC1 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC)
            << "frame kind " << int(marker);
        if (marker == 0xC0) {
            baseline = true;
            // From the FF, the header has 2 marker bytes, 2 length, 1 precision, 4 size and 1
            // component count. The first component's id is then at offset 10 and its sampling at
            // 11; the next component follows 3 bytes later, at 14.
            EXPECT_EQ(stream.bytes[i + 11], 0x22) << "luma sampled 2 x 2";
            EXPECT_EQ(stream.bytes[i + 14], 0x11);
        }
    }
    EXPECT_TRUE(baseline);

    // Higher quality gives a larger file; a quality outside 0-100, another encoder and a
    // stream that stops taking bytes all fail.
    int32_t low = 10;
    EncoderParameters lowParams = {1, {{ENCODER_QUALITY, 1, ENCODER_PARAMETER_VALUE_TYPE_LONG, &low}}};
    VectorStream small;
    ASSERT_EQ(save(bitmap, &small, &clsid, &lowParams), GDIPLUS_OK);
    EXPECT_LT(small.bytes.size(), stream.bytes.size());
    int32_t tooHigh = 101;
    EncoderParameters badParams = {1, {{ENCODER_QUALITY, 1, ENCODER_PARAMETER_VALUE_TYPE_LONG, &tooHigh}}};
    VectorStream unused;
    EXPECT_EQ(save(bitmap, &unused, &clsid, &badParams), GDIPLUS_INVALID_PARAMETER);
    Guid other = clsid;
    // Flipping one bit is enough to make the id unknown.
    other.data1 ^= 1;
    EXPECT_NE(save(bitmap, &unused, &other, &params), GDIPLUS_OK);
    // Neither refused call may have reached the encoder, so the stream they shared is still empty.
    EXPECT_TRUE(unused.bytes.empty());
    VectorStream full;
    // The first chunk is already larger than 10 bytes, so the first Write is refused and the save
    // must report an error instead of hanging or crashing.
    full.limit = 10;
    EXPECT_NE(save(bitmap, &full, &clsid, &params), GDIPLUS_OK);
    EXPECT_EQ(dispose(bitmap), GDIPLUS_OK);
    // The count is process-wide: it reaches zero only if the refused creations added nothing and
    // the one bitmap was released.
    EXPECT_EQ(GdiPlusGetCounts().bitmaps, 0);
}
