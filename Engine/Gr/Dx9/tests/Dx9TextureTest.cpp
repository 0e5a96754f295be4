// Device textures against a small texture source behind the texture callbacks and the
// headless Direct3D stand-in, with faults injected and the call log read.
#include <array>
#include <map>
#include <string>

#include "Engine/Gr/Dx9/Dx9Texture.h"
#include "Engine/Gr/Dx9/tests/Dx9TestFixture.h"
#include "Engine/Input/InputApi.h"

using namespace Platform;

namespace {

// One texture of the source: its description and the formats it offers in order.
struct Source {
    // Tests fill this struct with positional braces such as {DDI_TEXTURE_2D, 16, 8, 5, flags,
    // {formats}}, so reordering the members would silently change what each test describes. The
    // defaults also serve ids that no test set up.
    u32 type = DDI_TEXTURE_2D;
    u32 width = 32, height = 32, levels = 1, flags = 0;
    // The index in this list is the attempt number passed to GetFormat. An empty list ends the
    // search at attempt 0.
    std::vector<u32> formats = {GR_FORMAT_ARGB_8888};
};

// State shared by the texture callbacks and the test bodies: tests write textures, the callbacks
// read it and append to the other members in call order. Those lists are compared exactly, so a
// test that cares about a later step clears the list first.
struct SourceLog {
    std::map<i32, Source> textures;
    std::vector<i32> marked;                // GrIdMarkCreated ids
    std::vector<std::string> blts;          // "id:level" or "id:face:level" per pull
    std::vector<GrDdiRect> rects;           // rectangles of the rectangle form
    std::vector<Coord2u> origins;           // ... and where they go in the locked levels
    std::vector<i32> deviceCreated;
};
// It has to be global because the callbacks are plain functions that receive a texture id and no
// user pointer. The fixture's SetUp empties it, since it outlives a single test.
SourceLog s_source;

// Texel (x, y) of a level: 0xFF000000 | id << 16 | level << 12 | y << 6 | x (ARGB).
u32 Texel(i32 id, u32 level, u32 x, u32 y) { return 0xFF000000u | u32(id) << 16 | level << 12 | y << 6 | x; }

// A DXT1 block of two solid colours: colour0 red (0xF800), colour1 blue (0x001F), every
// texel index 0 in the top half and 1 in the bottom half.
constexpr u8 DXT1_BLOCK[8] = {0x00, 0xF8, 0x1F, 0x00, 0x00, 0x00, 0x55, 0x55};

// Red, green, blue and alpha of texel (x, y) of a level in the wide formats (ARGB 16161616
// and 2101010), each small enough for both.
std::array<u32, 4> WideTexel(i32 id, u32 level, u32 x, u32 y) {
    // Every value fits ten bits, and alpha 3 is the largest that two bits hold. The highest id
    // pulled is 120 (texture 20 plus the 100 that BltRect adds), giving red 120 * 8 + 3 = 963 at x
    // = 3. The channels lie in different ranges, so swapped red and blue cannot compare equal: id
    // 10, level 0, texel (5, 3) is {85, 515, 992, 3}.
    return {u32(id) * 8 + x, 512 + level * 16 + y, 1000 - x - y, 3};
}

// The channels of a wide texel as the device keeps it: A16B16G16R16 or A2B10G10R10, red
// in the low bits.
std::array<u32, 4> DeviceTexel(u32 format, const void* bits, u32 pitch, u32 x, u32 y) {
    // The pitch counts bytes, so the row is found on a byte pointer before the cast to texel
    // words.
    const u8* row = static_cast<const u8*>(bits) + y * pitch;
    if (format == GR_FORMAT_ARGB_16161616) {
        const u16* words = reinterpret_cast<const u16*>(row) + 4 * x;
        return {words[0], words[1], words[2], words[3]};
    }
    const u32 v = reinterpret_cast<const u32*>(row)[x];
    // Red comes from bits 0 to 9, where FillLevel puts blue. A texel that reached the device
    // without the swap would therefore return red and blue exchanged.
    return {v & 0x3FF, v >> 10 & 0x3FF, v >> 20 & 0x3FF, v >> 30};
}

// Writes a whole level in the source's layout; the blit callbacks all end here. The width and
// height are those of level 0, and the pitch is in bytes per row of texels, or per row of blocks
// for DXT1.
void FillLevel(i32 id, u32 format, void* bits, u32 pitch, u32 level, u32 width, u32 height) {
    // The clamp keeps the small end of a non-square chain at one texel: level 4 of 16 x 8 shifts
    // to 1 x 0 and is filled as 1 x 1.
    u32 w = std::max(1u, width >> level), h = std::max(1u, height >> level);
    // The engine's own layout: blue in the low bits.
    if (format == GR_FORMAT_ARGB_16161616 || format == GR_FORMAT_ARGB_2101010) {
        for (u32 y = 0; y < h; ++y)
            for (u32 x = 0; x < w; ++x) {
                const auto [r, g, b, a] = WideTexel(id, level, x, y);
                // The bit count is multiplied by x before the division by 8, giving steps of 8
                // bytes for ARGB 16161616 and 4 for ARGB 2101010, the same sizes that are copied
                // below.
                u8* at = static_cast<u8*>(bits) + y * pitch + x * ImgFmtGetBitCount(int(format)) / 8;
                if (format == GR_FORMAT_ARGB_16161616) {
                    const u16 words[4] = {u16(b), u16(g), u16(r), u16(a)};
                    memcpy(at, words, 8);
                } else {
                    // Shifts bind tighter than the bitwise or, so this packs blue in bits 0 to 9,
                    // green in 10 to 19, red in 20 to 29 and alpha in 30 and 31.
                    const u32 v = b | g << 10 | r << 20 | a << 30;
                    memcpy(at, &v, 4);
                }
            }
        return;
    }
    if (format == GR_FORMAT_DXT1) {
        // Sizes are rounded up to whole 4 x 4 blocks of 8 bytes, so a 2 x 2 level still gets one
        // full block.
        for (u32 by = 0; by < (h + 3) / 4; ++by)
            for (u32 bx = 0; bx < (w + 3) / 4; ++bx)
                memcpy(static_cast<u8*>(bits) + by * pitch + bx * 8, DXT1_BLOCK, 8);
        return;
    }
    // Formats without a pattern, such as the 3DC texture of the level count test, leave the locked
    // memory as it was; tests using them can check counts and sizes but not texels.
    if (format != GR_FORMAT_ARGB_8888)
        return;
    for (u32 y = 0; y < h; ++y)
        for (u32 x = 0; x < w; ++x)
            reinterpret_cast<u32*>(static_cast<u8*>(bits) + y * pitch)[x] = Texel(id, level, x, y);
}

// Indexing the map inserts a default Source for an unknown id, so a stray id looks like a 32 x 32
// ARGB texture instead of failing.
u32 GetType(i32 id) { return s_source.textures[id].type; }
void GetDesc(i32 id, Coord2u* dims, u32* levels, u32* flags) {
    const Source& s = s_source.textures[id];
    *dims = {s.width, s.height};
    *levels = s.levels;
    *flags = s.flags;
}
// Offers the formats one attempt at a time. With {P_8, ARGB_8888}, attempt 0 gives P_8, attempt 1
// gives ARGB_8888 and attempt 2 returns 0, with the bit count zeroed and the format left
// unwritten.
i32 GetFormat(i32 id, u32 attempt, u32* format, u32* bits) {
    const Source& s = s_source.textures[id];
    if (attempt >= s.formats.size()) {
        *bits = 0;
        return 0;
    }
    *format = s.formats[attempt];
    *bits = ImgFmtGetBitCount(*format);
    return 1;
}
void Blt(i32 id, void* bits, u32 format, u32 pitch, u32 level) {
    s_source.blts.push_back(std::to_string(id) + ":" + std::to_string(level));
    const Source& s = s_source.textures[id];
    FillLevel(id, format, bits, pitch, level, s.width, s.height);
}
// Cube faces are square, so the width is passed for both sizes. The face appears in the log line
// but not in the texels: all faces of a level hold the same pattern, and a test tells them apart
// by the log.
void CubeBlt(i32 id, u32 face, void* bits, u32 format, u32 pitch, u32 level) {
    s_source.blts.push_back(std::to_string(id) + ":" + std::to_string(face) + ":" + std::to_string(level));
    const Source& s = s_source.textures[id];
    FillLevel(id, format, bits, pitch, level, s.width, s.width);
}
// Fills the whole of each level, not just the rectangle, under id + 100. A texel read back later
// thus shows whether it came from creation or from an update: texture 5 leaves Texel(5, ...) when
// made and Texel(105, ...) after an update. The rectangle and origin are stored by value, so the
// log does not depend on the caller's memory.
void BltRect(i32 id, void* const* levelBits, u32 format, const Coord2u* origin, const Coord2u*, const u32* pitches,
             const GrDdiRect* rect, u32 levels) {
    s_source.rects.push_back(*rect);
    s_source.origins.push_back(*origin);
    const Source& s = s_source.textures[id];
    for (u32 level = 0; level < levels; ++level)
        FillLevel(id + 100, format, levelBits[level], pitches[level], level, s.width, s.height);
}
// Ids of other types are ignored, which lets tests compare the list with texture ids alone.
void MarkCreated(u32, u32 type, i32 id) {
    if (type == DDI_ID_TEXTURE)
        s_source.marked.push_back(id);
}
void DeviceCreated(i32 id) { s_source.deviceCreated.push_back(id); }

// Starts from the base fixture's callbacks, keeping its metric, mode and title functions, and
// replaces its fixed DdiTextureBlt with one that reads s_source.
GrDdiCallbacks MakeTextureCallbacks() {
    GrDdiCallbacks callbacks = MakeCallbacks();
    callbacks.DdiTextureGetType = GetType;
    callbacks.DdiTextureGetDesc = GetDesc;
    callbacks.DdiTextureGetFormat = GetFormat;
    callbacks.DdiTextureBlt = Blt;
    callbacks.DdiTextureCubeBlt = CubeBlt;
    callbacks.DdiTextureBltRect = BltRect;
    callbacks.GrIdMarkCreated = MarkCreated;
    callbacks.DdiTextureDeviceCreated = DeviceCreated;
    return callbacks;
}
const GrDdiCallbacks s_textureCallbacks = MakeTextureCallbacks();

// Runs each test against context 1 with a live headless device. Bind and Usage send real command
// records through the entry point, Record and ListOrder look at the back end's state afterwards,
// and the call log shows which Direct3D calls were made in between.
class Dx9TextureTest : public Dx9Test {
protected:
    void SetUp() override {
        Dx9Test::SetUp();
        FakeDeviceReset();
        // Cleared before the context is created, so any callback made from then on sees an empty
        // source and leaves its traces in fresh logs.
        s_source = {};
        GrDdiCreateContext create{};
        create.callbacks.Set(&s_textureCallbacks);
        ASSERT_EQ(Buffer().Add(create).Run(1), DDI_OK);
        context = Dx9ContextGet(1);
        GrDdiApplySettings apply{};
        // The tests need a device, and applying the mode is the step after which the context must
        // have one. A fatal failure here makes gtest skip the test body, so the bodies use
        // context->device unchecked.
        apply.changeMask = DX9_SETTINGS_MODE;
        ASSERT_EQ(Buffer().Add(apply).Run(1), DDI_OK);
        ASSERT_NE(context->device, nullptr);
    }
    void TearDown() override {
        // The base goes first: it destroys the contexts while s_source is still intact, and it
        // detaches the call log, whose sink writes into this object's calls member. A log left
        // attached would append to a destroyed vector in the next test.
        Dx9Test::TearDown();
        UserShutdown();
        InputReset();
    }

