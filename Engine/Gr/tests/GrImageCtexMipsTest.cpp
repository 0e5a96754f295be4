// Completing the mip chain of an image file into a CTEX file, in one call and in steps:
// the levels the file holds are kept, each missing one follows the level above it, and
// data that does not decode or cannot be stored as CTEX answers 0 with nothing leaked.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgCtex.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/Img/ImgTga.h"
#include "Engine/Gr/Img/tests/ImgCodecTestUtil.h"

namespace {

// A file of the given levels, level i a single colour, written by writer.
Bytes MakeFile(int format, Coord2u dims, const std::vector<u32>& levelColours,
               u32 (*writer)(const void* const*, const u32*, int, const Coord2u&, u32, ImgFileData*) = ImgCtexWrite) {
    u32 levels = u32(levelColours.size());
    TestImage argb(GR_FORMAT_ARGB_8888, dims, levels);
    for (u32 level = 0; level < levels; ++level) {
        u32 count = std::max(1u, dims.x >> level) * std::max(1u, dims.y >> level);
        u32* pixels = reinterpret_cast<u32*>(argb.Level(level));
        std::fill(pixels, pixels + count, levelColours[level]);
    }
    TestImage image(format, dims, levels);
    if (format != GR_FORMAT_ARGB_8888) {
        EXPECT_TRUE(GrImageBlt(image.bits, nullptr, format, argb.bits, nullptr, GR_FORMAT_ARGB_8888, dims, levels, 0));
    }
    OutFile file;
    EXPECT_NE(writer(format != GR_FORMAT_ARGB_8888 ? image.bits : argb.bits, nullptr, format, dims, levels, &file),
              0u);
    return ToBytes(file);
}

struct MipRun {
    u32 result = 0;
    u32 calls = 0;
    Bytes file;
};

MipRun RunStepped(const Bytes& input) {
    MipRun run;
    OutFile out;
    ImgCtexMipState* state = nullptr;
    do {
        run.result = ImgCtexGenerateMips(u32(input.size()), input.data(), &out, &state);
        ++run.calls;
    } while (state && run.calls < 1000);
    run.file = ToBytes(out);
    return run;
}

// Every level of a file as ARGB 8888, level by level.
std::vector<std::vector<u32>> DecodeLevels(const Bytes& file, u32* levelsHeld = nullptr) {
    ImgBits bits = nullptr;
    int format = 0;
    Coord2u dims;
    u32 levels = 0;
    std::vector<std::vector<u32>> result;
    if (!GrImageLoad(u32(file.size()), file.data(), &bits, nullptr, &format, &dims, &levels))
        return result;
    u32 count = GrImageCalcLevelCount(dims);
    ImgBits argb = GrImageAlloc(GR_FORMAT_ARGB_8888, dims, count, nullptr);
    EXPECT_TRUE(GrImageBlt(argb, nullptr, GR_FORMAT_ARGB_8888, bits, nullptr, format, dims, count, 0));
    for (u32 level = 0; level < count; ++level) {
        const u32* pixels = static_cast<const u32*>(argb[level]);
        result.emplace_back(pixels, pixels + std::max(1u, dims.x >> level) * std::max(1u, dims.y >> level));
    }
    GrImageFree(argb);
    GrImageFree(bits);
    if (levelsHeld)
        *levelsHeld = levels;
    return result;
}

// The image's own recoding: what a CTEX write of the decoded input gives.
Bytes Recode(const Bytes& file) {
    ImgBits bits = nullptr;
    int format = 0;
    Coord2u dims;
    u32 levels = 0;
    EXPECT_TRUE(GrImageLoad(u32(file.size()), file.data(), &bits, nullptr, &format, &dims, &levels));
    OutFile out;
    EXPECT_NE(ImgCtexWrite(bits, nullptr, format, dims, levels, &out), 0u);
    GrImageFree(bits);
    return ToBytes(out);
}

// A file of single-colour levels and the stepped calls its completion takes.
struct MipCase {
    const char* name;
    int format;
    Coord2u dims;
    std::vector<u32> colours;
    u32 calls;
};

}  // namespace

// Files whose chain is already complete: decode, expand, write, and the output is the
// input recoded. The three-level DXT5 file is a complete chain in a format other than
// DXTN, which must not be reported.
TEST(ImgCtexGenerateMips, CompleteChainsPassFromExpandStraightToWrite) {
    const MipCase cases[] = {
        {"1 x 1 single level", GR_FORMAT_DXT1, {1, 1}, {0xFFFF0000}, 3},
        {"4 x 4 DXT5 with all three levels", GR_FORMAT_DXT5, {4, 4}, {0xFFFF0000, 0x800000FF, 0xFF00FF00}, 3},
    };
    for (const MipCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes input = MakeFile(c.format, c.dims, c.colours);
        ErrorLog errors;
        MipRun run = RunStepped(input);
        EXPECT_EQ(run.result, 1u);
        EXPECT_EQ(run.calls, c.calls);
        EXPECT_EQ(run.file, Recode(input));
        EXPECT_TRUE(errors.Lines().empty());
    }
}

