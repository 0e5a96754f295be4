// The headless device fixture the Direct3D 9 tests share: a 64 x 64 A8R8G8B8 device with
// a D24S8 depth buffer on Mesa's software rasteriser, the call log collected, and read-back
// of render targets through system-memory copies.
#pragma once

#include "Platform/D3d9/D3d9Internal.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <string>

using namespace Platform;

namespace {

// Gives each test a factory and a device, and helpers that turn surfaces, presented frames and
// golden files into plain arrays of pixels to compare. The environment is set once per suite,
// before SetUp makes the factory and then the device; the log is collected only from there on.
// TearDown takes things apart in the opposite order and expects both final counts to be 0, so a
// reference leaked by a test fails that test. The state shared between a test and the fixture is
// s_log, params and target.
constexpr UINT SIZE = 64;

// Lives for the whole process and not for one test, so SetUp empties it. Each source file that
// includes this header has its own copy.
std::vector<std::string> s_log;
void CollectLine(const char* line, void*) { s_log.push_back(line); }

// Releases a reference at scope end.
template <class T>
struct Ref {
    T* p = nullptr;
    Ref() = default;
    // Two copies would each release the one reference that p stands for.
    Ref(const Ref&) = delete;
    ~Ref() { reset(); }
    void reset() {
        if (p)
            p->Release();
        p = nullptr;
    }
    // Hands out the address of p for a create or get call to fill, without releasing what p holds.
    // A Ref that is already in use must be reset first, or its old reference is lost.
    T** operator&() { return &p; }
    T* operator->() const { return p; }
    // Lends the pointer without adding a reference, so it is valid only as long as this Ref holds
    // it.
    operator T*() const { return p; }
};

// Each channel wraps at 256 and mixes x and y differently, so shifted, swapped or mirrored copies
// show up. Pixel (3, 5) has red 166, green 280 - 256 = 24 and blue 118, which gives 0xFFA61876.
uint32_t Pattern(UINT x, UINT y) {
    uint32_t r = (x * 37 + y * 11) & 0xFF, g = (x * 5 + y * 53) & 0xFF, b = (x * y * 7 + 13) & 0xFF;
    return 0xFF000000u | r << 16 | g << 8 | b;
}

struct Image {
    UINT width = 0, height = 0;
    std::vector<uint32_t> pixels;  // 0xAARRGGBB, top row first
    // The index is not checked, so x must be below width and y below height. In a 64 wide image
    // (5, 60) is element 60 * 64 + 5 = 3845.
    uint32_t At(UINT x, UINT y) const { return pixels[size_t(y) * width + x]; }
};

bool LoadPng(const std::string& path, Image* image) {
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str()))
        return false;
    // Bytes in the order B, G, R, A read as 0xAARRGGBB on a little-endian machine, the layout that
    // Image uses.
    png.format = PNG_FORMAT_BGRA;
    image->width = png.width;
    image->height = png.height;
    image->pixels.resize(size_t(png.width) * png.height);
    // A row stride of 0 asks libpng for tightly packed rows, which is what the vector was sized
    // for.
    return png_image_finish_read(&png, nullptr, image->pixels.data(), 0, nullptr) != 0;
}

// Every channel of every pixel within tolerance; the actual image is kept beside the test
// output for a look when it is not.
[[maybe_unused]] void ExpectMatchesGolden(const Image& actual, const char* name, int tolerance) {
    Image golden;
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(LoadPng(std::string(D3D9_GOLDEN_DIR) + "/" + name, &golden)) << name;
    // The sizes must agree before the loop, which counts by the golden image but indexes both.
    ASSERT_EQ(actual.width, golden.width);
    ASSERT_EQ(actual.height, golden.height);
    int worst = 0;
    for (size_t i = 0; i < golden.pixels.size(); ++i) {
        // Goes through blue, green, red and alpha. The largest single difference counts, so one
        // channel off by 2 fails a tolerance of 1.
        for (int shift = 0; shift < 32; shift += 8) {
            int a = int(actual.pixels[i] >> shift & 0xFF), b = int(golden.pixels[i] >> shift & 0xFF);
            worst = std::max(worst, std::abs(a - b));
        }
    }
    if (worst > tolerance) {
        png_image png = {};
        png.version = PNG_IMAGE_VERSION;
        png.width = actual.width;
        png.height = actual.height;
        png.format = PNG_FORMAT_BGRA;
        std::string path = ::testing::TempDir() + "actual_" + name;
        png_image_write_to_file(&png, path.c_str(), 0, actual.pixels.data(), 0, nullptr);
        ADD_FAILURE() << name << ": channel off by " << worst << ", actual image in " << path;
    }
}