    // Null means no record, either because the array has not grown as far as the id or because its
    // entry is empty. The id must not be negative.
    IDx9::DxTexture* Record(i32 id) {
        return id < i32(context->texArray.Count()) ? static_cast<IDx9::DxTexture*>(context->texArray[u32(id)])
                                                   : nullptr;
    }
    i32 Bind(i32 id, u32 slot) {
        GrDdiBindTexture bind{};
        bind.textureId = id;
        bind.slot = slot;
        return Buffer().Add(bind).Run(1);
    }
    // A usage command with the given words.
    i32 Usage(std::vector<u32> words) {
        // The command has a variable length, which Buffer::Add cannot build because it writes
        // sizeof(T) bytes. Twelve bytes hold the two header words and wordCount, and the bitmap
        // words follow: two words make a command of 20 bytes, and the header must state that
        // total.
        std::vector<u8> bytes(12 + 4 * words.size());
        GrDdiTextureUsage usage{};
        usage.header = {u32(bytes.size()), DDI_CMD_TEXTURE_USAGE};
        usage.wordCount = u32(words.size());
        memcpy(bytes.data(), &usage, 12);
        // An empty vector may return a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!words.empty())
            memcpy(bytes.data() + 12, words.data(), 4 * words.size());
        return Dx9DdiEntry(1, u32(bytes.size()), bytes.data());
    }
    // The ids in the order of the LRU list.
    std::vector<i32> ListOrder() {
        std::vector<i32> ids;
        auto* head = static_cast<IDx9::DxTexture*>(context->textureList);
        if (!head)
            return ids;
        auto* t = head;
        // The list is circular, so the walk ends on returning to the head. Testing at the bottom
        // lets a single texture, whose next is itself, be listed once.
        do {
            ids.push_back(t->m_textureId);
            t = t->next;
        } while (t != head);
        return ids;
    }
    void LogCalls() { D3d9SetCallLog(CollectLineInto, &calls); }
    // Matches at the start of the line only. An opening bracket or a comma in the prefix narrows
    // it: "SetTexture(1," would leave out samplers 14 and 15.
    std::vector<std::string> CallsStarting(const char* prefix) const {
        std::vector<std::string> out;
        for (const std::string& line : calls)
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }

