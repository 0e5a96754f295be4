// The desktop for scripts: its size, a pixel, a scaled capture, and synthetic mouse input
// for the whole system (Platform/User: the X11 root window and XTest). Each call answers
// false when there is no display (a headless run). Any thread.
#pragma once

#include "Core/Basics/Coord.h"
#include "Core/Basics/Types.h"
#include "Engine/Gr/Img/ImgMem.h"

bool MiscDesktopDims(Coord2u* dims);
// The pixel at (x, y) as 0x00RRGGBB; false also outside the screen.
bool MiscDesktopPixel(i32 x, i32 y, u32* rgb);
// The whole desktop scaled into a width x height ARGB 8888 block of one level (each pixel
// the desktop pixel its centre falls on, alpha 0), rows bottom row first; free with
// GrImageFree. Null without a display or when the desktop cannot be read.
ImgBits MiscDesktopCapture(u32 width, u32 height);

// The mouse buttons of a synthetic move.
enum MiscMouseButton : u32 {
    MISC_MOUSE_MOVE = 0x8001,  // absolute + move
    MISC_MOUSE_DOWN = 0x8003,  // absolute + move + left down
    MISC_MOUSE_UP = 0x8005,    // absolute + move + left up
};
// The absolute coordinate of a pixel on a side of size pixels: x * 65535 / size, truncated.
i32 MiscMouseAbsolute(i32 pixel, i32 size);
// Moves the pointer to screen pixel (x, y) with the button action of flags, as one input
// record; false without a display.
bool MiscMouseSend(i32 x, i32 y, u32 flags);
