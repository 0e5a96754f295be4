// The JPEG writer: argument checks before GDI+ is touched, round trips through our own
// decoder and python3-pil, one start-up per process, and the missing library.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#include "Core/Standalone/TestMain/QuitAtLook.h"
#include "Engine/Gr/Img/ImgTga.h"
#include "Engine/Gr/Img/tests/ImgJpegTestUtil.h"
#include "Platform/GdiPlus/GdiPlus.h"

using Platform::GdiPlus::GdiPlusEmptyExportTable;
using Platform::GdiPlus::GdiPlusGetCounts;

namespace {

// A smooth XRGB 8888 or RGB 888 image, and its pixels as packed R, G, B.
struct SmoothImage : TestImage {
    std::vector<u8> rgb;
    SmoothImage(int format, Coord2u dims) : TestImage(format, dims) {
        rgb = JpegTestPicture(int(dims.x), int(dims.y), 3);
        int step = format == GR_FORMAT_XRGB_8888 ? 4 : 3;
        for (u32 i = 0; i < dims.x * dims.y; ++i) {
            Level()[i * step] = rgb[i * 3 + 2];
            Level()[i * step + 1] = rgb[i * 3 + 1];
            Level()[i * step + 2] = rgb[i * 3];
            if (step == 4)
                Level()[i * step + 3] = 0x5A;  // the unused byte is ignored
        }
    }
};

u32 Write(const TestImage& image, OutFile& file, int format = -1, u32 levels = 1) {
    return ImgJpegWrite(const_cast<const void* const*>(image.bits), image.palette,
                        format < 0 ? image.format : format, image.dims, levels, &file);
}

}  // namespace

// The writers a large save spends its time in hear a quit: the TGA writer between rows and
// the JPEG writer as its file grows look for the signal once per block, stop at the look
// that found it and write nothing; unasked, they write the whole file.
TEST(ImgWriters, LargeImagesStopAtTheLookAfterAQuit) {
    TestImage noise(GR_FORMAT_XRGB_8888, {2048, 2048});
    u32 seed = 1;
    for (u32 i = 0; i < 4 * 2048 * 2048; ++i) {
        seed = seed * 1664525 + 1013904223;
        noise.Level()[i] = u8(seed >> 24);
    }
    const auto tga = [&](OutFile& file) {
        return ImgTgaWrite(const_cast<const void* const*>(noise.bits), nullptr, GR_FORMAT_ARGB_8888, noise.dims, 1,
                           &file);
    };
    const auto jpeg = [&](OutFile& file) { return Write(noise, file); };
    for (const auto& [name, write] : {std::pair<const char*, std::function<u32(OutFile&)>>{"TGA", tga},
                                      std::pair<const char*, std::function<u32(OutFile&)>>{"JPEG", jpeg}}) {
        SCOPED_TRACE(name);
        {
            CQuitAtLook counted(0);
            OutFile file;
            EXPECT_EQ(write(file), 1u);
            EXPECT_GE(counted.Looks(), 3u);
        }
        CQuitAtLook quit(2);
        OutFile file;
        EXPECT_EQ(write(file), 0u);
        EXPECT_EQ(quit.Looks(), 2u);
        EXPECT_TRUE(QuitStopped());
    }
}

TEST(ImgJpegWrite, RefusesWhatItCannotStoreWithoutTouchingGdiPlus) {
    TestImage argb(GR_FORMAT_ARGB_8888, {16, 16});
    TestImage grey(GR_FORMAT_L_8, {16, 16});
    TestImage xrgb(GR_FORMAT_XRGB_8888, {16, 16}, 2);
    int calls = GdiPlusGetCounts().calls;
    OutFile file;
    EXPECT_EQ(Write(argb, file), 0u);
    EXPECT_EQ(Write(grey, file), 0u);
    EXPECT_EQ(Write(xrgb, file, -1, 2), 0u);
    EXPECT_EQ(ImgJpegWrite(const_cast<const void* const*>(xrgb.bits), nullptr, GR_FORMAT_XRGB_8888, {0, 16}, 1, &file),
              0u);
    EXPECT_EQ(ImgJpegWrite(const_cast<const void* const*>(xrgb.bits), nullptr, GR_FORMAT_RGB_888, {16, 0}, 1, &file),
              0u);
    EXPECT_EQ(GdiPlusGetCounts().calls, calls);
    EXPECT_EQ(file.Count(), 0u);
}

TEST(ImgJpegWrite, RoundTripsThroughOurDecoderAndPil) {
    for (int format : {GR_FORMAT_XRGB_8888, GR_FORMAT_RGB_888}) {
        SCOPED_TRACE(format);
        SmoothImage image(format, {97, 61});
        OutFile file;
        ASSERT_EQ(Write(image, file), 1u);
        Bytes bytes = ToBytes(file);
        int decodedFormat = 0;
        std::vector<u8> ours = JpegDecodeSamples(bytes, &decodedFormat);
        EXPECT_EQ(decodedFormat, GR_FORMAT_XRGB_8888);
        EXPECT_GE(JpegPsnr(ours, image.rgb), 38.0);
        PilImage pil = PilRead(bytes);
        ASSERT_EQ(pil.error, "");
        std::vector<u8> pilRgb;
        for (size_t i = 0; i < pil.rgba.size(); i += 4)
            pilRgb.insert(pilRgb.end(), pil.rgba.begin() + i, pil.rgba.begin() + i + 3);
        EXPECT_GE(JpegPsnr(pilRgb, image.rgb), 38.0);
    }
}

void ReportAtExit() {
    fprintf(stderr, "startups %d shutdowns %d\n", GdiPlusGetCounts().startups, GdiPlusGetCounts().shutdowns);
}

// Two writes; prints what they answered, the bytes written and the start-ups so far.
void WriteTwiceAndExit(int format) {
    SmoothImage image(format, {8, 8});
    OutFile first;
    OutFile second;
    u32 ok = Write(image, first) + Write(image, second);
    fprintf(stderr, "written %u empty %d startups %d\n", ok, first.Count() == 0 && second.Count() == 0,
            GdiPlusGetCounts().startups);
    exit(0);
}

// In a fresh process: two writes start GDI+ once, and the shut-down runs once at exit.
TEST(ImgJpegWriteDeathTest, StartsOnceAndShutsDownAtExit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Registered before the loader exists, so it runs after the loader is gone.
    EXPECT_EXIT((std::atexit(ReportAtExit), WriteTwiceAndExit(GR_FORMAT_RGB_888)), ::testing::ExitedWithCode(0),
                "written 2 empty 0 startups 1\nstartups 1 shutdowns 1");
}

TEST(ImgJpegWriteDeathTest, MissingLibraryFailsEveryWrite) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT((GdiPlusEmptyExportTable(), WriteTwiceAndExit(GR_FORMAT_XRGB_8888)), ::testing::ExitedWithCode(0),
                "written 0 empty 1 startups 0");
}
