/*
 * Runs texture requests by file name or file id against files held in memory, from the request to
 * the decoded texels. A request either decodes its file at once or leaves an entry pending, which
 * the passes run by EndFrames() pick up later. Each MemFile counts its opens, which shows whether
 * a request was served from a shared entry, a stored variant or a new read. Files carry the Texel
 * pattern, so a single texel tells a fresh image from a flipped or halved one. Failures appear as
 * a 4x4 DXT1 placeholder plus a line in the error list.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/Gr/GrTex2d.h"
#include "Engine/Gr/GrTexFile.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/tests/GrTexFileFixture.h"

namespace {

using textest::BoxMean;
using textest::Describe;
using textest::GrTexFileTest;
using textest::MemFile;
using textest::s_errors;
using textest::s_perf;
using textest::Texel;
using Lines = std::vector<std::u16string>;

// A side of 16 gives the chain 16, 8, 4, 2, 1, hence the 5 levels expected of a fully mipped file.
constexpr Coord2u DIMS = {16, 16};

// Rows are taken as tightly packed, dims.x texels each, with dims being those of the requested
// level. A wrong format is reported but does not stop the read.
u32 TexelOf(CIGrTexture2dData* data, u32 level, u32 x, u32 y) {
    const void* bits;
    int format;
    Coord2u dims;
    data->GetLevel(level, &bits, &format, &dims);
    EXPECT_EQ(format, GR_FORMAT_ARGB_8888);
    return static_cast<const u32*>(bits)[y * dims.x + x];
}

// The level count depends on the texture's state: 3 (4x4, 2x2, 1x1) where a load failed with mip
// mapping on, 1 where mip mapping is off or the pixels are still awaited.
void ExpectPlaceholder(CIGrTexture* texture, u32 levels) {
    auto desc = Describe(texture);
    EXPECT_EQ(desc.dims.x, 4u);
    EXPECT_EQ(desc.dims.y, 4u);
    EXPECT_EQ(desc.levels, levels);
    EXPECT_EQ(desc.format, GR_FORMAT_DXT1);
}

TEST_F(GrTexFileTest, RequestsShareByKeyAndLoadOncePerKey) {
    MemFile& wood = Put(u"wood.tga", Image(DIMS));
    MemFile& upper = Put(u"Wood.tga", Image(DIMS));
    HGrTexture a = Keep(GrTextureCreateFromFile(u"wood.tga", 0));
    HGrTexture b = Keep(GrTextureCreateFromFile(u"wood.tga", 0));
    EXPECT_EQ(Ptr(a), Ptr(b)) << "read-only requests share one texture";
    EXPECT_EQ(Describe(Ptr(a)).dims.x, DIMS.x) << "a file ready at once is decoded by the request";
    EXPECT_EQ(Describe(Ptr(a)).levels, 5u);

    HGrTexture single = Keep(GrTextureCreateFromFile(u"wood.tga", GR_TEXTURE_DISABLE_MIP_MAPPING));
    EXPECT_NE(Data(single), Data(a)) << "another mip option is another copy";
    EXPECT_EQ(Describe(Ptr(single)).levels, 1u);

    // A modifiable request shares the loaded data but gets a texture object of its own, so the
    // read-only handles do not turn modifiable with it.
    HGrTexture modifiable = Keep(GrTextureCreateFromFile(u"wood.tga", GR_TEXTURE_ENABLE_MODIFICATION));
    EXPECT_EQ(Data(modifiable), Data(a));
    EXPECT_NE(Ptr(modifiable), Ptr(a));
    EXPECT_TRUE(Data(a)->GetFlags() & GR_TEXTURE_BLIT_SOURCE) << "the modification flag is merged";

    HGrTexture other = Keep(GrTextureCreateFromFile(u"Wood.tga", 0));
    EXPECT_NE(Data(other), Data(a)) << "names differing in letter case are two entries";
    // The two opens belong to a and single. The requests for b and modifiable found the entry of a
    // and read nothing.
    EXPECT_EQ(wood.opens, 2u);
    EXPECT_EQ(upper.opens, 1u);
    EXPECT_TRUE(s_errors.empty());
}

TEST_F(GrTexFileTest, MissingFileGivesThePlaceholderAndALaterRequestLoadsIt) {
    HGrTexture first = Keep(GrTextureCreateFromFile(u"late.tga", 0));
    HGrTexture second = Keep(GrTextureCreateFromFile(u"late.tga", 0));
    // Both requests failed, each with data of its own, yet the list holds one line.
    EXPECT_EQ(s_errors, Lines{u"Texture 'late.tga' file not found"}) << "logged once";
    ExpectPlaceholder(Ptr(first), 3);
    EXPECT_NE(Data(first), Data(second)) << "the missing entry is not kept";
    // With no file attached the data has nothing to retry, which is why first still shows the
    // placeholder after the file turns up.
    EXPECT_FALSE(Data(first)->GetFile());

    Put(u"late.tga", Image(DIMS));
    // The failed requests left no entry under the name, so this one looks for the file afresh and
    // finds it.
    HGrTexture third = Keep(GrTextureCreateFromFile(u"late.tga", 0));
    EXPECT_EQ(Describe(Ptr(third)).dims.x, DIMS.x);
    EXPECT_EQ(TexelOf(Data(third), 0, 3, 5), Texel(3, 5));
    ExpectPlaceholder(Ptr(first), 3);

    // Empty names and null names.
    s_errors.clear();
    Keep(GrTextureCreateFromFile(u"", 0));
    EXPECT_EQ(s_errors, Lines{u"Texture '' file not found"});
    EXPECT_EQ(GrTextureCreateFromFile(nullptr, 0), nullptr);
    // The file exists by now, so the null result comes from the flag: a file request has no block
    // of the caller's to take over.
    EXPECT_EQ(GrTextureCreateFromFile(u"late.tga", GR_TEXTURE_TRANSFER_OWNERSHIP), nullptr);
}

// A CTEX header of the block format and dims, followed by one level of a DXT1 block.
std::vector<u8> CtexHeader(const char* format, u32 width, u32 height) {
    std::vector<u8> b = {'C', 'T', 'E', 'X'};
    // Four characters are copied without looking for a terminator, so format must point to at
    // least four.
    b.insert(b.end(), format, format + 4);
    // Each side is written as 16 bits, low byte first: 16 becomes 16, 0 and 65535 becomes 255,
    // 255, the largest side the header can express.
    for (u32 side : {width, height}) {
        b.push_back(u8(side));
        b.push_back(u8(side >> 8));
    }
    // The level starts at offset 12 (4 + 4 + 2 + 2) with its size, 16, which counts these 16 bytes
    // themselves and so ends exactly at the file's 28 bytes.
    for (u8 byte : {16, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8})
        b.push_back(byte);
    return b;
}

TEST_F(GrTexFileTest, UnusableFilesLogOneLineAndShowThePlaceholder) {
    std::vector<u8> cutShort = CtexHeader("DXT1", 8, 8);
    // Offset 12 is the low byte of the level's size. With 200 the level would end at byte 212 of a
    // 28-byte file.
    cutShort[12] = 200;  // a level that reaches past the end
    const struct {
        const char16_t* name;
        std::vector<u8> bytes;
        const char16_t* error;
    } cases[] = {
        // A CTEX file says what is wrong with it: it is a kind the library reads.
        {u"empty.ctex", CtexHeader("DXT1", 0, 0),
         u"Texture 'empty.ctex' format unrecognized: the CTEX image is 0 x 0 pixels: a side of 0 holds no image"},
        {u"flat.ctex", CtexHeader("DXT5", 16, 0),
         u"Texture 'flat.ctex' format unrecognized: the CTEX image is 16 x 0 pixels: a side of 0 holds no image"},
        {u"dxt9.ctex", CtexHeader("DXT9", 4, 4),
         u"Texture 'dxt9.ctex' format unrecognized: CTEX of block format \"DXT9\" is not read"},
        {u"short.ctex", cutShort, u"Texture 'short.ctex' format unrecognized: the CTEX data is damaged or cut short"},
        {u"odd.tga", Image({100, 100}), u"Texture 'odd.tga' dimensions not a power of two"},
        {u"thin.tga", Image({2, 8}), u"Texture 'thin.tga' dimensions too small"},
        {u"junk.tga", std::vector<u8>(64, 0x5A),
         u"Texture 'junk.tga' format unrecognized: not an image file the library reads"},
        {u"empty.tga", {}, u"Texture 'empty.tga' format unrecognized: the file is empty"},
        {u"p.jpg", {0xFF, 0xD8, 0xFF, 0xC2, 0, 11, 8, 0, 1, 0, 1, 1, 1, 0x11, 0},
         u"Texture 'p.jpg' format unrecognized: progressive JPEG is not read"},
    };
    // Clearing the list for each row makes the comparison fail on a second line as well as on a
    // wrong one.
    for (const auto& c : cases) {
        s_errors.clear();
        Put(c.name, c.bytes);
        // Mip mapping is off, so the placeholder has one level here.
        HGrTexture texture = Keep(GrTextureCreateFromFile(c.name, GR_TEXTURE_DISABLE_MIP_MAPPING));
        EXPECT_EQ(s_errors, Lines{c.error});
        ExpectPlaceholder(Ptr(texture), 1);
        EXPECT_FALSE(Data(texture)->IsValid());
    }
    // One over the size cap is told once, by the load's line naming the file.
    s_errors.clear();
    // The level data is as short as in the other headers, but the line expected below is about the
    // image size.
    Put(u"huge.ctex", CtexHeader("DXT1", 65535, 65535));
    HGrTexture huge = Keep(GrTextureCreateFromFile(u"huge.ctex", GR_TEXTURE_DISABLE_MIP_MAPPING));
    EXPECT_EQ(s_errors, (Lines{u"Texture 'huge.ctex' format unrecognized: the image of 65535 x 65535 pixels is "
                               u"too large"}));
    ExpectPlaceholder(Ptr(huge), 1);
}

TEST_F(GrTexFileTest, ArchiveIdThatDoesNotOpenStaysPendingAndIsRetriedEveryTenFrames) {
    std::u16string name = ArchivePath(0x1234);
    // Unlike a plain name, an archive name that cannot be opened is no error: nothing is logged
    // and the entry waits for the file to arrive.
    HGrTexture texture = Keep(GrTextureCreateFromFile(name.c_str(), 0));
    EXPECT_TRUE(s_errors.empty());
    ExpectPlaceholder(Ptr(texture), 1);
    EXPECT_TRUE(Data(texture)->GetFile()->IsPending());

    // This wait ends in a failed look, from which the next ten frames count. The 9 and 1 below
    // assume that the constant is 10.
    EndFrames(GR_TEXTURE_FILE_RETRY_FRAMES);
    MemFile& file = Put(name, Image(DIMS));
    EndFrames(9);
    EXPECT_EQ(file.opens, 0u) << "not looked at before ten frames passed";
    EndFrames(1);
    EXPECT_EQ(file.opens, 1u);
    EXPECT_TRUE(Data(texture)->IsReady());
    EXPECT_EQ(Describe(Ptr(texture)).dims.x, DIMS.x);

    // Messages print an archive entry by its id.
    IGrTexture2dFileTable().ReportLeaks();
    // The texture is still held when the report runs, so its entry is listed on purpose. The id is
    // printed as six hex digits.
    EXPECT_EQ(s_errors, Lines{u"Texture file 0x001234 (16 x 16) leaked."});
}

TEST_F(GrTexFileTest, PendingPassDecodesUpToTheFrameBudgetAndSkipsUnfinishedReads) {
    const u32 FILES = 10;
    std::vector<u8> bytes = Image({64, 64});
    // Rounds up, because the file that crosses the budget is still decoded in that frame. A budget
    // worth two and a half files gives 3.
    const u32 perFrame = (GR_TEXTURE_FILE_FRAME_BYTES + u32(bytes.size()) - 1) / u32(bytes.size());
    // Nine files are ready at the first pass. If one frame could take them all, the test would not
    // show the budget working.
    ASSERT_LT(perFrame, FILES - 1);
    std::vector<MemFile*> files;
    std::vector<HGrTexture> textures;
    for (u32 i = 0; i < FILES; ++i) {
        std::u16string name = u"budget" + std::u16string(1, char16_t(u'0' + i)) + u".tga";
        files.push_back(&Put(name, bytes));
        // Held before the request, so the read cannot finish at once and each file has to go
        // through the pending pass.
        files.back()->held = true;
        textures.push_back(Keep(GrTextureCreateFromFile(name.c_str(), 0)));
    }
    for (MemFile* file : files)
        file->held = false;
    files[1]->held = true;  // this read is not finished at the frame that looks at it

    EndFrames(9);
    for (HGrTexture texture : textures)
        EXPECT_FALSE(Data(texture)->IsReady());
    EndFrames(1);
    // File 1 is skipped without using up budget. With perFrame 3 the first pass decodes files 0, 2
    // and 3, which is why the bound is i <= perFrame and not i < perFrame.
    for (u32 i = 0; i < FILES; ++i)
        EXPECT_EQ(Data(textures[i])->IsReady(), i != 1 && i <= perFrame) << i;
    // The next frame carries on where the budget stopped instead of waiting ten frames. With
    // perFrame 3 it adds files 4, 5 and 6.
    EndFrames(1);
    for (u32 i = 0; i < FILES; ++i)
        EXPECT_EQ(Data(textures[i])->IsReady(), i != 1 && i <= 2 * perFrame) << i;

    files[1]->held = false;
    // File 1 was looked at in frame 10 and 11 frames have passed, so these 8 lead to frame 19. The
    // single frame after them is the 20th, ten after that look.
    EndFrames(8);
    EXPECT_FALSE(Data(textures[1])->IsReady()) << "looked at again only ten frames later";
    EndFrames(1);
    EXPECT_TRUE(Data(textures[1])->IsReady());
    EndFrames(1);
    for (HGrTexture texture : textures)
        EXPECT_TRUE(Data(texture)->IsReady());
}

TEST_F(GrTexFileTest, LowResolutionDropsTheLargestLevelAndCachesTheVariantInStreamOne) {
    // A plain file: the variant is made, nothing is stored.
    Put(u"big.tga", Image({256, 256}));
    HGrTexture plain = Keep(GrTextureCreateFromFile(u"big.tga", GR_TEXTURE_LOW_RESOLUTION));
    auto desc = Describe(Ptr(plain));
    EXPECT_EQ(desc.dims.x, 128u);
    EXPECT_EQ(desc.levels, 8u);
    // Dropping the 256x256 level makes the next one the top, so its texel is a box mean of the
    // source and not Texel(7, 9).
    EXPECT_EQ(TexelOf(Data(plain), 0, 7, 9), BoxMean(7, 9));

    // An archive entry: stream 1 is written, and the next request reads it alone.
    const u32 id = 77;
    // The entry is DXT5 because a variant can be stored only in a block format. The ARGB entry
    // further down shows the other case.
    MemFile& full = Put(ArchivePath(id), DxtImage({256, 256}));
    HGrTexture first = Keep(GrTextureCreateFromFile(ArchivePath(id).c_str(), GR_TEXTURE_LOW_RESOLUTION));
    MemFile* variant = Find(ArchivePath(id, 1));
    // The pointer is read and written through for much of the test, so going on without it would
    // crash.
    ASSERT_NE(variant, nullptr);
    EXPECT_EQ(full.opens, 1u);
    // Closed so that the next request cannot share the live entry and has to go to the archive.
    HandleClose(first);
    // Keep() stored the handle last, so this takes out the one just closed and teardown does not
    // close it twice. It holds only while no other handle was kept in between.
    m_handles.pop_back();

    HGrTexture second = Keep(GrTextureCreateFromFile(ArchivePath(id).c_str(), GR_TEXTURE_LOW_RESOLUTION));
    EXPECT_EQ(full.opens, 1u) << "the full file is not read again";
    // The one open is this request's read, so writing the variant did not count as an open.
    EXPECT_EQ(variant->opens, 1u);
    desc = Describe(Ptr(second));
    EXPECT_EQ(desc.dims.x, 128u);
    EXPECT_EQ(desc.levels, 8u);
    EXPECT_EQ(desc.format, GR_FORMAT_DXT5);
    HandleClose(second);
    m_handles.pop_back();

    // A variant that does not decode is dropped: the full file is read and stored again.
    variant->bytes.assign(40, 0x11);
    HGrTexture third = Keep(GrTextureCreateFromFile(ArchivePath(id).c_str(), GR_TEXTURE_LOW_RESOLUTION));
    EXPECT_EQ(full.opens, 2u);
    EXPECT_EQ(Describe(Ptr(third)).dims.x, 128u);
    // More than 40 bytes means the stream was written again, not just ignored. The check reads
    // through the old pointer, so it relies on the write refilling the same MemFile.
    EXPECT_GT(variant->bytes.size(), 40u);
    EXPECT_TRUE(s_errors.empty());

    // A file below 8 on a side is used whole and no variant is stored.
    Put(ArchivePath(78), DxtImage({8, 4}));
    // Halving 8x4 would give 4x2, and a side of 2 is what thin.tga is refused for in the test
    // above.
    HGrTexture small = Keep(GrTextureCreateFromFile(ArchivePath(78).c_str(), GR_TEXTURE_LOW_RESOLUTION));
    EXPECT_EQ(Describe(Ptr(small)).dims.x, 8u);
    EXPECT_EQ(Find(ArchivePath(78, 1)), nullptr);
    EXPECT_TRUE(s_errors.empty());

    // A variant CTEX cannot hold (no block format), or a stream 1 that cannot be written:
    // the variant is still used, nothing is stored.
    Put(ArchivePath(80), Image({16, 16}));
    HGrTexture linear = Keep(GrTextureCreateFromFile(ArchivePath(80).c_str(), GR_TEXTURE_LOW_RESOLUTION));
    EXPECT_EQ(Describe(Ptr(linear)).dims.x, 8u);
    EXPECT_EQ(Find(ArchivePath(80, 1)), nullptr);
    // Set after the ARGB case so that the two failures stay apart: the first comes from the
    // format, the second from the write. SetUp() resets the switch for the next test.
    m_opener->m_refuseWrites = true;
    Put(ArchivePath(79), DxtImage({16, 16}));
    HGrTexture refused = Keep(GrTextureCreateFromFile(ArchivePath(79).c_str(), GR_TEXTURE_LOW_RESOLUTION));
    EXPECT_EQ(Describe(Ptr(refused)).dims.x, 8u);
    // Ids are printed in hex, so 80 appears as 0x000050 and 79 as 0x00004f, in the order of the
    // requests. Both textures are usable at half size all the same.
    EXPECT_EQ(s_errors, (Lines{u"Error saving low resolution texture for file '0x000050'",
                               u"Error storing low resolution texture for file '0x00004f'"}));
}

TEST_F(GrTexFileTest, ModifiedDataLeavesTheFileSoTheNextRequestLoadsAFreshCopy) {
    MemFile& file = Put(u"paint.tga", Image(DIMS));
    HGrTexture painted = Keep(GrTextureCreateFromFile(u"paint.tga", GR_TEXTURE_ENABLE_MODIFICATION));
    // The file is already decoded, so the flip runs at once. Its result no longer matches the
    // file, so the data has to let go of the entry or later requests would share the flipped
    // pixels.
    GrTextureFlip(painted, 1);
    EXPECT_FALSE(Data(painted)->GetFile());
    HGrTexture fresh = Keep(GrTextureCreateFromFile(u"paint.tga", GR_TEXTURE_ENABLE_MODIFICATION));
    EXPECT_NE(Data(fresh), Data(painted));
    EXPECT_EQ(file.opens, 2u);
    EXPECT_EQ(TexelOf(Data(fresh), 0, 0, 0), Texel(0, 0));
    // The flip mirrors each row, so column 0 now holds the texel of column 15.
    EXPECT_EQ(TexelOf(Data(painted), 0, 0, 0), Texel(DIMS.x - 1, 0));

    // Modified while its read is under way: the entry stays to fill that data, and the
    // name no longer finds it.
    MemFile& second = Put(u"paint2.tga", Image(DIMS));
    // Holding the read keeps the data without pixels, so the flip below is queued instead of run.
    second.held = true;
    HGrTexture waiting = Keep(GrTextureCreateFromFile(u"paint2.tga", GR_TEXTURE_ENABLE_MODIFICATION));
    GrTextureFlip(waiting, 1);
    EXPECT_TRUE(Data(waiting)->GetFile());
    HGrTexture next = Keep(GrTextureCreateFromFile(u"paint2.tga", GR_TEXTURE_ENABLE_MODIFICATION));
    EXPECT_NE(Data(next), Data(waiting));
    second.held = false;
    // Both requests are pending by now. Once the read may finish, this pass fills the waiting data
    // through the entry it kept.
    EndFrames(GR_TEXTURE_FILE_RETRY_FRAMES);
    EXPECT_TRUE(Data(waiting)->IsReady());
    EXPECT_EQ(TexelOf(Data(waiting), 0, 0, 0), Texel(DIMS.x - 1, 0)) << "the queued flip ran on the loaded pixels";
}

TEST_F(GrTexFileTest, DroppedCpuCopyIsReadAgainWhenNeeded) {
    MemFile& file = Put(u"drop.tga", Image(DIMS));
    HGrTexture texture = Keep(GrTextureCreateFromFile(u"drop.tga", 0));
    CIGrTexture2dData* data = Data(texture);
    EXPECT_TRUE(data->GetFlags() & DDI_TEXTURE_TRANSFER_DEVICE);
    // Plays the back end reporting that it has made its own copy, after which data with the
    // transfer flag drops its pixels.
    DdiTextureDeviceCreated(IGrTextureGetId(Ptr(texture)));
    EXPECT_EQ(data->GetBits(), nullptr);

    // The back end's next pull reads the file at once and warns.
    Coord2u dims;
    u32 levels, flags;
    // Asking for the description needs the image's real size, so the dropped file is read within
    // the call. That stall is what the performance line reports.
    DdiTextureGetDesc(IGrTextureGetId(Ptr(texture)), &dims, &levels, &flags);
    EXPECT_EQ(dims.x, DIMS.x);
    EXPECT_EQ(levels, 5u);
    EXPECT_EQ(file.opens, 2u);
    EXPECT_EQ(s_perf, Lines{u"CIGrTexture2dData::Reload() Forcing reload of texture data from file 'drop.tga'"});

    // A request that keeps the CPU copy reads a dropped copy again in the background.
    DdiTextureDeviceCreated(IGrTextureGetId(Ptr(texture)));
    // The request shares the loaded data and clears its transfer flag, so the pixels stay from now
    // on. They were dropped just above, so the data is not ready until a pending pass has read the
    // file.
    Keep(GrTextureCreateFromFile(u"drop.tga", GR_TEXTURE_BLIT_SOURCE));
    EXPECT_FALSE(data->GetFlags() & DDI_TEXTURE_TRANSFER_DEVICE);
    EXPECT_FALSE(data->IsReady());
    EndFrames(GR_TEXTURE_FILE_RETRY_FRAMES);
    EXPECT_TRUE(data->IsReady());
    EXPECT_EQ(file.opens, 3u);
    EXPECT_EQ(TexelOf(data, 0, 2, 3), Texel(2, 3));

    // GrTextureReload: refused for data that keeps its copy; a vanished file on a forced
    // reload gives the placeholder and leaves the pending list.
    s_errors.clear();
    // The request above cleared the transfer flag on this data, which is the reason for the
    // refusal.
    GrTextureReload(texture, 1);
    EXPECT_EQ(s_errors, Lines{u"GrTextureReload(): The texture does not drop its pixels to read its file again"});
    Put(u"gone.tga", Image(DIMS));
    HGrTexture gone = Keep(GrTextureCreateFromFile(u"gone.tga", 0));
    // Removed only after the load, so the texture has an entry whose file has gone, unlike a name
    // that was missing from the start.
    m_opener->m_files.erase(u"gone.tga");
    s_errors.clear();
    GrTextureReload(gone, 1);
    EXPECT_EQ(s_errors, Lines{u"Texture 'gone.tga' file not found"});
    ExpectPlaceholder(Ptr(gone), 3);
    // The entry stays attached to the data, while the first-time failure in the missing-file test
    // leaves none. It just stops being retried.
    EXPECT_FALSE(Data(gone)->GetFile()->IsPending());
}

TEST_F(GrTexFileTest, FileIdTexturesWaitToBeFilledById) {
    HGrTexture a = Keep(GrTextureCreateFromFileId(0x00ABCDEF, 0));
    HGrTexture b = Keep(GrTextureCreateFromFileId(0x00ABCDEF, 0));
    EXPECT_EQ(Ptr(a), Ptr(b));
    // An entry made from an id is not pending, so the frames below neither load it nor log
    // anything.
    EXPECT_FALSE(Data(a)->GetFile()->IsPending());
    EndFrames(GR_TEXTURE_FILE_RETRY_FRAMES);
    ExpectPlaceholder(Ptr(a), 1);
    ImgBits bits = Pattern(DIMS);
    // A single level is supplied and freed right after, so the level 1 texel checked below comes
    // from the texture's own generated chain.
    IGrTextureSetDataById(IGrTextureGetId(Ptr(a)), bits, GR_FORMAT_ARGB_8888, DIMS, 1);
    ImgMemFree(bits);
    EXPECT_EQ(TexelOf(Data(a), 1, 1, 1), BoxMean(1, 1));
}

}  // namespace
