// PNG files into scratch textures: every colour type decodes to the same A8R8G8B8 pixels,
// no device is needed, and bad bytes or refused sizes fail cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "Platform/D3dx9/D3dx9Tex.h"
#include "Platform/D3dx9/tests/D3dx9PngWrite.h"

using namespace Platform;

namespace {

// Takes the out pointer and size straight to the decoder with a null device. D3DX_DEFAULT for
// width and height asks for the file's own size, and the colour key of 0 leaves keying off. On
// success the caller owns the texture and must release it.
HRESULT Decode(const std::string& bytes, IDirect3DTexture9** texture, D3DXIMAGE_INFO* info = nullptr) {
    return D3DXCreateTextureFromFileInMemoryEx(nullptr, bytes.data(), UINT(bytes.size()), D3DX_DEFAULT, D3DX_DEFAULT,
                                               1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                               info, nullptr, texture);
}

// Level 0 of a 2D texture, ARGB words row by row, through a read-only lock.
std::vector<uint32_t> Pixels(IDirect3DTexture9* texture) {
    // The checks are EXPECT, not ASSERT, because a fatal gtest assertion can only be used in a
    // function returning void.
    D3DSURFACE_DESC desc;
    EXPECT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    D3DLOCKED_RECT locked;
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    std::vector<uint32_t> pixels(size_t(desc.Width) * desc.Height);
    // Pitch is the distance in bytes between rows and may be larger than Width * 4, so each row is
    // copied on its own and padding never reaches the result.
    for (UINT y = 0; y < desc.Height; ++y)
        std::memcpy(&pixels[size_t(y) * desc.Width], static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch,
                    desc.Width * 4);
    EXPECT_EQ(texture->UnlockRect(0), D3D_OK);
    return pixels;
}

// The expected words come with each case, so this loop holds no knowledge of colour types. ASSERT
// on the decode ends the test before a null texture could be used.
TEST(D3dx9PngTest, EveryColourTypeBecomesEightBitArgbOfTheFileSize) {
    for (const D3dx9PngCase& c : D3dx9PngCases()) {
        SCOPED_TRACE(c.name);
        IDirect3DTexture9* texture = nullptr;
        D3DXIMAGE_INFO info = {};
        ASSERT_EQ(Decode(D3dx9PngEncode(c.file), &texture, &info), D3D_OK);
        EXPECT_EQ(info.Width, 4u);
        EXPECT_EQ(info.Height, 4u);
        EXPECT_EQ(info.ImageFileFormat, D3DXIFF_PNG);
        D3DSURFACE_DESC desc;
        ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
        EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
        EXPECT_EQ(desc.Pool, D3DPOOL_SCRATCH);
        EXPECT_EQ(texture->GetLevelCount(), 1u);
        EXPECT_EQ(Pixels(texture), c.argb);
        // A scratch texture belongs to no device.
        IDirect3DDevice9* device = nullptr;
        EXPECT_EQ(texture->GetDevice(&device), D3DERR_INVALIDCALL);
        // A count of 0 shows that neither the lock and unlock in Pixels nor the failed GetDevice
        // left a reference behind.
        EXPECT_EQ(texture->Release(), 0u);
    }
}

// 13 x 9 reaches all seven Adam7 passes, and neither side is a multiple of 8, so passes end in
// partial blocks.
TEST(D3dx9PngTest, WideInterlacedFileKeepsEveryPass) {
    D3dx9PngFile file;
    file.width = 13;
    file.height = 9;
    file.interlaced = true;
    std::vector<uint32_t> expected;
    for (uint32_t i = 0; i < 13 * 9; ++i) {
        // Red is the pixel index, below 117, so no two pixels are equal and a misplaced one shows.
        // The other products wrap at 256: pixel 40 has r 40, g 120, b 280 - 256 = 24 and a 215,
        // which makes 0xD7287818.
        uint8_t r = uint8_t(i), g = uint8_t(i * 3), b = uint8_t(i * 7), a = uint8_t(255 - i);
        file.rows.insert(file.rows.end(), {r, g, b, a});
        expected.push_back(uint32_t(a) << 24 | uint32_t(r) << 16 | uint32_t(g) << 8 | b);
    }
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(Decode(D3dx9PngEncode(file), &texture), D3D_OK);
    EXPECT_EQ(Pixels(texture), expected);
    texture->Release();
}

TEST(D3dx9PngTest, BadBytesAndRefusedSizesAreInvalidDataWithoutATexture) {
    std::string good = D3dx9PngEncode(D3dx9PngCases()[0].file);
    std::string noise(300, '\0');
    // The fixed seed gives the same noise in every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (char& c : noise)
        c = char(random());
    std::string badCrc = good;
    // The chunk type takes four bytes, so + 6 is the third byte of the chunk's data. Flipping one
    // bit there leaves the lengths and the order of the chunks as they were.
    badCrc[good.find("IDAT") + 6] ^= 0x40;  // inside the compressed data: its CRC no longer holds
    D3dx9PngFile wide;  // above the side limit, refused by the header
    wide.width = D3DX_TEX_MAX_SIDE + 1;
    wide.height = 1;
    wide.colorType = PNG_COLOR_TYPE_GRAY;
    wide.depth = 1;
    // One row at one bit a pixel, rounded up to whole bytes: 9 pixels would take 2.
    wide.rows.assign((wide.width + 7) / 8, 0);
    const std::string cases[] = {
        noise,
        good.substr(0, 8),                  // the signature alone
        good.substr(0, good.size() / 2),    // cut inside the data
        std::string(good).insert(8, "x"),   // a broken chunk length
        badCrc,
        D3dx9PngEncode(wide),
    };
    for (const std::string& bytes : cases) {
        // The pointer starts as a non-null marker that is never followed, so the null check below
        // proves that a failed call clears it.
        IDirect3DTexture9* texture = reinterpret_cast<IDirect3DTexture9*>(1);
        EXPECT_EQ(Decode(bytes, &texture), D3DXERR_INVALIDDATA) << bytes.size();
        EXPECT_EQ(texture, nullptr);
    }
    IDirect3DTexture9* texture = nullptr;
    // No bytes at all is a bad argument, not bad data, and so has its own code.
    EXPECT_EQ(Decode(std::string(), &texture), D3DERR_INVALIDCALL);
}

TEST(D3dx9PngTest, OnlyTheEngineCallIsTaken) {
    std::string bytes = D3dx9PngEncode(D3dx9PngCases()[0].file);
    IDirect3DTexture9* texture = nullptr;
    // Each refused call below differs from the accepted one in a single argument, so the refusal
    // can only come from that argument.
    auto call = [&](UINT width, UINT levels, D3DFORMAT format, D3DPOOL pool, D3DCOLOR colorKey) {
        return D3DXCreateTextureFromFileInMemoryEx(nullptr, bytes.data(), UINT(bytes.size()), width, 0, levels, 0,
                                                   format, pool, D3DX_FILTER_NONE, D3DX_DEFAULT, colorKey, nullptr,
                                                   nullptr, &texture);
    };
    EXPECT_EQ(call(0, 1, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, 0), D3D_OK);
    texture->Release();
    // The file is 4 wide, so a width of 8 would need scaling.
    EXPECT_EQ(call(8, 1, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, 0), E_NOTIMPL);
    EXPECT_EQ(call(0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, 0), E_NOTIMPL);
    EXPECT_EQ(call(0, 1, D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH, 0), E_NOTIMPL);
    EXPECT_EQ(call(0, 1, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, 0), E_NOTIMPL);
    EXPECT_EQ(call(0, 1, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH, 0xFF000000), E_NOTIMPL);
}

TEST(D3dx9PngTest, ScratchTexturesNeedNoDeviceAndRefuseWhatCannotBeHeld) {
    IDirect3DTexture9* texture = nullptr;
    // Zero levels asks for the full chain: 8x4, 4x2, 2x1 and 1x1 make four, so level 3 below is a
    // single pixel.
    ASSERT_EQ(D3d9CreateScratchTexture(8, 4, 0, D3DFMT_A8R8G8B8, &texture), D3D_OK);
    EXPECT_EQ(texture->GetLevelCount(), 4u);
    D3DLOCKED_RECT locked;
    ASSERT_EQ(texture->LockRect(3, &locked, nullptr, 0), D3D_OK);
    // New levels read as zero before anything is written.
    EXPECT_EQ(static_cast<uint32_t*>(locked.pBits)[0], 0u);
    EXPECT_EQ(texture->LockRect(3, &locked, nullptr, 0), D3DERR_INVALIDCALL);  // locked already
    EXPECT_EQ(texture->UnlockRect(3), D3D_OK);
    IDirect3DSurface9* surface = nullptr;
    EXPECT_EQ(texture->GetSurfaceLevel(0, &surface), D3DERR_INVALIDCALL);
    EXPECT_EQ(texture->Release(), 0u);
    // In order: a zero side, a side above the limit, four levels where 4x4 has only three (4, 2,
    // 1), a DXT1 width that is no multiple of its 4-pixel block, a depth format, and a number that
    // is no listed format.
    struct {
        UINT width, height, levels;
        D3DFORMAT format;
    } const refused[] = {
        {0, 4, 1, D3DFMT_A8R8G8B8}, {D3D9_SCRATCH_MAX_SIDE + 1, 4, 1, D3DFMT_A8R8G8B8},
        {4, 4, 4, D3DFMT_A8R8G8B8}, {6, 4, 1, D3DFMT_DXT1},
        {4, 4, 1, D3DFMT_D24S8},    {4, 4, 1, D3DFORMAT(12345)},
    };
    for (const auto& r : refused) {
        texture = reinterpret_cast<IDirect3DTexture9*>(1);
        EXPECT_EQ(D3d9CreateScratchTexture(r.width, r.height, r.levels, r.format, &texture), D3DERR_INVALIDCALL)
            << r.width << "x" << r.height << " " << r.format;
        EXPECT_EQ(texture, nullptr);
    }
}

}  // namespace
