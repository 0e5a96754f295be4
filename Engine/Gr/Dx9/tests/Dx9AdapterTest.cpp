/*
 * Checks how adapters are listed, queried and classified. Mode and adapter queries run as commands
 * through the fixture's buffer, and their results are compared with what the Direct3D object
 * itself reports. The work-around lookup is tested as a plain function, first on the real database
 * and then on a small one built in the test. Capability words come from fake Direct3D objects
 * added to the adapter list behind adapter 0. That list is shared state, so the last test depends
 * on the order of its additions and holds the Direct3D binding while it runs.
 */
#include "Engine/Gr/Dx9/tests/Dx9TestFixture.h"

namespace {

using namespace Platform;
using Dx9AdapterTest = Dx9Test;

TEST_F(Dx9AdapterTest, ModesAreTheStandInsTrueColourModes) {
    IDirect3D9* d3d = Dx9D3dGet();
    ASSERT_NE(d3d, nullptr);
    UINT count = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
    // With no modes, the loop below would check nothing but the error.
    ASSERT_GT(count, 0u);
    // The bound is inclusive on purpose. With three modes, 0 to 2 are compared and 3 must give
    // DDI_ERR_NO_MODE.
    for (UINT i = 0; i <= count; ++i) {
        // Declared inside the loop so that a value the command fails to write shows as 0, not as
        // the previous mode's value.
        u32 width = 0, height = 0, bits = 0, refresh = 0;
        GrDdiEnumMode cmd{};
        cmd.mode = i;
        // The command is given addresses of these locals and writes through them during Run, so
        // they must outlive that call.
        cmd.width.Set(&width);
        cmd.height.Set(&height);
        cmd.colorBits.Set(&bits);
        cmd.refreshRate.Set(&refresh);
        i32 result = Buffer().Add(cmd).Run(0);
        if (i == count) {
            EXPECT_EQ(result, DDI_ERR_NO_MODE);
            // Leaves before EnumAdapterModes, for which index count is out of range as well.
            break;
        }
        D3DDISPLAYMODE mode;
        ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_X8R8G8B8, i, &mode), D3D_OK);
        EXPECT_EQ(result, DDI_OK);
        EXPECT_EQ(width, mode.Width);
        EXPECT_EQ(height, mode.Height);
        EXPECT_EQ(refresh, mode.RefreshRate);
        // X8R8G8B8 takes 32 bits per pixel, but only three channels of 8 bits carry colour, hence
        // 24.
        EXPECT_EQ(bits, 24u);
    }
    // Mode stays 0, which exists on adapter 0, so the error can only come from the adapter index.
    GrDdiEnumMode pastAdapters{};
    pastAdapters.adapter = 1;
    EXPECT_EQ(Buffer().Add(pastAdapters).Run(0), DDI_ERR_NO_DEVICE);
}

TEST_F(Dx9AdapterTest, AdapterQueryWritesTheDescriptionOnlyWithRoom) {
    IDx9::DxAdapter adapter;
    ASSERT_NE(Dx9D3dGet(), nullptr);
    ASSERT_TRUE(Dx9AdapterGet(0, &adapter));
    // The mask includes the reference bit but the expected value does not, so this also checks
    // that the bit is clear.
    EXPECT_EQ(adapter.devCaps & (DX9_CAPS_ALWAYS | DX9_CAPS_HAL | DX9_CAPS_REFERENCE), DX9_CAPS_ALWAYS | DX9_CAPS_HAL);
    // The same struct is passed again, and its devCaps is compared further down, so a failed
    // lookup must leave it as it was.
    EXPECT_FALSE(Dx9AdapterGet(1, &adapter));

    wchar description[8];
    // The filler and 0xDEAD make writes visible: an untouched description still starts with '#',
    // and a memory size of 0 must have been written.
    std::fill(std::begin(description), std::end(description), u'#');
    u32 caps = 0, memory = 0xDEAD;
    // descCapacity stays 0 here: the pointer is given but no room, and the command must still
    // succeed and fill in the other values.
    GrDdiGetAdapter cmd{};
    cmd.description.Set(description);
    cmd.caps.Set(&caps);
    cmd.videoMemory.Set(&memory);
    ASSERT_EQ(Buffer().Add(cmd).Run(0), DDI_OK);
    EXPECT_EQ(caps, adapter.devCaps);
    EXPECT_EQ(memory, 0u);  // the stand-in does not know its memory
    EXPECT_EQ(description[0], u'#');

    // Eight is the full array, which leaves seven characters and the terminator.
    cmd.descCapacity = 8;
    ASSERT_EQ(Buffer().Add(cmd).Run(0), DDI_OK);
    D3DADAPTER_IDENTIFIER9 identifier;
    ASSERT_EQ(Dx9D3dGet()->GetAdapterIdentifier(0, 0, &identifier), D3D_OK);
    std::u16string expected;
    // The limit counts characters kept, not bytes read. Bytes of 0x80 and above are dropped, so
    // "Caf\xE9 Card" gives "Caf Car".
    for (const char* c = identifier.Description; *c && expected.size() < 7; ++c) {
        // Without the cast, a signed char holding 0xE9 would be negative and pass the test.
        if (u8(*c) < 0x80)
            expected += char16_t(*c);
    }
    // The string is built up to the first zero, so the command must have put a terminator within
    // the eight elements.
    EXPECT_EQ(std::u16string(description), expected);

    cmd.adapter = 1;
    EXPECT_EQ(Buffer().Add(cmd).Run(0), DDI_ERR_NO_DEVICE);
}

