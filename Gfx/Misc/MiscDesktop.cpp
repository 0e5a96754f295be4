/*
 * Reads the screen and sends mouse input, with MiscDesktopDims as the gate that both the capture
 * and the mouse send pass first. It refuses a missing display or an empty screen, so the divisions
 * and buffer sizes after it work with positive sides.
 */
#include "Gfx/Misc/MiscDesktop.h"

#include <vector>

#include "Engine/Gr/GrImage.h"
#include "Engine/Gr/Img/ImgFmt.h"
#include "Platform/User/UserScreen.h"

using namespace Platform;

bool MiscDesktopDims(Coord2u* dims) {
    if (!UserScreenOnDisplay())
        return false;
    POINT size = UserScreenSize();
    if (size.x <= 0 || size.y <= 0)
        return false;
    *dims = {u32(size.x), u32(size.y)};
    return true;
}

bool MiscDesktopPixel(i32 x, i32 y, u32* rgb) { return UserScreenOnDisplay() && UserScreenReadPixel(x, y, rgb); }

ImgBits MiscDesktopCapture(u32 width, u32 height) {
    Coord2u screen;
    if (!width || !height || !MiscDesktopDims(&screen))
        return nullptr;
    std::vector<u32> desktop(size_t(screen.x) * size_t(screen.y));
    if (!UserScreenRead({0, 0, i32(screen.x), i32(screen.y)}, desktop.data()))
        return nullptr;
    ImgBits bits = GrImageAlloc(GR_FORMAT_ARGB_8888, {width, height}, 1, nullptr);
    if (!bits)
        return nullptr;
    std::vector<u32> columns(width);
    // Samples at pixel centres in integers: for a screen 10 wide and a width of 4, the columns are
    // 1, 3, 6 and 8. The result stays below screen.x, and 64-bit products keep large sizes from
    // overflowing.
    for (u32 x = 0; x < width; ++x)
        columns[x] = u32((u64(x) * 2 + 1) * u64(screen.x) / (u64(width) * 2));
    u32* out = static_cast<u32*>(bits[0]);
    for (u32 row = 0; row < height; ++row) {
        // Row 0 of the image is the bottom of the desktop.
        const u32 y = height - 1 - row;
        const u32* source = desktop.data() + size_t((u64(y) * 2 + 1) * u64(screen.y) / (u64(height) * 2)) * size_t(screen.x);
        for (u32 x = 0; x < width; ++x)
            *out++ = source[columns[x]] & 0xFFFFFF;
    }
    return bits;
}

// Pixel 960 of 1920 gives 32767. The product is 64-bit because it would exceed an i32 from pixel
// 32769 on.
i32 MiscMouseAbsolute(i32 pixel, i32 size) { return size > 0 ? i32(i64(pixel) * 65535 / size) : 0; }

bool MiscMouseSend(i32 x, i32 y, u32 flags) {
    Coord2u screen;
    if (!MiscDesktopDims(&screen))
        return false;
    INPUT input = {};
    input.type = INPUT_MOUSE;
    input.mi.dx = MiscMouseAbsolute(x, i32(screen.x));
    input.mi.dy = MiscMouseAbsolute(y, i32(screen.y));
    input.mi.dwFlags = flags;
    return SendInput(1, &input, sizeof(input)) == 1;
}
