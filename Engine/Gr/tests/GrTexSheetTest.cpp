/*
 * Tests texture sheets, which hand out rectangles of one shared texture. One test drives the tree
 * of free and taken rectangles straight through CIGrTextureSheet; the others open a sheet by
 * handle and go on through the handle functions, the object functions or both. Texels written into
 * an area are read back through DdiTextureBlt, or show up as an update command in the device's
 * queue 1. The fixture lists open sheets and areas, because its base expects no 2D texture data
 * alive at the end.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Engine/Gr/GrTexSheet.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Engine/Gr/tests/GrTexFixture.h"

// Rectangles compare and print in the tests.
bool operator==(const ImgRect& a, const ImgRect& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}
// Both operators stay outside the unnamed namespace, beside ImgRect, because googletest's
// templates find them by argument-dependent lookup; without this one a failed comparison would not
// show the four edges.
std::ostream& operator<<(std::ostream& out, const ImgRect& r) {
    return out << "(" << r.x0 << ", " << r.y0 << ", " << r.x1 << ", " << r.y1 << ")";
}

namespace {

using textest::GrTexTest;
using textest::s_errors;
using textest::Texel;


class GrTexSheetTest : public GrTexTest {
protected:
    // An open area or sheet keeps the sheet's texture data alive, so both lists are closed before
    // the base class counts the live data and expects zero.
    void TearDown() override {
        for (HGrTexture texture : m_areas)
            HandleClose(texture);
        for (HGrTextureSheet sheet : m_sheets)
            HandleClose(sheet);
        GrTexTest::TearDown();
    }
    // The side must be a power of two, or creation answers null. The handle is closed in TearDown,
    // so a test that closes its sheet itself must create it directly.
    HGrTextureSheet Sheet(u32 side, u32 flags = GR_TEXTURE_DISABLE_MIP_MAPPING) {
        HGrTextureSheet sheet = GrTextureSheetCreateEx({side, side}, flags);
        m_sheets.push_back(sheet);
        return sheet;
    }
    // Declaring this overload hides the fixture's Ptr for textures; the using declaration below
    // brings that one back.
    static CIGrTextureSheet* Ptr(HGrTextureSheet sheet) {
        return static_cast<CIGrTextureSheet*>(HandleGetObject(sheet, GR_TEXTURE_SHEET_KEY));
    }
    using GrTexTest::Ptr;

    // Areas still open when a test ends; one closed by the test must not be listed, or it would be
    // closed twice.
    std::vector<HGrTexture> m_areas;
    std::vector<HGrTextureSheet> m_sheets;
};

// One step of an allocation sequence: allocate w x h (expecting a rectangle or a
// refusal), or give back the area of an earlier step.
struct Step {
    // Not read when freeStep is set, which is why freeing steps pass 0, 0.
    u32 w, h;
    std::optional<ImgRect> rect;  // null: refused
    // An index into the same sequence, counting refused and freeing steps too.
    int freeStep = -1;            // >= 0: free the area of that step instead
    // In texels, not bytes: an empty 256 x 256 sheet has 65536, and a 64 x 32 area leaves 65536 -
    // 2048.
    u64 freeTexels;               // after the step
};

// Each sequence runs on a fresh sheet, and the free count is checked after each step, so a refusal
// that still took texels would show at once.
TEST_F(GrTexSheetTest, AllocationSequencesCutAndMergeTheTree) {
    const std::vector<std::vector<Step>> sequences = {
        // Root cut across y into a 256 x 32 band, the band across x; the second area
        // lands beside the first; freeing both merges back to one free root.
        {{64, 32, ImgRect{0, 0, 64, 32}, -1, 65536 - 2048},
         {64, 32, ImgRect{64, 0, 128, 32}, -1, 65536 - 4096},
         {0, 0, {}, 0, 65536 - 2048},
         {0, 0, {}, 1, 65536}},
        // One area fills the sheet; then nothing fits, not even one texel.
        {{256, 256, ImgRect{0, 0, 256, 256}, -1, 0}, {1, 1, {}, -1, 0}},
        // More than the free texels is refused at once, also when a 32-bit product of
        // the sides would wrap to 0.
        {{256, 257, {}, -1, 65536}, {65536, 65536, {}, -1, 65536}},
        // A free leaf of the right area but the wrong shape takes nothing.
        {{256, 128, ImgRect{0, 0, 256, 128}, -1, 32768},
         {128, 256, {}, -1, 32768},
         {128, 128, ImgRect{0, 128, 128, 256}, -1, 16384},
         {128, 128, ImgRect{128, 128, 256, 256}, -1, 0}},
        // A band of the same height is filled before the space below it.
        {{32, 16, ImgRect{0, 0, 32, 16}, -1, 65536 - 512},
         {16, 16, ImgRect{32, 0, 48, 16}, -1, 65536 - 768},
         {32, 32, ImgRect{0, 16, 32, 48}, -1, 65536 - 1792}},
    };
    for (size_t s = 0; s < sequences.size(); ++s) {
        CIGrTextureSheet* sheet = IGrTextureSheetCreate({256, 256}, GR_FORMAT_ARGB_8888, 0);
        // No handle holds this sheet, so the test takes a reference of its own, given back by
        // Release at the end of the loop.
        sheet->AddRef();
        std::vector<CIGrTextureSheetNode*> leaves;
        for (size_t i = 0; i < sequences[s].size(); ++i) {
            const Step& step = sequences[s][i];
            SCOPED_TRACE(testing::Message() << "sequence " << s << " step " << i);
            CIGrTextureSheetNode* leaf = nullptr;
            if (step.freeStep >= 0) {
                sheet->Free(leaves[step.freeStep]);
            } else {
                leaf = sheet->Allocate(step.w, step.h);
                EXPECT_EQ(leaf != nullptr, step.rect.has_value());
                // A wrong answer was already reported by the line above; this guard only keeps a
                // null leaf or an empty optional from being read.
                if (leaf && step.rect) {
                    EXPECT_EQ(leaf->rect, *step.rect);
                }
            }
            // Null is pushed for refused and freeing steps too, so that an index into leaves stays
            // equal to the step number that freeStep names.
            leaves.push_back(leaf);
            EXPECT_EQ(sheet->GetFreeTexels(), step.freeTexels);
        }
        // A full count alone does not prove a merge: the tree could still be cut into free pieces.
        // The first sequence gets here by freeing, the third because both its requests were
        // refused.
        if (sheet->GetFreeTexels() == 65536) {
            EXPECT_EQ(sheet->GetRoot()->child[0], nullptr) << "sequence " << s << " merged back to the root";
        }
        sheet->Release();
    }
}

TEST_F(GrTexSheetTest, AllocationTexturesGiveTheirAreaBackWhenTheyDie) {
    HGrTextureSheet sheet = Sheet(256);
    ImgRect rect{};
    HGrTexture area = GrTextureSheetAllocate(sheet, {256, 256}, &rect);
    ASSERT_NE(area, nullptr);
    EXPECT_TRUE(GrTextureSheetIsFull(sheet));
    HGrTexture texture = Keep(GrTextureSheetGetTexture(sheet));
    EXPECT_EQ(IGrTextureGetData(Ptr(area)), IGrTextureGetData(Ptr(texture)));
    EXPECT_EQ(GrTextureSheetAllocate(sheet, {4, 4}, &rect), nullptr);

    // This closes the only handle, so the area's texture dies and its rectangle returns. The
    // second 256 x 256 request can succeed only if the whole sheet is free again.
    HandleClose(area);
    EXPECT_FALSE(GrTextureSheetIsFull(sheet));
    area = GrTextureSheetAllocate(sheet, {256, 256}, &rect);
    ASSERT_NE(area, nullptr);
    m_areas.push_back(area);
    EXPECT_EQ(rect, (ImgRect{0, 0, 256, 256}));
}

TEST_F(GrTexSheetTest, WrittenTexelsReadBackThroughThePull) {
    HGrTextureSheet sheet = Sheet(16);
    CIGrTextureSheet* ptr = Ptr(sheet);
    ImgBits image = Pattern({8, 8});
    ImgRect first{}, second{};
    CIGrTexture* a = IGrTextureSheetAllocateBits(ptr, {8, 4}, image, GR_FORMAT_ARGB_8888, {8, 8}, 1, &first);
    CIGrTextureSheetItem* item = nullptr;
    CIGrTexture* b = IGrTextureSheetAllocateShared(ptr, {4, 8}, image, GR_FORMAT_ARGB_8888, {8, 8}, 1, &second, &item);
    // Freed before the read below, so the texels compared there must come from the sheet's own
    // copy.
    ImgMemFree(image);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b, Ptr(Keep(GrTextureSheetGetTexture(sheet)))) << "the shared form answers the sheet texture";

    std::vector<u32> sheetTexels(16 * 16);
    // The pitch is 64 bytes: 16 texels of 4 bytes each.
    DdiTextureBlt(IGrTextureGetId(a), sheetTexels.data(), GR_FORMAT_ARGB_8888, 64, 0);
    for (const ImgRect& r : {first, second})
        for (u32 y = r.y0; y < r.y1; ++y)
            for (u32 x = r.x0; x < r.x1; ++x)
                EXPECT_EQ(sheetTexels[y * 16 + x], Texel(x - r.x0, y - r.y0)) << x << "," << y;

    // The two forms give their areas back differently. Releasing a returns its area, while b is
    // the sheet's own texture, so its area goes back only with the item. All 16 x 16 = 256 texels
    // are then free.
    a->Release();
    b->Release();
    IGrTextureSheetFreeItem(item);
    EXPECT_EQ(ptr->GetFreeTexels(), 256u);
}

TEST_F(GrTexSheetTest, WritesIntoAHeldSheetSendOneUnitedUpdate) {
    HGrTextureSheet sheet = Sheet(64);
    CIGrTextureSheet* ptr = Ptr(sheet);
    HGrTexture texture = Keep(GrTextureSheetGetTexture(sheet));
    ImgBits image = Pattern({8, 8});
    ImgRect rect{};
    auto write = [&](u32 w, u32 h) {
        CIGrTexture* area = IGrTextureSheetAllocateBits(ptr, {w, h}, image, GR_FORMAT_ARGB_8888, {8, 8}, 1, &rect);
        ASSERT_NE(area, nullptr);
        area->Release();  // the area goes back, the texels stay
    };
    write(8, 8);  // the block is made: back ends pull the whole texture
    Coord2u dims;
    u32 levels, flags;
    IGrTextureGetData(Ptr(texture))->GetInfo(&dims, &levels, &flags);
    // From here the device counts as holding a copy. The write before it must send nothing to
    // queue 1, since a back end without a copy reads the whole texture anyway.
    MarkCreated(texture);
    IGrTexture2dSendUpdates();
    EXPECT_EQ(m_device->m_queue[1].Count(), 0u);

    write(4, 4);
    ImgRect at4 = rect;
    write(8, 2);
    // Two writes are pending, and the first call must send one rectangle that covers both; if both
    // landed at the origin, 4 x 4 and 8 x 2 would unite to (0, 0, 8, 4). The second call must add
    // nothing, as the queue is compared whole.
    IGrTexture2dSendUpdates();
    IGrTexture2dSendUpdates();
    i32 id = IGrTextureGetId(Ptr(texture));
    TFArray<u8>& q = m_device->m_queue[1];
    // Seven 32-bit words make the 28 bytes that the first word gives: size, command, texture id
    // and the four edges.
    EXPECT_EQ(Bytes(q.Ptr(), q.Ptr() + q.Count()),
              Words({28, DDI_CMD_UPDATE_TEXTURE, u32(id), std::min(at4.x0, rect.x0), std::min(at4.y0, rect.y0),
                     std::max(at4.x1, rect.x1), std::max(at4.y1, rect.y1)}));
    // Queue 0 would hold a release; the device must keep its copy and have it updated in place.
    EXPECT_EQ(TakeReleases(), Bytes());
    ImgMemFree(image);
}

TEST_F(GrTexSheetTest, AnAreaTextureOutlivesItsSheet) {
    // Created without Sheet() because the test closes this handle itself.
    HGrTextureSheet sheet = GrTextureSheetCreateEx({32, 32}, 0);
    ImgBits image = Pattern({8, 8});
    ImgRect rect{};
    CIGrTexture* area = IGrTextureSheetAllocateBits(Ptr(sheet), {8, 8}, image, GR_FORMAT_ARGB_8888, {8, 8}, 1, &rect);
    ImgMemFree(image);
    ASSERT_NE(area, nullptr);
    HandleClose(sheet);

    std::vector<u32> level(32 * 32);
    DdiTextureBlt(IGrTextureGetId(area), level.data(), GR_FORMAT_ARGB_8888, 128, 0);
    // One texel in from the corner: Texel(1, 1) is 0xFF101000, which differs from the zeros that
    // level starts with and from Texel(0, 0), 0xFF000000.
    EXPECT_EQ(level[(rect.y0 + 1) * 32 + rect.x0 + 1], Texel(1, 1));
    // The sheet's handle is closed, yet the area's texture still holds the shared data.
    EXPECT_EQ(IGrTexture2dGetCount(), 1u);
    area->Release();  // frees the sheet-less item only
}

TEST_F(GrTexSheetTest, BadRequestsAreRefusedWithAnErrorLine) {
    HGrTextureSheet sheet = Sheet(64);
    ImgRect rect{};
    // A valid handle with another key, so the refusals below come from the kind check and not from
    // a dead handle.
    struct Other : CRefObject {};
    Handle other = HandleCreate(new Other, "HOther", HandleKey("othr"));
    EXPECT_EQ(GrTextureSheetAllocate(sheet, {0, 8}, &rect), nullptr);
    EXPECT_EQ(GrTextureSheetAllocate(static_cast<HGrTextureSheet>(other), {8, 8}, &rect), nullptr);
    EXPECT_FALSE(GrTextureSheetIsFull(static_cast<HGrTextureSheet>(other)));
    HandleClose(other);
    ImgBits image = Pattern({4, 4});
    EXPECT_EQ(IGrTextureSheetAllocateBits(Ptr(sheet), {8, 4}, image, GR_FORMAT_ARGB_8888, {4, 4}, 1, &rect), nullptr);
    ImgMemFree(image);
    EXPECT_EQ(GrTextureSheetCreateEx({64, 64}, GR_TEXTURE_CURSOR), nullptr);
    EXPECT_EQ(GrTextureSheetCreate({48, 64}), nullptr);
    std::vector<std::u16string> expected = {
        u"GrTextureSheetAllocate(): Empty area 0x8",
        u"GrTextureSheetAllocate(): Handle is not a texture sheet",
        u"GrTextureSheetIsFull(): Handle is not a texture sheet",
        u"Texture sheet: the image (4x4) is smaller than the area (8x4)",
        u"GrTextureSheetCreateEx(): Flags 0x4 are not a sheet's",
        u"Texture '(sheet)' dimensions not a power of two",
    };
    // Compared whole and in order: one line for each refused call, IsFull included, although it
    // can only answer false.
    EXPECT_EQ(s_errors, expected);
    // No refusal took texels: 64 x 64 = 4096 are still free.
    EXPECT_EQ(Ptr(sheet)->GetFreeTexels(), 4096u);
}

TEST_F(GrTexSheetTest, TheDefaultSheetTextureIsAOneLevelTarget) {
    HGrTextureSheet sheet = GrTextureSheetCreate({128, 128});
    m_sheets.push_back(sheet);
    HGrTexture texture = Keep(GrTextureSheetGetTexture(sheet));
    Coord2u dims;
    u32 levels, flags;
    IGrTextureGetData(Ptr(texture))->GetInfo(&dims, &levels, &flags);
    // A full chain for a side of 128 would have 8 levels, from 128 down to 1.
    EXPECT_EQ(levels, 1u);
    EXPECT_EQ(dims.x, 128u);
    // The whole word is compared, so a default flag gained or lost fails here.
    EXPECT_EQ(flags, 0x40210u | GR_TEXTURE_DISABLE_MIP_MAPPING | GR_TEXTURE_ENABLE_MODIFICATION |
                         GR_TEXTURE_BLIT_SOURCE);
}

}  // namespace