// Uses no fixture: the lookup needs only a database, an identity and two tier values to adjust.
TEST(Dx9CompatTest, WorkaroundRowsBySyntheticIdentity) {
    struct Case {
        Dx9AdapterIdentity id;
        u32 bits;
    };
    constexpr u64 DRIVER_7 = u64(0x70000) << 32, DRIVER_5 = u64(0x50063) << 32 | 0xFFFF;
    // Matching rows add up: 0x2000 for the OS and 0x4000 for the old driver give 0x6000. OS words
    // 0x0004 and 0x5A04 expect the same bits, so the upper byte must not matter.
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
        // Tiers go in as 2 and are changed only by matching tier rows; here none may match, so 2
        // must come back.
        u32 tiers[2] = {2, 2};
        EXPECT_EQ(Dx9CompatFlagsLookup(DX9_COMPAT_DATABASE, c.id, tiers), c.bits)
            << std::hex << c.id.vendorId << " os " << c.id.osVersionWord;
        EXPECT_EQ(tiers[0], 2u);
    }

    // Device classes, driver bounds and tier rows through a database of the same shape.
    const Dx9DeviceClassRow classes[] = {{0x8086, 0x100, 0x1FF, 4, 27}, {0x8086, 0x200, 0x2FF, 4, 31}};
    // The driver range includes its lower bound and excludes its upper one: for 10 to 20, driver
    // 10 matches while 9 and 20 do not.
    const Dx9CompatRow rows[] = {{4, 27, 0, 10, 20, 0x1}, {4, 31, 0, 0, ~u64(0), 0x2}};
    // Class 27 has two rows, (1, 0) and then (0, 1). The lookups expect 0 and 1, so the later row
    // decides.
    const Dx9TierRow tierRows[] = {{27, 1, 0}, {27, 0, 1}, {31, 1, 1}};
    const Dx9CompatDatabase db{classes, {}, rows, tierRows};
    struct Lookup {
        u32 device;
        u64 driver;
        u32 bits, tier19, tier20;
    };
    // Device 0x150 keeps its tiers even when the driver is out of range, so tier rows depend on
    // the class alone. Device 0x350 lies in neither class range and keeps 2 and 2.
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

namespace {

// A Direct3D object with one adapter whose caps, identity and multisampling a test sets.
class FakeD3d final : public IDirect3D9 {
public:
    D3DCAPS9 caps{};
    DWORD vendorId = 0;
    bool multisample = false;   // 2, 3 and 4 samples
    DWORD nonMaskable = 0;      // quality levels of NONMASKABLE, 0: none
    bool instancingFormat = false;