    // Borrowed from the back end, which frees it when TearDown sends the destroy command.
    IDx9::DxContext* context = nullptr;
    std::vector<std::string> calls;
};

// The first bind creates, marks and fills the texture; the second, on another slot, may add
// nothing but its SetTexture call.
TEST_F(Dx9TextureTest, BindingMakesTheTextureOnceAndPullsEveryLevel) {
    s_source.textures[3] = {DDI_TEXTURE_2D, 16, 8, 5, DDI_TEXTURE_TRANSFER_DEVICE, {GR_FORMAT_ARGB_8888}};
    LogCalls();
    ASSERT_EQ(Bind(3, BIND_SCREEN), DDI_OK);
    ASSERT_EQ(Bind(3, BIND_SHADOW_MAP), DDI_OK);
    IDx9::DxTexture* t = Record(3);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(s_source.marked, std::vector<i32>{3});
    EXPECT_EQ(s_source.deviceCreated, std::vector<i32>{3});
    EXPECT_EQ(s_source.blts, (std::vector<std::string>{"3:0", "3:1", "3:2", "3:3", "3:4"}));
    EXPECT_EQ(CallsStarting("CreateTexture").size(), 1u);
    EXPECT_EQ(CallsStarting("SetTexture(14,").size(), 1u);
    EXPECT_EQ(CallsStarting("SetTexture(15,").size(), 1u);
    EXPECT_EQ(t->m_format, u32(GR_FORMAT_ARGB_8888));
    EXPECT_EQ(t->pool, u32(D3DPOOL_MANAGED));
    // The mip chain is estimated as four thirds of level 0, rounded down: 16 * 8 * 4 = 512 bytes
    // become 682, where the five levels really add up to 684.
    EXPECT_EQ(t->memory, 16u * 8 * 4 * 4 / 3);
    // The data arrived: level 1 holds the level's texels.
    auto* texture = static_cast<IDirect3DTexture9*>(t->texture);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(1, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<u32*>(locked.pBits)[3], Texel(3, 1, 3, 0));
    // Level 1 is 8 x 4, so this is its last texel. Reaching row 3 through the pitch also catches
    // rows written at the wrong distance.
    EXPECT_EQ(reinterpret_cast<u32*>(static_cast<u8*>(locked.pBits) + 3 * locked.Pitch)[7], Texel(3, 1, 7, 3));
    texture->UnlockRect(1);
    // -1 unbinds the slot; the record stays until its id is released.
    ASSERT_EQ(Bind(-1, BIND_SCREEN), DDI_OK);
    GrDdiReleaseId release{};
    release.idType = DDI_ID_TEXTURE;
    release.id = 3;
    ASSERT_EQ(Buffer().Add(release).Run(1), DDI_OK);
    EXPECT_EQ(Record(3), nullptr);
    EXPECT_EQ(context->textureList, nullptr);
}

TEST_F(Dx9TextureTest, FormatAttemptsFallBackAndAnExhaustedListGetsAZeroPlaceholder) {
    // P_8 has no device format; the second attempt is taken.
    s_source.textures[1] = {DDI_TEXTURE_2D, 8, 8, 1, 0, {GR_FORMAT_P_8, GR_FORMAT_ARGB_8888}};
    // Neither offered format is accepted here, so the list runs out as it does for texture 4,
    // whose list is empty from the start.
    s_source.textures[2] = {DDI_TEXTURE_2D, 64, 64, 1, 0, {GR_FORMAT_P_8, GR_FORMAT_AL_8}};
    s_source.textures[4] = {DDI_TEXTURE_CUBE, 16, 16, 1, 0, {}};
    for (i32 id : {1, 2, 4})
        ASSERT_EQ(Bind(id, BIND_ENVIRONMENT_MAP), DDI_OK);
    EXPECT_EQ(Record(1)->m_format, u32(GR_FORMAT_ARGB_8888));
    for (i32 id : {2, 4}) {
        IDx9::DxTexture* t = Record(id);
        // GR_FORMATS, the count of formats, in m_format marks a record that holds a placeholder.
        EXPECT_EQ(t->m_format, u32(GR_FORMATS));
        EXPECT_EQ(t->levels, 1u);
        EXPECT_EQ(t->texture->GetLevelCount(), 1u);
    }
    auto* placeholder = static_cast<IDirect3DTexture9*>(Record(2)->texture);
    D3DSURFACE_DESC desc;
    ASSERT_EQ(placeholder->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_A4R4G4B4);
    EXPECT_EQ(desc.Width, 4u);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(placeholder->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    for (u32 y = 0; y < 4; ++y)
        for (u32 x = 0; x < 4; ++x)
            EXPECT_EQ(reinterpret_cast<u16*>(static_cast<u8*>(locked.pBits) + y * locked.Pitch)[x], 0);
    placeholder->UnlockRect(0);
    EXPECT_EQ(s_source.blts, (std::vector<std::string>{"1:0"}));  // placeholders pull nothing
}

TEST_F(Dx9TextureTest, LevelCountsFollowCubeCapsAnd3dcBlocks) {
    s_source.textures[1] = {DDI_TEXTURE_CUBE, 16, 16, 5, 0, {GR_FORMAT_ARGB_8888}};
    s_source.textures[2] = {DDI_TEXTURE_CUBE, 16, 16, 5, 0, {GR_FORMAT_ARGB_8888}};
    s_source.textures[3] = {DDI_TEXTURE_2D, 64, 16, 7, 0, {GR_FORMAT_3DC}};
    // Textures 1 and 2 are described alike, so this capability bit is the one difference between
    // them. It has to be cleared before the first bind and restored before the second, because the
    // level count is settled when the texture is made.
    context->adapter.devCaps &= ~DX9_CAPS_CUBE_MIPMAPS;
    ASSERT_EQ(Bind(1, 0), DDI_OK);
    context->adapter.devCaps |= DX9_CAPS_CUBE_MIPMAPS;
    ASSERT_EQ(Bind(2, 0), DDI_OK);
    ASSERT_EQ(Bind(3, 0), DDI_OK);
    EXPECT_EQ(Record(1)->levels, 1u);
    EXPECT_EQ(Record(2)->levels, 5u);
    EXPECT_EQ(Record(3)->levels, 3u);  // 64 x 16, 32 x 8, 16 x 4: no level below 4 texels
    EXPECT_EQ(Record(3)->texture->GetLevelCount(), 3u);
    // The single-level cube pulled each face once, the mip-mapped one every level.
    EXPECT_EQ(std::count_if(s_source.blts.begin(), s_source.blts.end(),
                            [](const std::string& b) { return b.rfind("1:", 0) == 0; }),
              6);
    // Six faces times five levels. The colon in the prefix keeps ids with more digits out of the
    // count.
    EXPECT_EQ(std::count_if(s_source.blts.begin(), s_source.blts.end(),
                            [](const std::string& b) { return b.rfind("2:", 0) == 0; }),
              30);
}

TEST_F(Dx9TextureTest, LevelSkippingAtCreationAndLater) {
    struct Case {
        u32 size, levels, flags;
        u32 lodAtCreation, lodAfterTwo;
    };
    const Case cases[] = {
        {32, 6, 0, 2, 2},
        {32, 6, DDI_TEXTURE_LOD_ONE_LESS, 1, 2},  // one less at creation only
        {32, 2, 0, 1, 1},                          // at most levels - 1
        {4, 3, 0, 0, 0},                           // 4 x 4 never skips
        {32, 6, DDI_TEXTURE_NEVER_SKIP, 0, 0},
    };
    // Set before any bind, since creation takes its level skip from here. The result is limited to
    // levels - 1: two levels with a skip of 2 give 1.
    context->textureLod = 2;
    for (u32 i = 0; i < std::size(cases); ++i)
        s_source.textures[i32(i)] = {DDI_TEXTURE_2D, cases[i].size, cases[i].size, cases[i].levels, cases[i].flags,
                                     {GR_FORMAT_ARGB_8888}};
    for (u32 i = 0; i < std::size(cases); ++i) {
        ASSERT_EQ(Bind(i32(i), 0), DDI_OK);
        EXPECT_EQ(Record(i32(i))->lod, cases[i].lodAtCreation) << i;
        EXPECT_EQ(Record(i32(i))->texture->GetLOD(), cases[i].lodAtCreation) << i;
    }
    // One level skipped leaves 16 x 16 as the top: 1024 bytes, or 1365 with the chain. Skipping
    // two leaves 8 x 8, 256 bytes, or 341. The memory figure has to follow the skip.
    EXPECT_EQ(Record(1)->memory, 16u * 16 * 4 * 4 / 3);
    // The same value again applies it in full: the one-less texture takes 2.
    Dx9TextureSetLodAll(context, 2);
    EXPECT_EQ(Record(1)->texture->GetLOD(), 2u);
    EXPECT_EQ(Record(1)->memory, 8u * 8 * 4 * 4 / 3);
    EXPECT_EQ(Record(2)->texture->GetLOD(), 1u);
    // A settings change to 0 and back to 2 applies 2 where skipping is allowed.
    s_device.values[DX9_MODE_WINDOWED][GR_METRIC_MIP_SKIP] = 0;
    // GetMetric returns 0 for a metric whose set flag is off, so the value alone would not reach
    // the settings code.
    s_device.set[DX9_MODE_WINDOWED][GR_METRIC_MIP_SKIP] = true;
    GrDdiApplySettings apply{};
    apply.changeMask = 0x4000;
    ASSERT_EQ(Buffer().Add(apply).Run(1), DDI_OK);
    EXPECT_EQ(context->textureLod, 0u);
    EXPECT_EQ(Record(1)->lod, 0u);
    Dx9TextureSetLodAll(context, 2);
    for (u32 i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(Record(i32(i))->texture->GetLOD(), cases[i].lodAfterTwo) << i;
    EXPECT_EQ(Record(1)->memory, 8u * 8 * 4 * 4 / 3);
}

TEST_F(Dx9TextureTest, UsageCountsOncePerFrameGrowsTheArrayAndKeepsLruOrder) {
    for (i32 id : {1, 2, 40})
        s_source.textures[id] = {DDI_TEXTURE_2D, 8, 8, 1, 0, {GR_FORMAT_ARGB_8888}};
    ASSERT_EQ(Usage({}), DDI_OK);
    EXPECT_EQ(context->texArray.Count(), 0u);
    // Bit b of word w stands for id w * 32 + b: 0x6 is ids 1 and 2, and bit 8 of the second word
    // is 32 + 8 = 40.
    ASSERT_EQ(Usage({0x6, 1u << 8}), DDI_OK);  // ids 1, 2 and 40
    EXPECT_GE(context->texArray.Count(), 65u);
    EXPECT_EQ(ListOrder(), (std::vector<i32>{2, 1, 40}));  // the highest bit of a word first
    u32 before = context->vidMemResources;
    ASSERT_EQ(Usage({0x2}), DDI_OK);  // the same frame: counted already
    EXPECT_EQ(context->vidMemResources, before);
    EXPECT_EQ(ListOrder(), (std::vector<i32>{2, 40, 1}));  // touched: to the end
    ASSERT_EQ(Bind(2, 0), DDI_OK);
    EXPECT_EQ(ListOrder(), (std::vector<i32>{40, 1, 2}));
    // Raising the frame number by hand lets texture 1 be counted again. Its 8 x 8 texels of 4
    // bytes add 256 to the running total, which this step does not reset.
    context->frameCount += 1;
    ASSERT_EQ(Usage({0x2}), DDI_OK);
    EXPECT_EQ(context->vidMemResources, before + 8u * 8 * 4);
}

TEST_F(Dx9TextureTest, FewerSamplersUnbindTheRestButKeepTheCountUntilUnbind) {
    for (i32 id : {1, 2, 3})
        s_source.textures[id] = {DDI_TEXTURE_2D, 8, 8, 1, 0, {GR_FORMAT_ARGB_8888}};
    const i32 three[] = {1, 2, 3};
    LogCalls();
    Dx9TextureBindSamplers(context, 3, three);
    EXPECT_EQ(context->samplerTextureCount, 3u);
    const i32 one[] = {1};
    calls.clear();
    Dx9TextureBindSamplers(context, 1, one);  // sampler 0 unchanged: no call
    EXPECT_EQ(context->samplerTextureCount, 3u);
    EXPECT_EQ(context->samplerTextures[1], DDI_INVALID_ID);
    EXPECT_EQ(context->samplerTextures[2], DDI_INVALID_ID);
    // The surplus samplers are cleared from the highest down, and the log is compared in that
    // order.
    EXPECT_EQ(CallsStarting("SetTexture"), (std::vector<std::string>{"SetTexture(2, (nil)) = D3D_OK",
                                                                     "SetTexture(1, (nil)) = D3D_OK"}));
    calls.clear();
    Dx9TextureUnbindSamplers(context);
    EXPECT_EQ(context->samplerTextureCount, 0u);
    // Samplers 1 and 2 are already empty, so although the count was still 3, sampler 0 is the only
    // one that needs a call.
    EXPECT_EQ(CallsStarting("SetTexture"), (std::vector<std::string>{"SetTexture(0, (nil)) = D3D_OK"}));

    // A script's list: too long or holding -1 is refused and binds nothing.
    std::vector<i32> seventeen(17, 1);
    // All seventeen ids are valid, so the length alone causes the refusal. In the next list the
    // first id is good and the count still stays 0, which shows that the whole list is checked
    // before anything is bound.
    EXPECT_FALSE(Dx9TextureBindSamplersChecked(context, 17, seventeen.data()));
    const i32 withInvalid[] = {1, DDI_INVALID_ID};
    EXPECT_FALSE(Dx9TextureBindSamplersChecked(context, 2, withInvalid));
    EXPECT_EQ(context->samplerTextureCount, 0u);
    EXPECT_TRUE(Dx9TextureBindSamplersChecked(context, 2, three));
    EXPECT_EQ(context->samplerTextureCount, 2u);
}

TEST_F(Dx9TextureTest, UpdatesAreClippedAndAnEmptyRectangleDoesNothing) {
    s_source.textures[5] = {DDI_TEXTURE_2D, 16, 16, 2, 0, {GR_FORMAT_ARGB_8888}};
    s_source.textures[6] = {DDI_TEXTURE_CUBE, 8, 8, 1, 0, {GR_FORMAT_ARGB_8888}};
    GrDdiUpdateTexture update{};
    update.textureId = 5;
    ASSERT_EQ(Buffer().Add(update).Run(1), DDI_OK);  // no record yet: nothing
    EXPECT_EQ(Record(5), nullptr);
    ASSERT_EQ(Bind(5, 0), DDI_OK);
    ASSERT_EQ(Bind(6, 0), DDI_OK);
    // Each row is x0, y0, x1, y1 against a 16 x 16 texture. The first has a negative left edge
    // stored as unsigned and is clipped to 0..16 by 2..9; the second has no width; the third lies
    // wholly to the right. One pull is therefore expected from three commands.
    const u32 rects[][4] = {{u32(-4), 2, 40, 9}, {3, 3, 3, 10}, {20, 0, 30, 4}};
    for (const auto& r : rects) {
        memcpy(update.rect, r, sizeof(update.rect));
        ASSERT_EQ(Buffer().Add(update).Run(1), DDI_OK);
    }
    ASSERT_EQ(s_source.rects.size(), 1u);
    EXPECT_EQ(s_source.rects[0].x0, 0);
    EXPECT_EQ(s_source.rects[0].y0, 2);
    EXPECT_EQ(s_source.rects[0].x1, 16);
    EXPECT_EQ(s_source.rects[0].y1, 9);
    // Whole levels are locked, so the rectangle lands at its own place in them.
    EXPECT_EQ(s_source.origins[0].x, 0u);
    EXPECT_EQ(s_source.origins[0].y, 2u);
    auto* texture = static_cast<IDirect3DTexture9*>(Record(5)->texture);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(1, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Level 1 carries the mark of the rectangle pull (5 + 100), so the update refreshed the
    // smaller level too.
    EXPECT_EQ(static_cast<u32*>(locked.pBits)[2], Texel(105, 1, 2, 0));
    texture->UnlockRect(1);

    // Creation pulled all six faces, and their entries would hide what the update adds.
    s_source.blts.clear();
    GrDdiUpdateTextureCube cube{};
    cube.textureId = 6;
    // The field is a bit mask of faces: 1 << 2 is 0x4, 1 << 5 is 0x20, together 0x24.
    cube.face = 0x24;  // faces 2 and 5
    ASSERT_EQ(Buffer().Add(cube).Run(1), DDI_OK);
    EXPECT_EQ(s_source.blts, (std::vector<std::string>{"6:2:0", "6:5:0"}));
}

// ARGB 16161616 and ARGB 2101010 texels, blue in the low bits, reach the device in
// A16B16G16R16 and A2B10G10R10 with red there: every level of a 2D texture, the faces of a
// cube, and rectangle and cube-face updates.
TEST_F(Dx9TextureTest, WideFormatsReachTheDeviceWithRedLow) {
    for (u32 format : {u32(GR_FORMAT_ARGB_16161616), u32(GR_FORMAT_ARGB_2101010)}) {
        // Each format gets its own pair of ids, 10 and 11 or 20 and 21, because a second bind of
        // an existing id would reuse the texture made in the first pass.
        const i32 flat = format == GR_FORMAT_ARGB_16161616 ? 10 : 20, cube = flat + 1;
        s_source.textures[flat] = {DDI_TEXTURE_2D, 8, 8, 2, 0, {format}};
        s_source.textures[cube] = {DDI_TEXTURE_CUBE, 4, 4, 1, 0, {format}};
        ASSERT_EQ(Bind(flat, 0), DDI_OK);
        ASSERT_EQ(Bind(cube, 1), DDI_OK);
        ASSERT_EQ(Record(flat)->m_format, format);
        auto* texture = static_cast<IDirect3DTexture9*>(Record(flat)->texture);
        auto* faces = static_cast<IDirect3DCubeTexture9*>(Record(cube)->texture);
        D3DLOCKED_RECT locked;
        // Each form of the pull, then the texel it leaves at (x, y) of the level or face.
        const auto expectTexel = [&](i32 id, u32 level, u32 x, u32 y, int face) {
            // A negative face selects the 2D texture and its level; otherwise the cube's face is
            // read at level 0, so cube checks pass level 0.
            HRESULT result = face < 0 ? texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY)
                                      : faces->LockRect(D3DCUBEMAP_FACES(face), 0, &locked, nullptr, D3DLOCK_READONLY);
            ASSERT_EQ(result, D3D_OK);
            EXPECT_EQ(DeviceTexel(format, locked.pBits, u32(locked.Pitch), x, y), WideTexel(id, level, x, y))
                << "format " << format << " texture " << id << " level " << level << " face " << face;
            face < 0 ? texture->UnlockRect(level) : faces->UnlockRect(D3DCUBEMAP_FACES(face), 0);
        };
        expectTexel(flat, 0, 5, 3, -1);
        expectTexel(flat, 1, 3, 2, -1);
        expectTexel(cube, 0, 1, 2, 4);
        GrDdiUpdateTexture update{};
        update.textureId = flat;
        const u32 rect[4] = {2, 2, 6, 5};
        memcpy(update.rect, rect, sizeof(update.rect));
        ASSERT_EQ(Buffer().Add(update).Run(1), DDI_OK);
        // Texel (3, 3) lies inside the updated rectangle, 2..6 by 2..5, and the id plus 100 proves
        // that the update wrote it. For texture 10 its red is 110 * 8 + 3 = 883.
        expectTexel(flat + 100, 0, 3, 3, -1);
        GrDdiUpdateTextureCube faceUpdate{};
        faceUpdate.textureId = cube;
        faceUpdate.face = 1u << 4;
        ASSERT_EQ(Buffer().Add(faceUpdate).Run(1), DDI_OK);
        expectTexel(cube, 0, 3, 0, 4);
    }
}

// Targets: a 1 x 1 A8R8G8B8 render target and depth textures of the probed format.
void AddTargets() {
    // The sizes all differ, so a creation call in the log identifies its texture. Ids 1, 2 and 3
    // run against the expected order of restoration, so neither id order nor bind order could pass
    // for it.
    s_source.textures[1] = {DDI_TEXTURE_2D, 16, 16, 1, DDI_TEXTURE_RENDER_TARGET, {GR_FORMAT_ARGB_8888}};
    s_source.textures[2] = {DDI_TEXTURE_2D, 64, 64, 1, DDI_TEXTURE_RENDER_TARGET, {GR_FORMAT_ARGB_8888}};
    s_source.textures[3] = {DDI_TEXTURE_2D, 32, 32, 1, DDI_TEXTURE_DEPTH, {GR_FORMAT_DEPTH_24}};
    s_source.textures[4] = {DDI_TEXTURE_2D, 8, 8, 1, DDI_TEXTURE_PRIORITY, {GR_FORMAT_ARGB_8888}};
}

TEST_F(Dx9TextureTest, TheProbeFindsTheDepthFormatAndResetsRestoreTargetsInOrder) {
    EXPECT_NE(context->texSupportedDepth & (1u << GR_FORMAT_DEPTH_24), 0u);
    EXPECT_EQ(Dx9TextureD3dFormat(GR_FORMAT_DEPTH_24), D3DFMT_INTZ);
    EXPECT_NE(context->texSupportedRenderTargets & (1u << GR_FORMAT_ARGB_8888), 0u);
    EXPECT_EQ(context->texSupported & (1u << GR_FORMAT_P_8), 0u);
    AddTargets();
    for (i32 id : {1, 2, 3, 4})
        ASSERT_EQ(Bind(id, 0), DDI_OK);
    EXPECT_EQ(Record(1)->pool, u32(D3DPOOL_DEFAULT));
    EXPECT_EQ(Record(4)->pool, u32(D3DPOOL_MANAGED));
    LogCalls();
    // Direct3D 9 requires resources of the default pool to be released before a reset, so the
    // three targets must be made again. The log starts after the binds and holds just these later
    // creations.
    ASSERT_EQ(Buffer().Add(GrDdiReset{}).Run(1), DDI_OK);
    ASSERT_EQ(context->devLost, 0u);
    // The managed texture survives; the targets come back depth first, then the larger.
    std::vector<std::string> creates = CallsStarting("CreateTexture(");
    ASSERT_EQ(creates.size(), 3u);
    // The usage is the fourth argument: 0x2 is depth-stencil and 0x1 render target. The expected
    // sequence is thus texture 3, then 2, then 1.
    EXPECT_EQ(creates[0].rfind("CreateTexture(32, 32, 1, 0x2, D3DFMT_INTZ", 0), 0u) << creates[0];
    EXPECT_EQ(creates[1].rfind("CreateTexture(64, 64, 1, 0x1,", 0), 0u) << creates[1];
    EXPECT_EQ(creates[2].rfind("CreateTexture(16, 16, 1, 0x1,", 0), 0u) << creates[2];
    for (i32 id : {1, 2, 3, 4})
        EXPECT_NE(Record(id)->texture, nullptr);
}

// Post-pixel-shader blending is asked of each wide format on its own: bit 0x4000 for
// ARGB 16161616, bit 0x1 for ARGB 2101010. A device that refuses one keeps the other.
TEST_F(Dx9TextureTest, EachWideFormatAnswersForItsOwnBlendingBit) {
    constexpr u32 BLEND_2101010 = 0x1, BLEND_16161616 = 0x4000;
    EXPECT_EQ(context->adapter.devCaps & (BLEND_2101010 | BLEND_16161616), BLEND_2101010 | BLEND_16161616);
    // Where the probe's blending query of each format falls among its format checks.
    LogCalls();
    // Faults are injected by call number, so one undisturbed probe is logged first to learn at
    // which format check each blending query comes.
    Dx9TextureProbeFormats(context);
    D3d9SetCallLog(nullptr, nullptr);
    std::vector<std::string> checks = CallsStarting("CheckDeviceFormat(");
    // Returns the call's number counted from 1, or 0 if there is none. 0x80000 is Direct3D's usage
    // flag for the post-pixel-shader blending query, and the bracket after the format name ties
    // the match to the last argument.
    auto nthBlendQuery = [&](const char* format) {
        for (size_t i = 0; i < checks.size(); ++i)
            if (checks[i].find("0x80000") != std::string::npos && checks[i].find(format) != std::string::npos)
                return unsigned(i + 1);
        return 0u;
    };
    const struct {
        const char* refused;
        u32 kept;
    } cases[] = {
        {"D3DFMT_A16B16G16R16)", BLEND_2101010},
        {"D3DFMT_A2B10G10R10)", BLEND_16161616},
    };
    for (const auto& c : cases) {
        unsigned nth = nthBlendQuery(c.refused);
        // A 0 must stop the test here, because the fault injector does not take it as a first
        // call; the next test uses 0 to make repeated calls fail.
        ASSERT_NE(nth, 0u) << c.refused;
        D3d9InjectFault("CheckDeviceFormat", nth, D3DERR_NOTAVAILABLE);
        Dx9TextureProbeFormats(context);
        D3d9ClearFaults();
        // The second case expects the very bit that the first one lost, so a probe has to set both
        // bits afresh and not merely clear them.
        EXPECT_EQ(context->adapter.devCaps & (BLEND_2101010 | BLEND_16161616), c.kept) << c.refused;
    }
}

TEST_F(Dx9TextureTest, AFailedTargetRetriesOnceAfterEvictionAndElseStaysEmpty) {
    AddTargets();
    LogCalls();
    // Only the first creation fails. The back end evicts the managed resources and tries again,
    // and that second call succeeds.
    D3d9InjectFault("CreateTexture", 1, E_OUTOFMEMORY);
    ASSERT_EQ(Bind(1, 0), DDI_OK);
    EXPECT_NE(Record(1)->texture, nullptr);
    ASSERT_EQ(CallsStarting("EvictManagedResources").size(), 1u);

    D3d9InjectFault("CreateTexture", 0, E_OUTOFMEMORY);
    calls.clear();
    ASSERT_EQ(Bind(2, 0), DDI_OK);
    EXPECT_EQ(CallsStarting("CreateTexture").size(), 2u);  // no third try
    EXPECT_EQ(Record(2)->texture, nullptr);
    D3d9ClearFaults();
    u32 format = 0;
    Coord2u size = {};
    IDirect3DSurface9* surface = nullptr;
    // The record exists without a texture, so the call reports the failure and hands out no
    // surface, yet still fills in the size.
    EXPECT_EQ(Dx9TextureGetSurface(context, 2, false, true, &format, &size, &surface), DDI_ERR_OUT_OF_VIDEO_MEMORY);
    EXPECT_EQ(surface, nullptr);
    EXPECT_EQ(size.x, 64u);
}

// The core lets go of a target as it binds the next one, and the release travels ahead of
// that bind: the back buffer, with its depth buffer, takes the released target's place.
TEST_F(Dx9TextureTest, AReleasedTargetThatIsStillBoundGivesWayToTheBackBuffer) {
    AddTargets();
    GrDdiSetRenderTarget target{};
    target.renderId = 1;
    target.depthId = DDI_INVALID_ID;
    target.useDepth = 1;
    ASSERT_EQ(Buffer().Add(target).Run(1), DDI_OK);
    ASSERT_EQ(IDxDeviceGetRenderTarget(context), 1);
    GrDdiReleaseId release{};
    release.idType = DDI_ID_TEXTURE;
    release.id = 1;
    ASSERT_EQ(Buffer().Add(release).Run(1), DDI_OK);
    EXPECT_EQ(Record(1), nullptr);
    EXPECT_EQ(IDxDeviceGetRenderTarget(context), DDI_INVALID_ID);
    IDirect3DSurface9* bound = nullptr;
    // GetRenderTarget adds a reference to the surface it returns, which the Release below gives
    // back.
    ASSERT_EQ(context->device->GetRenderTarget(0, &bound), D3D_OK);
    EXPECT_EQ(bound, context->backBufferSurface);
    bound->Release();
    EXPECT_FALSE(context->depthDisabled);
}

TEST_F(Dx9TextureTest, SurfacesOfTargetsCopyWhenReadableAndOthersAreRefused) {
    AddTargets();
    u32 format = 0;
    Coord2u size = {};
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ(Dx9TextureGetSurface(context, 4, false, true, &format, &size, &surface), DDI_ERR_NOT_SUPPORTED);
    EXPECT_EQ(surface, nullptr);
    // No bind comes before this, so the call itself has to make the texture. With the third
    // argument false the surface is the target's own, in the default pool; with true it is a copy
    // in system memory. Either way the caller releases it.
    ASSERT_EQ(Dx9TextureGetSurface(context, 1, false, true, &format, &size, &surface), DDI_OK);
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    surface->Release();
    ASSERT_EQ(Dx9TextureGetSurface(context, 1, true, false, &format, &size, &surface), DDI_OK);
    surface->GetDesc(&desc);
    EXPECT_EQ(desc.Pool, D3DPOOL_SYSTEMMEM);
    EXPECT_EQ(format, u32(GR_FORMAT_ARGB_8888));
    surface->Release();
    // The call number counts from the injection, so 1 means the next copy. A driver error becomes
    // a resource error and leaves errorPending set, while D3DERR_NOTAVAILABLE is reported as not
    // supported.
    D3d9InjectFault("GetRenderTargetData", 1, D3DERR_DRIVERINTERNALERROR);
    EXPECT_EQ(Dx9TextureGetSurface(context, 1, true, false, &format, &size, &surface), DDI_ERR_RESOURCE);
    EXPECT_EQ(context->errorPending, 1u);
    D3d9InjectFault("GetRenderTargetData", 1, D3DERR_NOTAVAILABLE);
    EXPECT_EQ(Dx9TextureGetSurface(context, 1, true, false, &format, &size, &surface), DDI_ERR_NOT_SUPPORTED);
}

}  // namespace

namespace {

// Draws the texture bound to sampler 0 over a lockable size x size target, one texel per
// pixel with point sampling, and reads the target back (ARGB, top row first).
std::vector<u32> DrawPointSampled(IDx9::DxContext* context, i32 id, u32 size) {
    IDirect3DDevice9* device = context->device;
    IDirect3DSurface9* target = nullptr;
    // The argument before the output pointer asks for a lockable target; without it the LockRect
    // below would fail.
    EXPECT_EQ(device->CreateRenderTarget(size, size, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 1, &target, nullptr),
              D3D_OK);
    EXPECT_EQ(device->SetRenderTarget(0, target), D3D_OK);
    // Grey occurs in none of the expected images, so a pixel the quad misses shows up in the
    // comparison.
    EXPECT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF808080, 1.0f, 0), D3D_OK);
    Dx9TextureBindSamplers(context, 1, &id);
    device->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    device->SetRenderState(D3DRS_ZENABLE, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    struct Vertex {
        float x, y, z, rhw, u, v;
    };
    // Direct3D puts pixel centres on whole coordinates: the quad's edges sit half a pixel out.
    float lo = -0.5f, hi = float(size) - 0.5f;
    // For size 2 the edges are -0.5 and 1.5, so pixel 0 samples at u = 0.25 and pixel 1 at 0.75,
    // the centres of the two texels.
    const Vertex quad[4] = {{lo, lo, 0, 1, 0, 0}, {hi, lo, 0, 1, 1, 0}, {lo, hi, 0, 1, 0, 1}, {hi, hi, 0, 1, 1, 1}};
    // The format describes the Vertex struct: a position already in screen space with rhw, then
    // one pair of texture coordinates. The two must change together.
    EXPECT_EQ(device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1), D3D_OK);
    EXPECT_EQ(device->BeginScene(), D3D_OK);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
    EXPECT_EQ(device->EndScene(), D3D_OK);
    Dx9TextureUnbindSamplers(context);
    std::vector<u32> pixels(size * size);
    D3DLOCKED_RECT locked;
    // Rows are copied one at a time because the pitch may exceed size * 4. If the lock fails the
    // pixels stay zero, and the caller's comparison fails.
    if (target->LockRect(&locked, nullptr, D3DLOCK_READONLY) == D3D_OK) {
        for (u32 y = 0; y < size; ++y)
            memcpy(&pixels[y * size], static_cast<u8*>(locked.pBits) + y * locked.Pitch, size * 4);
        target->UnlockRect();
    }
    IDirect3DSurface9* back = nullptr;
    device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back);
    // The back buffer goes in before the target is released, so the device no longer holds the
    // target. GetBackBuffer added a reference, hence back->Release.
    device->SetRenderTarget(0, back);
    back->Release();
    target->Release();
    return pixels;
}

