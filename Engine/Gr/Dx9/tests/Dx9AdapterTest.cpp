#include "Engine/Gr/Dx9/tests/Dx9TestFixture.h"

namespace {

using namespace Platform;
using Dx9AdapterTest = Dx9Test;

TEST_F(Dx9AdapterTest, ModesAreTheStandInsTrueColourModes) {
    IDirect3D9* d3d = Dx9D3dGet();
    ASSERT_NE(d3d, nullptr);
    UINT count = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
    ASSERT_GT(count, 0u);
    for (UINT i = 0; i <= count; ++i) {
        u32 width = 0, height = 0, bits = 0, refresh = 0;
        GrDdiEnumMode cmd{};
        cmd.mode = i;
        cmd.width.Set(&width);
        cmd.height.Set(&height);
        cmd.colorBits.Set(&bits);
        cmd.refreshRate.Set(&refresh);
        i32 result = Buffer().Add(cmd).Run(0);
        if (i == count) {
            EXPECT_EQ(result, DDI_ERR_NO_MODE);
            break;
        }
        D3DDISPLAYMODE mode;
        ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &mode), D3D_OK);
        EXPECT_EQ(result, DDI_OK);
        EXPECT_EQ(width, mode.Width);
        EXPECT_EQ(height, mode.Height);
        EXPECT_EQ(refresh, mode.RefreshRate);
        EXPECT_EQ(bits, 24u);
    }
    GrDdiEnumMode pastAdapters{};
    pastAdapters.adapter = 1;
    EXPECT_EQ(Buffer().Add(pastAdapters).Run(0), DDI_ERR_NO_DEVICE);
}

TEST_F(Dx9AdapterTest, AdapterQueryWritesTheDescriptionOnlyWithRoom) {
    IDx9::DxAdapter adapter;
    ASSERT_NE(Dx9D3dGet(), nullptr);
    ASSERT_TRUE(Dx9AdapterGet(0, &adapter));
    EXPECT_EQ(adapter.devCaps & (DX9_CAPS_ALWAYS | DX9_CAPS_HAL | DX9_CAPS_REFERENCE), DX9_CAPS_ALWAYS | DX9_CAPS_HAL);
    EXPECT_FALSE(Dx9AdapterGet(1, &adapter));

    wchar description[8];
    std::fill(std::begin(description), std::end(description), u'#');
    u32 caps = 0, memory = 0xDEAD;
    GrDdiGetAdapter cmd{};
    cmd.description.Set(description);
    cmd.caps.Set(&caps);
    cmd.videoMemory.Set(&memory);
    ASSERT_EQ(Buffer().Add(cmd).Run(0), DDI_OK);
    EXPECT_EQ(caps, adapter.devCaps);
    EXPECT_EQ(memory, 0u);  // the stand-in does not know its memory
    EXPECT_EQ(description[0], u'#');

    cmd.descCapacity = 8;
    ASSERT_EQ(Buffer().Add(cmd).Run(0), DDI_OK);
    D3DADAPTER_IDENTIFIER9 identifier;
    ASSERT_EQ(Dx9D3dGet()->GetAdapterIdentifier(0, 0, &identifier), D3D_OK);
    std::u16string expected;
    for (const char* c = identifier.Description; *c && expected.size() < 7; ++c) {
        if (u8(*c) < 0x80)
            expected += char16_t(*c);
    }
    EXPECT_EQ(std::u16string(description), expected);

    cmd.adapter = 1;
    EXPECT_EQ(Buffer().Add(cmd).Run(0), DDI_ERR_NO_DEVICE);
}

TEST(Dx9CompatTest, WorkaroundRowsBySyntheticIdentity) {
    struct Case {
        Dx9AdapterIdentity id;
        u32 bits;
    };
    constexpr u64 DRIVER_7 = u64(0x70000) << 32, DRIVER_5 = u64(0x50063) << 32 | 0xFFFF;
    const Case cases[] = {
        {{0x10DE, 0x0400, 0x0006, DRIVER_7}, 0x2000},           // vendor class 6 on OS class 6
        {{0x12D2, 0x0001, 0x0006, DRIVER_7}, 0x2000},           // the other vendor of class 6
        {{0x10DE, 0x0400, 0x0005, DRIVER_7}, 0},                // another OS
        {{0x10DE, 0x0400, 0x0005, DRIVER_5}, 0x4000},           // driver below 6.0
        {{0x10DE, 0x0400, 0x0006, DRIVER_5}, 0x6000},           // both rows OR in
        {{0x1002, 0x0001, 0x0004, DRIVER_7}, 0x10800},          // every vendor on OS class 1
        {{0x5678, 0x0001, 0x5A04, DRIVER_7}, 0x10800},          // even an unknown vendor
        {{0x5678, 0x0001, 0x0006, 0}, 0},
        {{0x8086, 0x0001, 0x0006, DRIVER_7}, 0},                // device class 0: no device rows
    };
    for (const Case& c : cases) {
        u32 tiers[2] = {2, 2};
        EXPECT_EQ(Dx9CompatFlagsLookup(DX9_COMPAT_DATABASE, c.id, tiers), c.bits)
            << std::hex << c.id.vendorId << " os " << c.id.osVersionWord;
        EXPECT_EQ(tiers[0], 2u);
    }

    // Device classes, driver bounds and tier rows through a database of the same shape.
    const Dx9DeviceClassRow classes[] = {{0x8086, 0x100, 0x1FF, 4, 27}, {0x8086, 0x200, 0x2FF, 4, 31}};
    const Dx9CompatRow rows[] = {{4, 27, 0, 10, 20, 0x1}, {4, 31, 0, 0, ~u64(0), 0x2}};
    const Dx9TierRow tierRows[] = {{27, 1, 0}, {27, 0, 1}, {31, 1, 1}};
    const Dx9CompatDatabase db{classes, {}, rows, tierRows};
    struct Lookup {
        u32 device;
        u64 driver;
        u32 bits, tier19, tier20;
    };
    const Lookup lookups[] = {{0x150, 10, 0x1, 0, 1}, {0x150, 20, 0, 0, 1}, {0x150, 9, 0, 0, 1},
                              {0x250, 0, 0x2, 1, 1},  {0x350, 15, 0, 2, 2}};
    for (const Lookup& l : lookups) {
        u32 tiers[2] = {2, 2};
        EXPECT_EQ(Dx9CompatFlagsLookup(db, {0x8086, l.device, 0, l.driver}, tiers), l.bits) << std::hex << l.device;
        EXPECT_EQ(tiers[0], l.tier19);
        EXPECT_EQ(tiers[1], l.tier20);
    }
}

}  // namespace