    // Nothing is counted: the tests keep these objects on the stack, so a release must not delete
    // them.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 0; }
    UINT GetAdapterCount() override { return 1; }
    HRESULT GetAdapterIdentifier(UINT, DWORD, D3DADAPTER_IDENTIFIER9* identifier) override {
        *identifier = {};
        identifier->VendorId = vendorId;
        identifier->DriverVersion = int64_t(0x70000) << 32;  // 7.0: no old-driver work-around
        return D3D_OK;
    }
    UINT GetAdapterModeCount(UINT, D3DFORMAT) override { return 0; }
    HRESULT EnumAdapterModes(UINT, D3DFORMAT, UINT, D3DDISPLAYMODE*) override { return D3DERR_INVALIDCALL; }
    HRESULT GetAdapterDisplayMode(UINT, D3DDISPLAYMODE*) override { return D3DERR_INVALIDCALL; }
    HRESULT CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, BOOL) override { return D3D_OK; }
    HRESULT CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT format) override {
        // The && binds before the ?:, so this succeeds only for D3DFMT_INST with the switch on;
        // other formats are unavailable.
        return format == D3DFMT_INST && instancingFormat ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT, BOOL, D3DMULTISAMPLE_TYPE type,
                                       DWORD* qualities) override {
        // The only path that writes *qualities. With nonMaskable at 0, the request falls through
        // to the last line and is refused.
        if (type == D3DMULTISAMPLE_NONMASKABLE && nonMaskable) {
            *qualities = nonMaskable;
            return D3D_OK;
        }
        return type != D3DMULTISAMPLE_NONMASKABLE && multisample ? D3D_OK : D3DERR_NOTAVAILABLE;
    }
    HRESULT CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT) override { return D3D_OK; }
    HRESULT GetDeviceCaps(UINT, D3DDEVTYPE type, D3DCAPS9* out) override {
        *out = caps;
        // The device type is the one asked for, so one set of caps can serve as a HAL and as a
        // reference device.
        out->DeviceType = type;
        return D3D_OK;
    }
    HRESULT CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS*, IDirect3DDevice9**) override {
        return D3DERR_NOTAVAILABLE;
    }
};