TEST_F(Dx9TextureTest, GoldenArgbAndDxt1TexturesDrawExactly) {
    s_source.textures[1] = {DDI_TEXTURE_2D, 2, 2, 1, 0, {GR_FORMAT_ARGB_8888}};
    s_source.textures[2] = {DDI_TEXTURE_2D, 4, 4, 1, 0, {GR_FORMAT_DXT1}};
    // The four texels are 0xFF010000, 0xFF010001, 0xFF010040 and 0xFF010041, each different, so a
    // flipped or shifted image cannot match.
    EXPECT_EQ(DrawPointSampled(context, 1, 2),
              (std::vector<u32>{Texel(1, 0, 0, 0), Texel(1, 0, 1, 0), Texel(1, 0, 0, 1), Texel(1, 0, 1, 1)}));
    // Colour 0 (pure red) in the top two rows, colour 1 (pure blue) in the bottom two.
    std::vector<u32> expected(16, 0xFFFF0000u);
    // Eight pixels are two rows of four. Full 5-bit red or blue expands to 255, which is why the
    // comparison can be exact.
    std::fill(expected.begin() + 8, expected.end(), 0xFF0000FFu);
    EXPECT_EQ(DrawPointSampled(context, 2, 4), expected);
    EXPECT_EQ(Record(2)->m_format, u32(GR_FORMAT_DXT1));
}

}  // namespace