class D3d9Test : public ::testing::Test {
protected:
    // The display is made with the first factory, so these variables must be set before any SetUp
    // runs.
    static void SetUpTestSuite() {
        setenv("EGL_PLATFORM", "surfaceless", 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        unsetenv("DISPLAY");  // the headless display mode
    }

    // A failed ASSERT here skips the test body, but TearDown still runs, hence its null checks.
    void SetUp() override {
        d3d = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(d3d, nullptr);
        params = {};
        params.BackBufferWidth = SIZE;
        params.BackBufferHeight = SIZE;
        params.BackBufferFormat = D3DFMT_A8R8G8B8;
        params.SwapEffect = D3DSWAPEFFECT_DISCARD;
        params.Windowed = 1;
        params.EnableAutoDepthStencil = 1;
        params.AutoDepthStencilFormat = D3DFMT_D24S8;
        ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &params,
                                    &device),
                  D3D_OK);
        // Lines from creating the device are left out, so a test starts with an empty log.
        s_log.clear();
        D3d9SetCallLog(CollectLine, nullptr);
    }

    void TearDown() override {
        // The surface holds a reference to the device, so it has to go before the device's count
        // is checked.
        target.reset();
        D3d9SetCallLog(nullptr, nullptr);
        D3d9ClearFaults();
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
        if (d3d) {
            EXPECT_EQ(d3d->Release(), 0u);
        }
    }

    // A render target's pixels through a system-memory copy.
    Image Read(IDirect3DSurface9* surface) {
        D3DSURFACE_DESC desc;
        surface->GetDesc(&desc);
        Image image;
        Ref<IDirect3DSurface9> copy;
        // GetRenderTargetData needs a copy of the same size and format. The rows are then read as
        // 32-bit pixels, so the surface must have a format of 4 bytes per pixel.
        EXPECT_EQ(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM, &copy,
                                                      nullptr),
                  D3D_OK);
        EXPECT_EQ(device->GetRenderTargetData(surface, copy), D3D_OK);
        D3DLOCKED_RECT locked;
        // On failure the image stays 0 x 0 with no pixels, so callers must not index it unchecked.
        if (copy->LockRect(&locked, nullptr, D3DLOCK_READONLY) != D3D_OK)
            return image;
        image.width = desc.Width;
        image.height = desc.Height;
        for (UINT y = 0; y < desc.Height; ++y) {
            // Pitch may be larger than width * 4, so each row is found from the start of the data
            // and any padding is left out.
            const uint32_t* row = reinterpret_cast<const uint32_t*>(static_cast<uint8_t*>(locked.pBits) +
                                                                    size_t(y) * size_t(locked.Pitch));
            image.pixels.insert(image.pixels.end(), row, row + desc.Width);
        }
        copy->UnlockRect();
        return image;
    }

    Image ReadBackBuffer() {
        // Released on return, so reading the back buffer leaves nothing behind that would block a
        // Reset.
        Ref<IDirect3DSurface9> back;
        EXPECT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
        return Read(back);
    }

    Image ReadPresented() {
        Image image;
        EXPECT_TRUE(D3d9ReadPresented(device, &image.pixels, &image.width, &image.height));
        return image;
    }

    // A lockable A8R8G8B8 render target filled with Pattern through a lock.
    void MakePatternTarget(UINT size, IDirect3DSurface9** out) {
        // The 1 makes the target lockable, without which the lock below is refused. The caller
        // owns the reference put in out.
        ASSERT_EQ(device->CreateRenderTarget(size, size, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 1, out, nullptr),
                  D3D_OK);
        D3DLOCKED_RECT locked;
        ASSERT_EQ((*out)->LockRect(&locked, nullptr, D3DLOCK_DISCARD), D3D_OK);
        for (UINT y = 0; y < size; ++y) {
            for (UINT x = 0; x < size; ++x) {
                uint32_t value = Pattern(x, y);
                memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(y) * size_t(locked.Pitch) + x * 4, &value, 4);
            }
        }
        ASSERT_EQ((*out)->UnlockRect(), D3D_OK);
    }

    // A lockable A8R8G8B8 render target of the size given in `target`, set as target 0;
    // colour (to clear), depth and stencil cleared.
    void Target(UINT width, UINT height, D3DCOLOR clear) {
        // Needed before &target below, which would otherwise overwrite the reference from an
        // earlier call.
        target.reset();
        ASSERT_EQ(device->CreateRenderTarget(width, height, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, 1, &target,
                                             nullptr),
                  D3D_OK);
        ASSERT_EQ(device->SetRenderTarget(0, target), D3D_OK);
        // The stencil and depth flags need a bound depth buffer with stencil that is no smaller
        // than the target, so with the fixture's own buffer both sides can be at most 64.
        ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL, clear, 1.0f, 0),
                  D3D_OK);
    }

    // Plain pointers and not Ref, because TearDown checks the counts that their last Release
    // returns.
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    // Kept after SetUp so that tests can Reset with the same settings or with a changed copy.
    D3DPRESENT_PARAMETERS params = {};
    Ref<IDirect3DSurface9> target;  // released before the device
};

}  // namespace