TEST_F(Dx9AdapterTest, CapabilityWordFollowsCapsAndVendor) {
    // The binding is held so that the list, freed at its release, does not reach other tests.
    ASSERT_TRUE(Dx9D3dAcquire());
    // Adapter 0 serves as the yardstick for the video memory of the added adapters.
    IDx9::DxAdapter standIn;
    ASSERT_TRUE(Dx9AdapterGet(0, &standIn));

    struct Case {
        const char* name;
        DWORD ps, vs, vsConst, clipPlanes, vendor, nonMaskable;
        bool multisample, instancingFormat;
        // Bits named in neither word are not checked, so a case fails only over what it is about.
        u32 set, clear;  // bits that must be set, bits that must be clear
        u32 maxConst, compat;
    };
    constexpr u32 PS = DX9_CAPS_PS_11 | DX9_CAPS_PS_14 | DX9_CAPS_PS_20;
    constexpr u32 VS = DX9_CAPS_VS_11 | DX9_CAPS_VS_20;
    // Constant counts are limited at both ends: 300 becomes 256 and 50 becomes 96. Without a pixel
    // shader the count is 0 although the caps say 256.
    const Case cases[] = {
        {"shader 2.0", 0xFFFF0200, 0xFFFE0200, 300, 6, 0, 0, true, false,
         PS | VS | DX9_CAPS_MULTISAMPLE_1 | DX9_CAPS_MULTISAMPLE_2 | DX9_CAPS_MULTISAMPLE_3,
         DX9_CAPS_PS_30 | DX9_CAPS_VS_30 | DX9_CAPS_INSTANCING | DX9_CAPS_ALPHA_TO_COVERAGE, 256, 0},
        {"shader 3.0 instances", 0xFFFF0300, 0xFFFE0300, 50, 6, 0, 0, false, false,
         DX9_CAPS_PS_30 | DX9_CAPS_VS_30 | DX9_CAPS_INSTANCING, DX9_CAPS_MULTISAMPLE_1, 96, 0},
        {"no pixel shader: no vertex bits", 0, 0xFFFE0200, 256, 0, 0, 0, false, false, 0, PS | VS, 0,
         DX9_COMPAT_NO_CLIP_PLANES},
        {"instancing format", 0xFFFF0200, 0xFFFE0200, 256, 6, 0, 0, false, true, DX9_CAPS_INSTANCING, 0, 256, 0},
        {"vendor 0x1002", 0xFFFF0200, 0xFFFE0200, 256, 6, 0x1002, 0, false, false, DX9_CAPS_ALPHA_TO_COVERAGE, 0,
         256, 0},
        {"non-maskable, vendor 0x10DE", 0xFFFF0200, 0xFFFE0200, 256, 6, 0x10DE, 2, false, false,
         DX9_CAPS_MULTISAMPLE_1 | DX9_CAPS_MULTISAMPLE_2 | DX9_CAPS_MULTISAMPLE_3, DX9_CAPS_ALPHA_TO_COVERAGE, 256, 0},
        {"non-maskable, other vendor", 0xFFFF0200, 0xFFFE0200, 256, 6, 0, 1, false, false,
         DX9_CAPS_MULTISAMPLE_1 | DX9_CAPS_MULTISAMPLE_3, DX9_CAPS_MULTISAMPLE_2, 256, 0},
    };
    // Index 0 is taken, so the first case lands at 1. Each case must add exactly one adapter, or
    // later lookups would read another case's entry.
    u32 index = 1;
    for (const Case& c : cases) {
        FakeD3d fake;
        fake.caps.DevCaps = D3DDEVCAPS_HWRASTERIZATION;
        fake.caps.PixelShaderVersion = c.ps;
        fake.caps.VertexShaderVersion = c.vs;
        fake.caps.MaxVertexShaderConst = c.vsConst;
        fake.caps.MaxUserClipPlanes = c.clipPlanes;
        fake.vendorId = c.vendor;
        fake.nonMaskable = c.nonMaskable;
        fake.multisample = c.multisample;
        fake.instancingFormat = c.instancingFormat;
        // The fake is filled in first, because the adapter's entry is made from its answers.
        Dx9AdapterAdd(&fake, 0, D3DDEVTYPE_HAL);
        IDx9::DxAdapter adapter;
        ASSERT_TRUE(Dx9AdapterGet(index++, &adapter)) << c.name;
        EXPECT_EQ(adapter.devCaps & (c.set | DX9_CAPS_ALWAYS | DX9_CAPS_HAL), c.set | DX9_CAPS_ALWAYS | DX9_CAPS_HAL)
            << c.name;
        EXPECT_EQ(adapter.devCaps & c.clear, 0u) << c.name;
        EXPECT_EQ(adapter.maxVertexShaderConst, c.maxConst) << c.name;
        // The reserve goes with the constants: 128 if there are any, otherwise 0.
        EXPECT_EQ(adapter.vertexConstReserve, c.maxConst ? 128u : 0u) << c.name;
        EXPECT_EQ(adapter.compatFlags, c.compat) << c.name;
        EXPECT_EQ(adapter.nonMaskableMultisample, c.nonMaskable ? 1u : 0u) << c.name;
        EXPECT_EQ(adapter.videoMemory, standIn.videoMemory) << c.name;  // found once per process
    }
    IDx9::DxAdapter adapter;
    // Index 6 is the sixth case, vendor 0x10DE with two non-maskable quality levels; inserting a
    // case before it shifts this number.
    ASSERT_TRUE(Dx9AdapterGet(6, &adapter));
    const u32 nvidiaQualities[4] = {0, 0, 1, 2};
    EXPECT_EQ(memcmp(adapter.multisampleQualities, nvidiaQualities, sizeof(nvidiaQualities)), 0);

    // A hardware device without hardware rasterisation is left out, and so is a reference
    // device with it: the indices count usable adapters only.
    FakeD3d software;
    // Its caps are still all zero here, so the hardware rasterisation bit is missing.
    Dx9AdapterAdd(&software, 0, D3DDEVTYPE_HAL);
    software.caps.DevCaps = D3DDEVCAPS_HWRASTERIZATION;
    Dx9AdapterAdd(&software, 0, D3DDEVTYPE_REF);
    // After seven cases index is 8. Had either device been added, this lookup would succeed.
    EXPECT_FALSE(Dx9AdapterGet(index, &adapter));

    // Pairs with the acquire at the top of the test and comes last, since the lookups above need
    // the list.
    Dx9D3dRelease();
}

}  // namespace