// A 4 x 2 DXT1 file gets its 2 x 1 and 1 x 1 levels from the level above; a DXTN file
// holding three of nine levels keeps them and the six new ones follow its third level,
// not its first.
TEST(ImgCtexGenerateMips, MissingLevelsFollowTheLastLevelHeld) {
    const MipCase cases[] = {
        {"4 x 2 DXT1", GR_FORMAT_DXT1, {4, 2}, {0xFF0000FF}, 1 + 1 + 2 + 2 + 1},
        {"DXTN with 3 of 9 levels", GR_FORMAT_DXTN, {256, 1}, {0x00000000, 0x00000000, 0xFFFFFFFF}, 1 + 1 + 6 + 6 + 1},
    };
    for (const MipCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes input = MakeFile(c.format, c.dims, c.colours);
        MipRun run = RunStepped(input);
        ASSERT_EQ(run.result, 1u);
        EXPECT_EQ(run.calls, c.calls);
        ASSERT_EQ(Get32(run.file, 0), Get32(input, 0));  // "CTEX"
        u32 held = 0;
        std::vector<std::vector<u32>> before = DecodeLevels(input);
        std::vector<std::vector<u32>> after = DecodeLevels(run.file, &held);
        ASSERT_EQ(after.size(), GrImageCalcLevelCount(c.dims));
        EXPECT_EQ(held, after.size());
        u32 provided = u32(c.colours.size());
        for (u32 level = 0; level < provided; ++level)
            EXPECT_EQ(after[level], before[level]) << "level " << level;
        u32 last = before[provided - 1][0];
        if (provided > 1) {
            ASSERT_NE(last, before[0][0]);  // the fixture tells the held levels apart
        }
        for (u32 level = provided; level < after.size(); ++level)
            for (u32 pixel : after[level])
                EXPECT_EQ(pixel, last) << "level " << level;
    }
}

TEST(ImgCtexGenerateMips, SteppedAndSingleCallRunsWriteTheSameFile) {
    // Left half red, right half blue, so that the resampled levels are not trivial.
    TestImage argb(GR_FORMAT_ARGB_8888, {256, 256});
    u32* pixels = reinterpret_cast<u32*>(argb.Level());
    for (u32 i = 0; i < 256 * 256; ++i)
        pixels[i] = (i % 256) < 128 ? 0xFFFF0000 : 0xFF0000FF;
    TestImage dxt(GR_FORMAT_DXT1, {256, 256});
    ASSERT_TRUE(GrImageBlt(dxt.bits, nullptr, GR_FORMAT_DXT1, argb.bits, nullptr, GR_FORMAT_ARGB_8888, {256, 256}, 1, 0));
    OutFile ctex;
    ASSERT_NE(ImgCtexWrite(dxt.bits, nullptr, GR_FORMAT_DXT1, {256, 256}, 1, &ctex), 0u);
    Bytes input = ToBytes(ctex);

    MipRun stepped = RunStepped(input);
    EXPECT_EQ(stepped.result, 1u);
    EXPECT_EQ(stepped.calls, 19u);  // decode, expand, eight scalings, eight conversions, write
    OutFile single;
    EXPECT_EQ(ImgCtexGenerateMips(u32(input.size()), input.data(), &single, nullptr), 1u);
    EXPECT_EQ(ToBytes(single), stepped.file);
    OutFile wired;
    EXPECT_EQ(GrImageCtexGenerateMips(u32(input.size()), input.data(), &wired), 1u);
    EXPECT_EQ(ToBytes(wired), stepped.file);

    std::vector<std::vector<u32>> levels = DecodeLevels(stepped.file);
    ASSERT_EQ(levels.size(), 9u);
    EXPECT_EQ(levels[1][0], 0xFFFF0000u);    // 128 x 128: left edge still red
    EXPECT_EQ(levels[1][127], 0xFF0000FFu);  // and right edge blue
}

// Outside data: what does not decode answers 0 at once; another format decodes but a
// format without blocks cannot be written, so the last step answers 0.
TEST(ImgCtexGenerateMips, BadDataAnswersZeroWithTheStateCleared) {
    const Bytes garbage = {'C', 'T', 'E', 'X', 1, 2, 3};
    OutFile out;
    ImgCtexMipState* state = nullptr;
    EXPECT_EQ(ImgCtexGenerateMips(u32(garbage.size()), garbage.data(), &out, &state), 0u);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(ImgCtexGenerateMips(0, nullptr, &out, nullptr), 0u);
    EXPECT_EQ(GrImageCtexGenerateMips(u32(garbage.size()), garbage.data(), &out), 0u);

    Bytes tga = MakeFile(GR_FORMAT_ARGB_8888, {4, 4}, {0xFF112233}, ImgTgaWrite);
    ErrorLog errors;
    MipRun run = RunStepped(tga);
    EXPECT_EQ(run.result, 0u);
    EXPECT_EQ(run.calls, 1u + 2u + 1u);  // decode (ARGB expands in place), two scalings, write
    // Not CTEX data: the graphics-level entry refuses it.
    EXPECT_EQ(GrImageCtexGenerateMips(u32(tga.size()), tga.data(), &out), 0u);
}
